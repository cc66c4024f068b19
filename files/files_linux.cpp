// The file layer on Linux: POSIX calls, and Linux's own where they serve
// better (unnamed temporaries, sync_file_range, st_mtim, the lease-break
// signal).
#include "files.h"
#include "files_temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <thread>

namespace {

// The temporaries not yet put in place, for the signal handler: as many as
// can exist at once, so that none is ever left off.
std::atomic<const char*> pending_names[most_temporaries];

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

// Set once a signal is ending the process; from then on no temporary is made.
std::atomic<bool> ending{false};
// Threads between tracking a temporary and its creation, during which the
// handler cannot yet remove it. A thread holds the ending signals blocked
// there, so that the handler never runs on it and waits for it.
std::atomic<int> making{0};

extern "C" void remove_pending_and_stop(int sig) {
  ending.store(true);
  while (making.load() != 0) {
  }
  for (auto& slot : pending_names)
    if (const char* name = slot.load()) unlink(name);
  // The signal is blocked while its handler runs: raised again with its
  // default action, it ends the process as soon as the handler returns.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The signals a user ends a run by: the first asks it to end at its next
// view's boundary, and is kept here; the wake descriptor, made before the
// handler is installed, wakes a folder watch's wait at once.
constexpr int asking_signals[] = {SIGHUP, SIGINT, SIGTERM};
std::atomic<int> asked{0};
int wake = -1;

// The same signal again within this time of the first is the same request:
// timeout, for one, sends it to the process and then to its whole group,
// microseconds apart, where a person's second Ctrl-C comes far later.
constexpr std::int64_t same_request_ns = 100'000'000;
std::atomic<std::int64_t> asked_at{0};

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

extern "C" void ask_or_stop(int sig) {
  const std::int64_t now = monotonic_ns();
  int none = 0;
  if (asked.load() == 0) asked_at.store(now);
  if (!asked.compare_exchange_strong(none, sig) && !(none == sig && now - asked_at.load() < same_request_ns))
    remove_pending_and_stop(sig);
  const int saved = errno;
  const std::uint64_t one = 1;
  if (wake >= 0) [[maybe_unused]]
    const ssize_t written = write(wake, &one, sizeof one);
  errno = saved;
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

// The signals guard_interruptions hands to remove_pending_and_stop.
sigset_t guarded_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : ending_signals) sigaddset(&set, sig);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
#endif
  return set;
}

// While it lives, this thread is making a temporary: the guarded signals wait
// until the temporary is there and on the handler's list, or not made at all
// once the process is ending.
class making_temporary {
 public:
  making_temporary() {
    static const sigset_t guarded = guarded_signals();
    pthread_sigmask(SIG_BLOCK, &guarded, &before_);
    making.fetch_add(1);
  }
  ~making_temporary() {
    making.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  making_temporary(const making_temporary&) = delete;
  making_temporary& operator=(const making_temporary&) = delete;

 private:
  sigset_t before_{};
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

// How long the system lets a lease's holder take to give it up before it
// breaks the lease itself, and a second more.
std::chrono::seconds lease_break_time() {
  static const std::chrono::seconds time = [] {
    long seconds = 45;  // the system's own default
    if (std::FILE* setting = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
      char text[32] = {};
      char* end = nullptr;
      const long given = std::fgets(text, sizeof text, setting) == nullptr ? -1 : std::strtol(text, &end, 10);
      if (end != text && given >= 0) seconds = given;
      std::fclose(setting);
    }
    return std::chrono::seconds(std::clamp(seconds, 0L, 3600L) + 1);
  }();
  return time;
}

std::int64_t modified_time(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// The process's number and the time it started, which each temporary's name
// is made from.
std::uint64_t process_seed() {
  static const std::uint64_t seed =
      static_cast<std::uint64_t>(getpid()) << 32 ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return seed;
}

// A new name of a temporary in `folder` in p.temporary, on the signal
// handler's list while the caller makes it, and off it again when `make`
// fails; tried again under another name where one is there already. Under
// making_temporary.
template <typename Make>
int named(pending_output& p, const std::string& folder, Make make) {
  p.temporary = std::make_unique<char[]>(folder.size() + temporary_name_length + 1);
  char* temporary = p.temporary.get();
  std::memcpy(temporary, folder.data(), folder.size());
  temporary[folder.size() + temporary_name_length] = '\0';
  int result = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fill_temporary_name(temporary + folder.size(), process_seed());
    track(temporary);
    result = make(temporary);
    if (result >= 0) return result;
    const int error = errno;
    untrack(temporary);
    errno = error;
    if (error != EEXIST) break;
  }
  return -1;
}

// Whether a folder refuses an unnamed file because its file system, or the
// kernel, has none, rather than for a reason a named file would meet too.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR; }

// An unnamed file is given its name through the process's own descriptors,
// which linkat follows for any user (with AT_EMPTY_PATH it needs a
// capability before kernel 6.10).
bool descriptors_named() {
  static const bool named = access("/proc/self/fd", X_OK) == 0;
  return named;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Gives the unnamed temporary the output's name where nothing has it,
// otherwise a temporary name of its own, locked first, for the rename over
// what is there.
file_status link_unnamed(pending_output& p) {
  const int fd = static_cast<int>(p.handle);
  const std::string from = descriptor_path(fd);
  if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, p.name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  if (errno != EEXIST) return {.kind = file_kind::cannot_write, .error = errno};
  if (flock(fd, LOCK_EX) != 0) return {.kind = file_kind::cannot_write, .error = errno};
  const making_temporary making_one;
  if (ending.load()) return {.kind = file_kind::cannot_write, .error = EINTR};
  if (named(p, folder_of(p.name), [&](const char* name) {
        return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW);
      }) < 0)
    return {.kind = file_kind::cannot_write, .error = errno};
  return {};
}

// A named temporary, locked from the moment it is there until it is put in
// place or removed. Where remove_leftovers took the lock first, between the
// file's creation and its lock, and removed it, another is made.
int make_named(pending_output& p, const std::string& folder) {
  const making_temporary making_one;
  if (ending.load()) {
    errno = EINTR;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = named(p, folder, [](const char* name) {
      return open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    });
    if (fd < 0) return -1;
    struct stat made {};
    struct stat there {};
    if (flock(fd, LOCK_EX) == 0 && fstat(fd, &made) == 0 && lstat(p.temporary.get(), &there) == 0 &&
        made.st_dev == there.st_dev && made.st_ino == there.st_ino)
      return fd;
    close(fd);
    untrack(p.temporary.get());
  }
  errno = EEXIST;
  return -1;
}

// The file systems whose locks another machine may not see.
bool network_file_system(long type) {
  constexpr long types[] = {
      0x6969,  // NFS
      0x517B,
      static_cast<long>(0xFF534D42),
      static_cast<long>(0xFE534D42),  // SMB, CIFS, SMB2
      0x65735546,                     // FUSE
      0x00C36400,                     // Ceph
      0x5346414F,                     // AFS
      0x01021997,                     // 9P
      0x73757245,                     // Coda
      0x01161970,
      0x7461636f,  // GFS2, OCFS2
      0x0BD00BD0,  // Lustre
  };
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

}  // namespace

// The temporary is made with 0666 and left to the system to narrow, by the
// umask or by the folder's default ACL, which is how any program's new file
// gets its permissions there; a mode set afterwards would miss the ACL. An
// unnamed file gets them as a named one would. A named temporary may be
// readable by others while it is written, as the output it becomes will be;
// its name, starting with a dot, keeps it out of listings.
file_status write_temporary(pending_output& p, const void* data, std::size_t count, bool waits) {
  const std::string folder = folder_of(p.name);
  int fd = -1;
  if (descriptors_named()) {
    fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && !no_unnamed_files(errno)) return {.kind = file_kind::cannot_create, .error = errno};
    if (fd >= 0) p.temporary = std::make_unique<char[]>(1);
    p.vanishes = fd >= 0;
  }
  if (fd < 0) fd = make_named(p, folder);
  if (fd < 0) return {.kind = file_kind::cannot_create, .error = errno};
  p.handle = fd;
  if (!write_fully(fd, static_cast<const std::uint8_t*>(data), count)) {
    const int error = errno;
    remove_temporary(p);
    return {.kind = file_kind::cannot_write, .error = error};
  }
  // Starts the write-back now, so that the flush finds the data on its way.
  // The temporary stays open while it waits: an unnamed one would be gone,
  // a named one unlocked.
  if (waits) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

file_status flush_temporary(const pending_output& p) {
  if (fdatasync(static_cast<int>(p.handle)) == 0) return {};
  return {.kind = file_kind::cannot_write, .error = errno};
}

// A named temporary is closed before its rename, so that a write the system
// reports only then (as a network file system does) fails it before it is in
// place; a duplicate of its descriptor keeps it locked until it is.
file_status put_in_place(pending_output& p, bool /*durable*/) {
  if (p.vanishes) {
    if (const file_status linked = link_unnamed(p); !succeeded(linked)) return linked;
    p.vanishes = false;
    if (p.temporary[0] == '\0') {
      const int fd = static_cast<int>(p.handle);
      p.handle = -1;
      return close(fd) == 0 ? file_status{} : file_status{.kind = file_kind::cannot_write, .error = errno};
    }
  }
  const int lock = dup(static_cast<int>(p.handle));
  if (lock < 0) return {.kind = file_kind::cannot_write, .error = errno};
  const int fd = static_cast<int>(p.handle);
  p.handle = lock;
  if (close(fd) != 0 || rename(p.temporary.get(), p.name.c_str()) != 0)
    return {.kind = file_kind::cannot_write, .error = errno};
  untrack(p.temporary.get());
  p.handle = -1;
  close(lock);
  return {};
}

// A named temporary is removed while it is still locked.
void remove_temporary(pending_output& p) {
  if (p.temporary && p.temporary[0] != '\0') {
    unlink(p.temporary.get());
    untrack(p.temporary.get());
  }
  if (p.handle >= 0) close(static_cast<int>(p.handle));
  p.handle = -1;
}

std::string host_name() {
  utsname names{};
  return uname(&names) == 0 ? std::string(names.nodename) : std::string();
}

bool locks_seen_by_all(const std::string& folder) {
  struct statfs system {};
  return statfs(folder.empty() ? "." : folder.c_str(), &system) == 0 && !network_file_system(system.f_type);
}

// Opened for writing, as a network file system's lock is a write lock; only
// once it is known to be a regular file, as opening a device may act on it.
bool remove_if_abandoned(const std::string& name) {
  struct stat there {};
  if (lstat(name.c_str(), &there) != 0 || !S_ISREG(there.st_mode) || there.st_uid != geteuid()) return false;
  const int fd = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held {};
  const bool removed = flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
                       lstat(name.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
                       held.st_ino == there.st_ino && unlink(name.c_str()) == 0;
  close(fd);
  return removed;
}

const char* const path_separators = "/";

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void guard_interruptions() {
  if (wake < 0) wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = remove_pending_and_stop;
  sigemptyset(&action.sa_mask);
  struct sigaction asking {};
  asking.sa_handler = ask_or_stop;
  sigemptyset(&asking.sa_mask);
  asking.sa_flags = SA_RESTART;
  // A signal the program was started with ignored (nohup, a shell's
  // background job) stays ignored: whoever started it asked for that.
  const auto guard = [](int sig, const struct sigaction& with) {
    struct sigaction given {};
    if (sigaction(sig, nullptr, &given) == 0 && given.sa_handler != SIG_IGN) sigaction(sig, &with, nullptr);
  };
  for (const int sig : ending_signals)
    guard(sig,
          std::find(std::begin(asking_signals), std::end(asking_signals), sig) != std::end(asking_signals)
              ? asking
              : action);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) guard(sig, action);
#endif
  std::signal(SIGXFSZ, SIG_IGN);
}

int ending_asked() { return asked.load(); }

void end_as_asked() {
  const int sig = asked.load();
  sigset_t that;
  sigemptyset(&that);
  sigaddset(&that, sig);
  pthread_sigmask(SIG_UNBLOCK, &that, nullptr);
  remove_pending_and_stop(sig);
  std::_Exit(128 + sig);
}

folder_watch watch_folder(const std::string& folder) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return {};
  const int mark = inotify_add_watch(fd, folder.empty() ? "." : folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  if (mark < 0) {
    close(fd);
    return {};
  }
  return {.handle = fd, .mark = mark};
}

void end_watch(folder_watch& watch) {
  if (watch.handle >= 0) close(static_cast<int>(watch.handle));
  watch = {};
}

folder_events wait_folder(folder_watch& watch, std::int64_t milliseconds) {
  folder_events events;
  if (asked.load() != 0) return events;
  pollfd waits[2] = {{.fd = wake, .events = POLLIN, .revents = 0},
                     {.fd = static_cast<int>(watch.handle), .events = POLLIN, .revents = 0}};
  const int timeout = static_cast<int>(std::min<std::int64_t>(milliseconds, 60'000));
  if (poll(waits, watch.handle >= 0 ? 2 : 1, timeout) <= 0 || (waits[1].revents & POLLIN) == 0) return events;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(static_cast<int>(watch.handle), buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if ((e->mask & IN_Q_OVERFLOW) != 0) events.lost = true;
      if (e->len == 0) continue;
      if ((e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) events.done.emplace_back(e->name);
    }
  }
  return events;
}

error_terminal error_terminal_state() {
  if (isatty(STDERR_FILENO) != 1) return {false, 0, false};
  winsize size{};
  const int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  // A terminal that is not this process's own has no foreground to keep to.
  const pid_t foreground = tcgetpgrp(STDERR_FILENO);
  return {true, columns, foreground < 0 || foreground == getpgrp()};
}

std::string system_message(int error) { return std::strerror(error); }

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

open_result open_input(const std::string& name) {
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A regular file under another program's lease refuses an open that may
  // not wait, and has the holder give the lease up; the system breaks it
  // itself once its lease-break time is over. The file is waited for as any
  // reader would, up to that time, tried again at growing steps; what is no
  // regular file is refused at once below.
  if (fd < 0 && errno == EWOULDBLOCK) {
    struct stat info {};
    const auto bound = std::chrono::steady_clock::now() + lease_break_time();
    auto step = std::chrono::milliseconds(1);
    while (fd < 0 && errno == EWOULDBLOCK && stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(step);
      step = std::min(step * 2, std::chrono::milliseconds(100));
      fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
  }
  if (fd < 0) {
    const int error = errno;
    // Missing is a name that is not there at all; a link whose target is gone
    // is there, and is told as a name that cannot be opened.
    struct stat link {};
    if ((error == ENOENT || error == ENOTDIR) && lstat(name.c_str(), &link) != 0)
      return {.status = {.kind = file_kind::missing, .error = error}, .file = {}};
    // A socket, or a device without its driver, refuses to be opened at all;
    // it is told as what it is, like every other kind that is no regular file.
    struct stat info {};
    if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return {.status = {.kind = file_kind::not_regular, .error = 0}, .file = {}};
    return {.status = {.kind = file_kind::failed, .error = error}, .file = {}};
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return {.status = {.kind = file_kind::failed, .error = error}, .file = {}};
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return {.status = {.kind = file_kind::not_regular, .error = 0}, .file = {}};
  }
  return {
      .status = {},
      .file = {
          .handle = fd, .size = static_cast<std::int64_t>(info.st_size), .modified = modified_time(info)}};
}

void close_input(const input_file& file) { close(static_cast<int>(file.handle)); }

bool input_changed(const input_file& file) {
  struct stat info {};
  if (fstat(static_cast<int>(file.handle), &info) != 0) return false;
  return static_cast<std::int64_t>(info.st_size) != file.size || modified_time(info) != file.modified;
}

read_result read_fully(const input_file& file, std::uint8_t* buffer, std::int64_t count,
                       std::int64_t offset) {
  const int fd = static_cast<int>(file.handle);
  std::int64_t got = 0;
  while (got < count) {
    const ssize_t n = pread(fd, buffer + got, static_cast<std::size_t>(count - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {.status = {.kind = file_kind::failed, .error = errno}, .got = got};
    if (n == 0) return {.status = {.kind = file_kind::ended, .error = 0}, .got = got};
    got += n;
  }
  return {.status = {}, .got = got};
}

std::int64_t trailing_hole(const input_file& file) {
  // SEEK_HOLE reports an extent that was set aside and never written as a
  // hole unless its pages hold data not yet flushed, where the extent map
  // (FIEMAP) would call that data unwritten too. Each data range after a
  // hole is skipped; a file of many holes is not walked through to its end.
  constexpr int most_holes = 64;
  const int fd = static_cast<int>(file.handle);
  off_t hole = lseek(fd, 0, SEEK_HOLE);
  for (int i = 0; i < most_holes && hole >= 0 && hole < file.size; ++i) {
    const off_t data = lseek(fd, hole, SEEK_DATA);
    if (data < 0) return errno == ENXIO ? hole : file.size;
    hole = lseek(fd, data, SEEK_HOLE);
  }
  return file.size;
}

file_status sync_folder(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {.kind = file_kind::failed, .error = errno};
  const bool ok = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  return ok ? file_status{} : file_status{.kind = file_kind::failed, .error = error};
}

bool only_owner_replaces(const std::string& name) {
  const std::string folder = folder_of(name);
  struct stat file {};
  struct stat in {};
  return lstat(name.c_str(), &file) == 0 && stat(folder.empty() ? "." : folder.c_str(), &in) == 0 &&
         (in.st_mode & S_ISVTX) != 0 && file.st_uid != geteuid() && in.st_uid != geteuid();
}

bool is_missing(const std::string& name) {
  struct stat info {};
  return lstat(name.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

std::optional<file_identity> identity_of(const std::string& name) {
  struct stat info {};
  if (stat(name.c_str(), &info) != 0) return std::nullopt;
  return file_identity{.device = static_cast<std::uint64_t>(info.st_dev),
                       .file = static_cast<std::uint64_t>(info.st_ino)};
}

file_status folder_status(const std::string& name) {
  struct stat info {};
  if (stat(name.c_str(), &info) != 0)
    return {.kind = errno == ENOENT    ? file_kind::missing
                    : errno == ENOTDIR ? file_kind::not_folder
                                       : file_kind::failed,
            .error = errno};
  return S_ISDIR(info.st_mode) ? file_status{} : file_status{.kind = file_kind::not_folder, .error = ENOTDIR};
}

folder_listing list_folder(const std::string& folder, std::size_t most) {
  folder_listing listed{.names = {}, .status = {}};
  DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
  if (listing == nullptr) {
    // No folder at all: nothing of the series is there.
    if (errno != ENOENT && errno != ENOTDIR) listed.status = {.kind = file_kind::failed, .error = errno};
    return listed;
  }
  errno = 0;
  std::size_t seen = 0;
  while (seen++ < most) {
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") listed.names.emplace_back(name);
  }
  if (errno != 0) listed.status = {.kind = file_kind::failed, .error = errno};
  closedir(listing);
  return listed;
}
