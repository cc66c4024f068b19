// follow_latency BUILD_DIR [VIEWS]
//
// What following a series costs: hnddc -follow beside the tests' view_writer,
// which lays down VIEWS (300 by default) synthetic 1024 x 768 views from
// hnd_sample, each written in place in 64 KiB pieces and closed.
//
//   latency     10 views a second, one thread: from the writer's close of each
//               view (CLOCK_MONOTONIC, which every process shares) to its
//               output appearing in the folder, seen by an inotify watch of
//               the folder; the median, the 95th percentile and the largest
//   keeping up  30 views a second, -j 1: the backlog (views closed whose
//               output is not yet there) each time the writer closes one,
//               its largest in the first and in the last third of the run
//   idle        a run waiting for a view that does not come: the user and
//               system CPU time it takes over 60 s, from /proc, as a share
//               of one CPU
//
// each with inotify and with polling alone (the tests' interposed library
// refusing every inotify instance). Every output is compared byte for byte
// with a plain run's over the same views. Needs BUILD_DIR to hold tool/hnddc,
// demo/hnd_sample, tests/view_writer and tests/libhnddc_interpose.so (cmake
// --build BUILD_DIR). Prints a Markdown table.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string name_of(const fs::path& folder, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "Proj_%05d.hnd", index);
  return (folder / name).string();
}

// Starts a program with its standard output on a pipe (handed back in *out
// when asked for, else /dev/null) and standard error left as it is.
pid_t start(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
            int* out) {
  int lines[2] = {-1, -1};
  if (out != nullptr && pipe2(lines, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    const int to = out != nullptr ? lines[1] : open("/dev/null", O_WRONLY);
    dup2(to, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (out != nullptr) {
    close(lines[1]);
    *out = lines[0];
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::vector<char> contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::lround(share * static_cast<double>(values.size() - 1)));
  return values[std::min(at, values.size() - 1)];
}

struct paths {
  std::string hnddc, writer, interposer, sample;
};

std::vector<std::pair<std::string, std::string>> environment(const paths& p, bool polling_only) {
  if (!polling_only) return {};
  return {{"LD_PRELOAD", p.interposer}, {"HNDDC_TEST_NO_INOTIFY", "1"}};
}

struct followed_run {
  std::vector<double> latencies;  // seconds, by index
  int first_third_backlog = 0;
  int last_third_backlog = 0;
  int exact = 0;    // outputs byte for byte as the plain run's
  int missing = 0;  // views whose output never appeared
};

// Follows `views` views written at `rate` a second into a new folder, and
// times each output against its writer's close.
followed_run follow(const paths& p, const fs::path& source, const fs::path& folder, int views, double rate,
                    bool polling_only) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE);
  const pid_t program =
      start({p.hnddc, (folder / "Proj_").string(), "-follow", "30", "-s", std::to_string(views)},
            environment(p, polling_only), nullptr);
  // The program has its watch before the first view comes.
  const timespec settle{1, 0};
  nanosleep(&settle, nullptr);
  std::vector<std::string> args{p.writer, "--how",  "in_place",           "--piece",
                                "65536",  "--rate", std::to_string(rate), (folder / "Proj_").string(),
                                "0"};
  for (int i = 0; i < views; ++i) args.push_back(name_of(source, i));
  int lines = -1;
  const pid_t writer = start(args, {}, &lines);

  std::map<int, double> closed;
  std::map<int, double> appeared;
  followed_run run;
  std::string pending;
  bool writing = true;
  int status = 0;
  int idle_seconds = 0;
  while (static_cast<int>(appeared.size()) < views) {
    pollfd ends[2] = {{watch, POLLIN, 0}, {writing ? lines : -1, POLLIN, 0}};
    // Once the writer is done, the run's end is looked at each second too,
    // and a run that stays 40 s without an output is given up.
    const int seen = poll(ends, 2, 1000);
    if (!writing && seen <= 0 && (waitpid(program, &status, WNOHANG) == program || ++idle_seconds == 40))
      break;
    const double now = monotonic_seconds();
    if (ends[0].revents != 0) {
      alignas(inotify_event) char events[8192];
      for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(at);
          const std::string name = e->len > 0 ? e->name : "";
          if (name.size() == 16 && name.starts_with("Proj_") && name.ends_with(".hnddc"))
            appeared.emplace(static_cast<int>(std::strtol(name.c_str() + 5, nullptr, 10)), now);
          at += sizeof(inotify_event) + e->len;
        }
    }
    if (ends[1].revents != 0) {
      char chunk[4096];
      const ssize_t n = read(lines, chunk, sizeof chunk);
      if (n <= 0) writing = false;
      else pending.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        // "done INDEX SECONDS NAME"
        if (!pending.starts_with("done ")) continue;
        char* after = nullptr;
        const int index = static_cast<int>(std::strtol(pending.c_str() + 5, &after, 10));
        const double at = std::strtod(after, nullptr);
        closed.emplace(index, at);
        const int backlog =
            static_cast<int>(closed.size()) -
            static_cast<int>(std::count_if(appeared.begin(), appeared.end(),
                                           [&](const auto& a) { return closed.contains(a.first); }));
        int& third = index < views / 3 ? run.first_third_backlog : run.last_third_backlog;
        if (index < views / 3 || index >= views - views / 3) third = std::max(third, backlog);
      }
    }
  }
  wait_for(writer);
  close(lines);
  if (waitpid(program, &status, WNOHANG) == 0) wait_for(program);
  close(watch);
  for (int i = 0; i < views; ++i) {
    if (!appeared.contains(i) || !closed.contains(i)) {
      ++run.missing;
      continue;
    }
    run.latencies.push_back(appeared[i] - closed[i]);
    const std::string input = name_of(folder, i);
    if (contents(input + "dc") == contents(name_of(source, i) + "dc")) ++run.exact;
  }
  return run;
}

