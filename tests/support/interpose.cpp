// Put into hnddc by the end-to-end table through LD_PRELOAD, to watch and steer
// its file work from inside, where no outside view can: whether an output
// reaches the device before its rename, or what a read the device refuses
// does. Each behaviour is asked for by an environment variable:
//
//   HNDDC_TEST_CALLS           a file that gets one line for each fdatasync, fsync,
//                              syncfs, rename and linkat: the call's name ("link"
//                              for linkat), then the path of the descriptor, or the
//                              two names as given, a descriptor's path for the
//                              name of one under /proc/self/fd
//   HNDDC_TEST_READ_FAULT      "io_error:SUFFIX" or "end:SUFFIX": a pread of a file
//                              whose path ends in SUFFIX fails with EIO, or finds
//                              the end of the file, without reading
//   HNDDC_TEST_NO_DESCRIPTORS  when set, the descriptor limit is lowered as the
//                              program starts, so that it can open nothing more
//   HNDDC_TEST_FLUSH_HANGS     when set, fdatasync never returns, as on a device
//                              that has stopped answering; only a signal ends it
//   HNDDC_TEST_NO_THREADS      when set, no thread can be started (pthread_create
//                              fails with EAGAIN), as under a task limit
//   HNDDC_TEST_STOP_AT         N: the program stops itself (SIGSTOP) as soon as the
//                              Nth temporary output it makes is there, unnamed and
//                              open, or named and locked, so that the table can act
//                              while it is pending, however fast the program or
//                              slow the table
//   HNDDC_TEST_STOP_AT_STEP    N: the same at the Nth step of the outputs: a
//                              temporary made, or a name given (link or rename)
//   HNDDC_TEST_NO_UNNAMED      when set, no unnamed file can be made (open with
//                              O_TMPFILE fails with EOPNOTSUPP), as on a network
//                              file system, so that temporaries are named
//   HNDDC_TEST_NO_INOTIFY      when set, no folder can be watched (inotify_init1
//                              fails with EMFILE), as where a share reports no
//                              events, so that a followed series is polled alone
//
// Every other call goes to the system unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

template <typename F>
F next_definition(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string path_of(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target);
  return n < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(n));
}

// Appends a line to the calls file, leaving errno as the recorded call set it.
void record(const std::string& line) {
  const char* calls = std::getenv("HNDDC_TEST_CALLS");
  if (calls == nullptr) return;
  const int saved = errno;
  const int fd = open(calls, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) std::perror("HNDDC_TEST_CALLS");
    close(fd);
  }
  errno = saved;
}

int flushed(const char* call, int fd, int result) {
  record(std::string(call) + " " + path_of(fd));
  return result;
}

enum class fault { none, io_error, end };

fault read_fault(int fd) {
  const char* asked = std::getenv("HNDDC_TEST_READ_FAULT");
  const char* colon = asked == nullptr ? nullptr : std::strchr(asked, ':');
  if (colon == nullptr || !path_of(fd).ends_with(colon + 1)) return fault::none;
  return std::string_view(asked, static_cast<std::size_t>(colon - asked)) == "end" ? fault::end
                                                                                   : fault::io_error;
}

template <typename F>
ssize_t faulty_pread(const char* name, int fd, void* buffer, std::size_t count, off_t offset) {
  switch (read_fault(fd)) {
    case fault::end:
      return 0;
    case fault::io_error:
      errno = EIO;
      return -1;
    case fault::none:
      break;
  }
  static const F real = next_definition<F>(name);
  return real(fd, buffer, count, offset);
}

