// The file layer on POSIX systems.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// The temporary output in progress, for the signal handler.
const char* volatile pending_output = nullptr;

extern "C" void remove_pending_and_stop(int sig) {
  if (const char* name = pending_output) unlink(name);
  // The signal is blocked while its handler runs: raised again with its
  // default action, it ends the process as soon as the handler returns.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The signals whose default action ends the process and that can come from
// outside it: a user, a terminal, a timer, a resource limit, a closed pipe.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE,
    SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

bool write_fully(int fd, const std::uint8_t* data, std::size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// The permission bits a new file gets: 0666 less the umask, read once while
// the program is still one thread (guard_interruptions runs first).
mode_t creation_mode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
  }();
  return mode;
}

std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

}  // namespace

const char* const path_separators = "/";

void guard_interruptions() {
  struct sigaction action {};
  action.sa_handler = remove_pending_and_stop;
  sigemptyset(&action.sa_mask);
  for (const int sig : ending_signals) sigaction(sig, &action, nullptr);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &action, nullptr);
#endif
  std::signal(SIGXFSZ, SIG_IGN);
  creation_mode();
}

std::string system_message(int error) { return std::strerror(error); }

open_result open_input(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const bool missing = error == ENOENT || error == ENOTDIR;
    return {missing ? open_status::missing : open_status::failed, error, {}};
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return {open_status::failed, error, {}};
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return {open_status::not_regular, 0, {}};
  }
  return {open_status::ok, 0, {fd, static_cast<std::int64_t>(info.st_size)}};
}

void close_input(const input_file& file) { close(static_cast<int>(file.handle)); }

bool read_fully(const input_file& file, std::uint8_t* buffer, std::int64_t count, std::int64_t offset,
                std::int64_t& got, int& error) {
  const int fd = static_cast<int>(file.handle);
  got = 0;
  error = 0;
  while (got < count) {
    const ssize_t n = pread(fd, buffer + got, static_cast<std::size_t>(count - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

write_result write_output(const std::string& name, const void* data, std::size_t count, bool durable) {
  // A short name of its own in the output's folder, so that it can be made
  // whatever the length of the output's name, and renamed within the folder.
  std::string temporary = folder_of(name) + ".hnddc-XXXXXX";
  pending_output = temporary.c_str();
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    pending_output = nullptr;
    return {write_stage::create, error};
  }
  bool ok = fchmod(fd, creation_mode()) == 0 &&
            write_fully(fd, static_cast<const std::uint8_t*>(data), count) && (!durable || fdatasync(fd) == 0);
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

write_result sync_folder(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {write_stage::write, errno};
  const bool ok = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  return ok ? write_result{write_stage::done, 0} : write_result{write_stage::write, error};
}

bool is_folder(const std::string& name, int& error) {
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) {
    error = errno;
    return false;
  }
  error = S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  return error == 0;
}
