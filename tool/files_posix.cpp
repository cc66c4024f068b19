// The file layer on POSIX systems.
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

// The temporaries not yet renamed into place, for the signal handler: the one
// being written and those of a durable batch.
std::atomic<const char*> pending_names[durable_group + 1];

void track(const char* temporary) {
  for (auto& slot : pending_names) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, temporary)) return;
  }
}

void untrack(const char* temporary) {
  for (auto& slot : pending_names) {
    const char* expected = temporary;
    if (slot.compare_exchange_strong(expected, nullptr)) return;
  }
}

extern "C" void remove_pending_and_stop(int sig) {
  for (auto& slot : pending_names)
    if (const char* name = slot.load()) unlink(name);
  // The signal is blocked while its handler runs: raised again with its
  // default action, it ends the process as soon as the handler returns.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The signals whose default action ends the process and that can come from
// outside it: a user, a terminal, a timer, a resource limit, a closed pipe.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU,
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

std::int64_t modified_time(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// Makes a temporary for the output `name` in its folder and writes the data
// to it: a short name of its own, so that it can be made whatever the length
// of the output's name, and renamed within the folder. On failure nothing is
// left; on success the temporary is open and tracked.
write_result write_temporary(const std::string& name, const void* data, std::size_t count,
                             std::unique_ptr<char[]>& temporary, int& fd) {
  const std::string pattern = folder_of(name) + ".hnddc-XXXXXX";
  temporary = std::make_unique<char[]>(pattern.size() + 1);
  std::memcpy(temporary.get(), pattern.c_str(), pattern.size() + 1);
  track(temporary.get());
  fd = mkostemp(temporary.get(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    untrack(temporary.get());
    return {write_stage::create, error};
  }
  if (fchmod(fd, creation_mode()) != 0 || !write_fully(fd, static_cast<const std::uint8_t*>(data), count)) {
    const int error = errno;
    close(fd);
    unlink(temporary.get());
    untrack(temporary.get());
    return {write_stage::write, error};
  }
  return {write_stage::done, 0};
}

// Flushes when asked, closes and renames a written temporary into place, or
// removes it on failure.
write_result place(const char* temporary, const std::string& name, int fd, bool durable) {
  bool ok = !durable || fdatasync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary, name.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) unlink(temporary);
  untrack(temporary);
  return ok ? write_result{write_stage::done, 0} : write_result{write_stage::write, error};
}

}  // namespace

const char* const path_separators = "/";

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void guard_interruptions() {
  struct sigaction action {};
  action.sa_handler = remove_pending_and_stop;
  sigemptyset(&action.sa_mask);
  // A signal the program was started with ignored (nohup, a shell's
  // background job) stays ignored: whoever started it asked for that.
  const auto guard = [&action](int sig) {
    struct sigaction given {};
    if (sigaction(sig, nullptr, &given) == 0 && given.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
  };
  for (const int sig : ending_signals) guard(sig);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) guard(sig);
#endif
  std::signal(SIGXFSZ, SIG_IGN);
  creation_mode();
}

std::string system_message(int error) { return std::strerror(error); }

open_result open_input(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // Missing is a name that is not there at all; a link whose target is gone
    // is there, and is told as a name that cannot be opened.
    struct stat link {};
    if ((error == ENOENT || error == ENOTDIR) && lstat(name.c_str(), &link) != 0)
      return {open_status::missing, error, {}};
    // A socket, or a device without its driver, refuses to be opened at all;
    // it is told as what it is, like every other kind that is no regular file.
    struct stat info {};
    if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return {open_status::not_regular, 0, {}};
    return {open_status::failed, error, {}};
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
  return {open_status::ok, 0, {fd, static_cast<std::int64_t>(info.st_size), modified_time(info)}};
}

void close_input(const input_file& file) { close(static_cast<int>(file.handle)); }

bool input_changed(const input_file& file) {
  struct stat info {};
  if (fstat(static_cast<int>(file.handle), &info) != 0) return false;
  return static_cast<std::int64_t>(info.st_size) != file.size || modified_time(info) != file.modified;
}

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
  std::unique_ptr<char[]> temporary;
  int fd = -1;
  const write_result written = write_temporary(name, data, count, temporary, fd);
  if (written.stage != write_stage::done) return written;
  return place(temporary.get(), name, fd, durable);
}

