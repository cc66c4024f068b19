// view_writer: writes the views of a series one after another, the ways
// acquisition software writes them, for the followed runs of the end-to-end
// tests and the follow benchmark to watch.
//
//   view_writer [option ...] PREFIX FIRST SOURCE ...
//
// Each SOURCE, a whole HND file, is written to PREFIX, the index and ".hnd",
// the indices counted from FIRST. Options:
//
//   --how HOW     in_place   the view's name created, and its bytes written in
//                            pieces, then closed
//                 ftruncate  its length set with ftruncate first, then filled
//                 fallocate  its length taken with posix_fallocate first, then filled
//                 rename     written in pieces under its name followed by ".part",
//                            closed, and renamed to its name
//                 cp         copied in by cp, as a person would
//   --piece N     bytes in a piece (default: the whole view in one)
//   --pause MS    a pause of MS milliseconds (0 to 2000) after each piece but the last
//   --rate R      view k begins R views a second after the first (default: at once)
//   --go          each step waits for a line on standard input: the length set,
//                 each piece, then the close (with the rename, or cp's whole copy)
//
// On standard output, one line for each step done, flushed at once:
//
//   sized INDEX LENGTH        the length of view INDEX set
//   wrote INDEX BYTES         BYTES of view INDEX written so far
//   done INDEX SECONDS NAME   view INDEX closed (renamed, copied) at SECONDS,
//                             CLOCK_MONOTONIC, the clock every process shares
//
// The status is 0 once every view is done, 1 when a step fails (its reason on
// standard error), 2 for a command line it cannot read.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class how { in_place, ftruncate, fallocate, rename, cp };

struct plan {
  how way = how::in_place;
  std::size_t piece = 0;  // 0: the whole view in one piece
  long pause_ms = 0;
  double rate = 0;  // views a second; 0: one after another at once
  bool go = false;
  std::string prefix;
  long long first = 0;
  std::vector<std::string> sources;
};

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void sleep_until(double seconds) {
  const double wait = seconds - monotonic_seconds();
  if (wait <= 0) return;
  timespec span{static_cast<time_t>(wait),
                static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9)};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

// One line on standard output, there for the reader before the next step.
void report(const char* format, long long index, const std::string& rest) {
  std::printf(format, index, rest.c_str());
  std::fflush(stdout);
}

// Before a step under --go: a line from standard input; its end is an end of
// the run the test asked for.
bool may_go(const plan& p) {
  if (!p.go) return true;
  for (int ch = std::getchar(); ch != '\n'; ch = std::getchar())
    if (ch == EOF) return false;
  return true;
}

bool failed(const std::string& what) {
  std::fprintf(stderr, "view_writer: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

std::string name_of(const plan& p, long long index) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%5.5lld", index);
  return p.prefix + digits + ".hnd";
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

bool copy_by_cp(const std::string& source, const std::string& name) {
  const pid_t child = fork();
  if (child == 0) {
    execlp("cp", "cp", source.c_str(), name.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return failed("cp " + name);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = EIO;
    return failed("cp " + name);
  }
  return true;
}

// Writes one view by the plan's way, step by step.
bool write_view(const plan& p, long long index, const std::string& source) {
  const std::string name = name_of(p, index);
  if (p.way == how::cp) {
    if (!may_go(p) || !copy_by_cp(source, name)) return false;
    report("done %lld %s\n", index, std::to_string(monotonic_seconds()) + " " + name);
    return true;
  }
  std::ifstream in(source, std::ios::binary);
  if (!in.is_open()) return failed("open " + source);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string written = p.way == how::rename ? name + ".part" : name;
  const auto length = static_cast<off_t>(bytes.size());
  int fd = -1;
  const auto open_it = [&] {
    fd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd >= 0 || failed("open " + written);
  };
  if (p.way == how::ftruncate || p.way == how::fallocate) {
    if (!may_go(p) || !open_it()) return false;
    const int set =
        p.way == how::ftruncate ? (ftruncate(fd, length) == 0 ? 0 : errno) : posix_fallocate(fd, 0, length);
    if (set != 0) {
      errno = set;
      return failed("length of " + written);
    }
    report("sized %lld %s\n", index, std::to_string(bytes.size()));
  }
  const std::size_t piece = p.piece == 0 ? bytes.size() : p.piece;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!may_go(p) || (fd < 0 && !open_it())) return false;
    const std::size_t n = std::min(piece, bytes.size() - at);
    if (!write_all(fd, bytes.data() + at, n, static_cast<off_t>(at))) return failed("write " + written);
    report("wrote %lld %s\n", index, std::to_string(at + n));
    if (at + n < bytes.size() && p.pause_ms > 0) sleep_until(monotonic_seconds() + p.pause_ms * 1e-3);
  }
  if (!may_go(p)) return false;
  if (close(fd) != 0) return failed("close " + written);
  if (p.way == how::rename && std::rename(written.c_str(), name.c_str()) != 0)
    return failed("rename " + name);
  report("done %lld %s\n", index, std::to_string(monotonic_seconds()) + " " + name);
  return true;
}

template <typename T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return {};
  return value;
}

std::optional<how> way_named(std::string_view name) {
  const std::pair<std::string_view, how> ways[] = {{"in_place", how::in_place},
                                                   {"ftruncate", how::ftruncate},
                                                   {"fallocate", how::fallocate},
                                                   {"rename", how::rename},
                                                   {"cp", how::cp}};
  for (const auto& [word, way] : ways)
    if (word == name) return way;
  return {};
}

std::optional<plan> read_plan(int argc, char** argv) {
  plan p;
  int a = 1;
  for (; a < argc && std::string_view(argv[a]).starts_with("--"); ++a) {
    const std::string_view option = argv[a];
    if (option == "--go") {
      p.go = true;
      continue;
    }
    if (a + 1 >= argc) return {};
    const std::string_view value = argv[++a];
    if (option == "--how") {
      const std::optional<how> way = way_named(value);
      if (!way) return {};
      p.way = *way;
    } else if (option == "--piece") {
      const std::optional<std::size_t> n = number<std::size_t>(value);
      if (!n || *n == 0) return {};
      p.piece = *n;
    } else if (option == "--pause") {
      const std::optional<long> ms = number<long>(value);
      if (!ms || *ms < 0 || *ms > 2000) return {};
      p.pause_ms = *ms;
    } else if (option == "--rate") {
      const std::optional<double> rate = number<double>(value);
      if (!rate || !(*rate > 0)) return {};
      p.rate = *rate;
    } else {
      return {};
    }
  }
  if (argc - a < 3) return {};
  p.prefix = argv[a];
  const std::optional<long long> first = number<long long>(argv[a + 1]);
  if (!first) return {};
  p.first = *first;
  p.sources.assign(argv + a + 2, argv + argc);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<plan> p = read_plan(argc, argv);
  if (!p) {
    std::fputs(
        "usage: view_writer [--how in_place|ftruncate|fallocate|rename|cp] [--piece N] [--pause MS]\n"
        "                   [--rate VIEWS_A_SECOND] [--go] PREFIX FIRST SOURCE ...\n",
        stderr);
    return 2;
  }
  const double start = monotonic_seconds();
  for (std::size_t k = 0; k < p->sources.size(); ++k) {
    if (p->rate > 0) sleep_until(start + static_cast<double>(k) / p->rate);
    if (!write_view(*p, p->first + static_cast<long long>(k), p->sources[k])) return 1;
  }
  return 0;
}