long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // After the command's name in parentheses: fields 3 on; utime and stime are 14 and 15.
  std::size_t at = text.rfind(')');
  if (at == std::string::npos) return -1;
  std::vector<std::string> fields;
  for (std::size_t from = at + 2; from < text.size();) {
    const std::size_t space = text.find(' ', from);
    fields.push_back(text.substr(from, space - from));
    if (space == std::string::npos) break;
    from = space + 1;
  }
  return fields.size() > 12
             ? std::strtol(fields[11].c_str(), nullptr, 10) + std::strtol(fields[12].c_str(), nullptr, 10)
             : -1;
}

// The share of one CPU a run takes over 60 s of waiting, its first view
// converted; -1 when the run ends before it.
double idle_share(const paths& p, const fs::path& source, const fs::path& folder, bool polling_only) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(name_of(source, 0), name_of(folder, 0));
  const pid_t program =
      start({p.hnddc, (folder / "Proj_").string(), "-follow", "600"}, environment(p, polling_only), nullptr);
  while (!fs::exists(name_of(folder, 0) + "dc")) {
    if (waitpid(program, nullptr, WNOHANG) == program) return -1;
    const timespec look{0, 10'000'000};
    nanosleep(&look, nullptr);
  }
  const timespec settle{1, 0};
  nanosleep(&settle, nullptr);
  const long before = cpu_ticks(program);
  const double from = monotonic_seconds();
  const timespec minute{60, 0};
  nanosleep(&minute, nullptr);
  const long after = cpu_ticks(program);
  const double span = monotonic_seconds() - from;
  if (waitpid(program, nullptr, WNOHANG) == program || before < 0 || after < 0) return -1;
  kill(program, SIGINT);
  wait_for(program);
  return static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / span;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: follow_latency BUILD_DIR [VIEWS]\n", stderr);
    return 2;
  }
  const fs::path build = argv[1];
  const int views = argc == 3 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 300;
  if (views < 3) {
    std::fputs("follow_latency: VIEWS must be 3 or more\n", stderr);
    return 2;
  }
  const paths p{.hnddc = (build / "tool/hnddc").string(),
                .writer = (build / "tests/view_writer").string(),
                .interposer = fs::absolute(build / "tests/libhnddc_interpose.so").string(),
                .sample = (build / "demo/hnd_sample").string()};
  std::string pattern = (fs::temp_directory_path() / "follow_latency.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path work = pattern;
  const fs::path source = work / "source";
  // The views, and the outputs of a plain run over them to compare with.
  wait_for(start({p.sample, source.string(), std::to_string(views), "1024", "768"}, {}, nullptr));
  wait_for(start({p.hnddc, (source / "Proj_").string(), "-s", std::to_string(views)}, {}, nullptr));

  std::printf(
      "| watching | measure | median | 95th percentile | largest | backlog, first third | "
      "backlog, last third | outputs exact |\n|---|---|---|---|---|---|---|---|\n");
  for (const bool polling_only : {false, true}) {
    const char* watching = polling_only ? "polling alone" : "inotify";
    for (const double rate : {10.0, 30.0}) {
      const followed_run r = follow(p, source, work / "followed", views, rate, polling_only);
      std::printf("| %s | %g views/s, -j 1 | %.0f ms | %.0f ms | %.0f ms | %d | %d | %d of %d%s |\n",
                  watching, rate, 1e3 * percentile(r.latencies, 0.5), 1e3 * percentile(r.latencies, 0.95),
                  1e3 * percentile(r.latencies, 1.0), r.first_third_backlog, r.last_third_backlog, r.exact,
                  views, r.missing > 0 ? (", " + std::to_string(r.missing) + " never came").c_str() : "");
      std::fflush(stdout);
    }
    const double share = idle_share(p, source, work / "idle", polling_only);
    if (share < 0) std::printf("| %s | idle, 60 s | the run did not wait | | | | | |\n", watching);
    else std::printf("| %s | idle, 60 s | %.2f %% of one CPU | | | | | |\n", watching, 100 * share);
    std::fflush(stdout);
  }
  fs::remove_all(work);
  return 0;
}
