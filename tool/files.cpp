/*
 * Reads byte ranges whole and puts each output in place through a temporary, a flush and a rename.
 * One pointer, pending_output, ties the parts together: write_output sets it while its temporary
 * exists, and the handler that guard_interruptions installs unlinks the file it names. It holds
 * one name, so only one write_output may run at a time.
 */
#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary output in progress, for the signal handler.
const char* volatile pending_output = nullptr;

extern "C" void remove_pending_and_stop(int sig) {
  if (const char* name = pending_output) unlink(name);
  // Without this reset the raise would only run this handler again.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

bool write_fully(int fd, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so the caller is given one.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void guard_interruptions() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(sig, remove_pending_and_stop);
  std::signal(SIGXFSZ, SIG_IGN);
}

mode_t creation_mode() {
  // The umask can only be read by setting it, so it is 0 until the next line; no other thread
  // should create files meanwhile. A umask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool read_fully(int fd, std::uint8_t* buffer, std::int64_t count, std::int64_t offset, std::int64_t& got) {
  got = 0;
  while (got < count) {
    const ssize_t n = pread(fd, buffer + got, static_cast<std::size_t>(count - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    got += n;
  }
  return true;
}

write_result write_output(const std::string& name, const void* data, std::size_t count, mode_t mode) {
  // A short name of its own in the output's folder, so that it can be made
  // whatever the length of the output's name, and renamed within the folder.
  const std::size_t slash = name.rfind('/');
  std::string temporary =
      (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + ".hnddc-XXXXXX";
  // Set before mkstemp, which fills in the X's in this same buffer, so the handler has the name
  // once the file exists.
  pending_output = temporary.c_str();
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    const int error = errno;
    pending_output = nullptr;
    return {write_stage::create, error};
  }
  // mkstemp creates the file with mode 0600, hence the fchmod. The flush comes before the rename
  // so that the final name never refers to data still unwritten.
  bool ok = fchmod(fd, mode) == 0 && write_fully(fd, static_cast<const std::uint8_t*>(data), count) &&
            fdatasync(fd) == 0;
  // Saved before close can overwrite it; it means something only when ok is false.
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), name.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) unlink(temporary.c_str());
  pending_output = nullptr;
  return ok ? write_result{write_stage::done, 0} : write_result{write_stage::write, error};
}