// Flushes a closed temporary's data to the device through a descriptor of
// its own, so that a batch holds no descriptor while it waits.
bool flush_closed(const char* temporary) {
  const int fd = open(temporary, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = fdatasync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return flushed;
}

namespace {

// Places one group: every output flushed before the first is renamed. The
// write-back of each was started when it was written, so the first flush
// waits for the device and commits what the others need with it, and theirs
// find it done; a rename between two flushes would leave the next one a
// commit of its own.
place_result place_group(std::vector<pending_output>& group) {
  place_result result{{write_stage::done, 0}, 0, {}};
  std::size_t flushed = 0;
  for (; flushed < group.size(); ++flushed) {
    if (!flush_closed(group[flushed].temporary.get())) {
      result.result = {write_stage::write, errno};
      result.failed = group[flushed].name;
      break;
    }
  }
  for (std::size_t i = 0; i < group.size(); ++i) {
    const pending_output& p = group[i];
    const char* temporary = p.temporary.get();
    if (i < flushed && result.placed == i) {
      if (rename(temporary, p.name.c_str()) == 0) {
        ++result.placed;
      } else {
        result.result = {write_stage::write, errno};
        result.failed = p.name;
      }
    }
    if (result.placed <= i) unlink(temporary);
    untrack(temporary);
  }
  group.clear();
  return result;
}

void discard_group(std::vector<pending_output>& group) {
  for (const pending_output& p : group) {
    unlink(p.temporary.get());
    untrack(p.temporary.get());
  }
  group.clear();
}

// Waits for the group on the second thread, if one is there, and tells how
// it went; after a failure the outputs written since are discarded.
place_result finish_placing(durable_batch& batch) {
  if (!batch.placer.joinable()) return {{write_stage::done, 0}, 0, {}};
  batch.placer.join();
  place_result result = std::move(batch.placed);
  if (result.result.stage != write_stage::done) discard_group(batch.pending);
  return result;
}

}  // namespace

place_result place_pending(durable_batch& batch) {
  place_result result = finish_placing(batch);
  if (result.result.stage != write_stage::done) return result;
  place_result rest = place_group(batch.pending);
  rest.placed += result.placed;
  return rest;
}

place_result write_pending(durable_batch& batch, const std::string& name, const void* data,
                           std::size_t count) {
  place_result result{{write_stage::done, 0}, 0, {}};
  // A full group is placed on a second thread while the next one is written,
  // so that waiting for the device overlaps the decoding.
  if (batch.pending.size() >= durable_group) {
    result = finish_placing(batch);
    if (result.result.stage != write_stage::done) return result;
    batch.placing = std::move(batch.pending);
    batch.pending.clear();
    batch.placer = std::thread([&batch] { batch.placed = place_group(batch.placing); });
  }
  // On a failed write the group being placed is waited for, so that what is
  // in place is known and its own failure, the earlier one, comes first.
  const auto fail = [&](const write_result& failure) {
    const place_result before = finish_placing(batch);
    result.placed += before.placed;
    if (before.result.stage != write_stage::done) {
      result.result = before.result;
      result.failed = before.failed;
    } else {
      result.result = failure;
      result.failed = name;
    }
    return result;
  };
  pending_output p{nullptr, name, -1};
  int fd = -1;
  const write_result written = write_temporary(name, data, count, p.temporary, fd);
  if (written.stage != write_stage::done) return fail(written);
  // Starts the write-back now, so that the flush finds the data on its way.
  sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (close(fd) != 0) {
    const write_result closed{write_stage::write, errno};
    unlink(p.temporary.get());
    untrack(p.temporary.get());
    return fail(closed);
  }
  batch.pending.push_back(std::move(p));
  return result;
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

bool list_folder(const std::string& folder, std::vector<std::string>& names, int& error) {
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) {
    error = errno;
    return false;
  }
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  error = errno;
  closedir(listing);
  return error == 0;
}