// Constructors of preloaded libraries run once every library is loaded and
// before main, so the loader has had the descriptors it needed.
__attribute__((constructor)) void use_up_descriptors() {
  if (std::getenv("HNDDC_TEST_NO_DESCRIPTORS") == nullptr) return;
  // The lowest free descriptor becomes the limit: no later open can succeed.
  const int lowest = dup(STDIN_FILENO);
  if (lowest < 0) return;
  close(lowest);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = static_cast<rlim_t>(lowest);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Counts an event that HNDDC_TEST_STOP_AT or HNDDC_TEST_STOP_AT_STEP may
// ask to stop at, and stops the process at the one asked for.
void count(std::atomic<long>& events, const char* variable) {
  const char* asked = std::getenv(variable);
  if (asked != nullptr && ++events == std::strtol(asked, nullptr, 10)) raise(SIGSTOP);
}

std::atomic<long> temporaries{0};
std::atomic<long> steps{0};

// A temporary made: an unnamed one once it is open, a named one once its
// maker holds its lock, from when no other run removes it.
void made() {
  count(temporaries, "HNDDC_TEST_STOP_AT");
  count(steps, "HNDDC_TEST_STOP_AT_STEP");
}

bool needs_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// The mode is read by the variadic caller itself, which alone holds the
// argument list.
template <typename F>
int opened(const char* name, const char* path, int flags, mode_t mode) {
  static const F real = next_definition<F>(name);
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("HNDDC_TEST_NO_UNNAMED") != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = real(path, flags, mode);
  if (fd >= 0 && (flags & O_TMPFILE) == O_TMPFILE) made();
  return fd;
}

// A name as the calls file states it: a descriptor's own path for one of
// /proc/self/fd.
std::string stated(const char* name) {
  constexpr std::string_view descriptors = "/proc/self/fd/";
  if (!std::string_view(name).starts_with(descriptors)) return name;
  return path_of(static_cast<int>(std::strtol(name + descriptors.size(), nullptr, 10)));
}

using open_type = int (*)(const char*, int, ...);
using pread_type = ssize_t (*)(int, void*, std::size_t, off_t);
using flush_type = int (*)(int);

}  // namespace

// The system's own declarations name the parameters with its reserved words.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  return faulty_pread<pread_type>("pread", fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, std::size_t count, off_t offset) {
  return faulty_pread<pread_type>("pread64", fd, buffer, count, offset);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (needs_mode(flags)) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  return opened<open_type>("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (needs_mode(flags)) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  return opened<open_type>("open64", path, flags, mode);
}

int fdatasync(int fd) {
  if (std::getenv("HNDDC_TEST_FLUSH_HANGS") != nullptr)
    for (;;) pause();
  static const auto real = next_definition<flush_type>("fdatasync");
  return flushed("fdatasync", fd, real(fd));
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  if (std::getenv("HNDDC_TEST_NO_THREADS") != nullptr) return EAGAIN;
  static const auto real =
      next_definition<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  return real(thread, attributes, start, argument);
}

int fsync(int fd) {
  static const auto real = next_definition<flush_type>("fsync");
  return flushed("fsync", fd, real(fd));
}

int syncfs(int fd) {
  static const auto real = next_definition<flush_type>("syncfs");
  return flushed("syncfs", fd, real(fd));
}

int rename(const char* from, const char* to) {
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  const int result = real(from, to);
  record(std::string("rename ") + from + " " + to);
  if (result == 0) count(steps, "HNDDC_TEST_STOP_AT_STEP");
  return result;
}

// A lock that waits is the one a run takes on its own named temporary.
int flock(int fd, int operation) {
  static const auto real = next_definition<int (*)(int, int)>("flock");
  const int result = real(fd, operation);
  const std::string path = path_of(fd);
  const std::size_t slash = path.rfind('/');
  if (result == 0 && operation == LOCK_EX && path.substr(slash + 1).starts_with(".hnddc-")) made();
  return result;
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
  static const auto real = next_definition<int (*)(int, const char*, int, const char*, int)>("linkat");
  const std::string source = stated(from);
  const int result = real(from_folder, from, to_folder, to, flags);
  record("link " + source + " " + to);
  if (result == 0) count(steps, "HNDDC_TEST_STOP_AT_STEP");
  return result;
}
}
int inotify_init1(int flags) {
  if (std::getenv("HNDDC_TEST_NO_INOTIFY") != nullptr) {
    errno = EMFILE;
    return -1;
  }
  static const auto real = next_definition<int (*)(int)>("inotify_init1");
  return real(flags);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
