// Followed runs end to end (-follow): the program follows a series that a
// writer process lays down while it runs, in each way acquisition software
// writes its views, and every output it writes must be byte for byte the one
// a plain run over the finished series writes. The table waits only for what
// it can see: a line from the writer, an output appearing, the program ending.
#include "phantom.h"
#include "series_files.h"
#include "shared_copy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using series_files::file_name;
using series_files::summary;

// Views of the demo's phantom, each index its own view of a full turn, so
// that no two streams are the same.
constexpr std::int32_t ndets = 128;
constexpr std::int32_t nslices = 96;

std::vector<std::uint8_t> view_bytes(std::int64_t index) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(ndets) * nslices);
  phantom_projection(pixels.data(), ndets, nslices, static_cast<std::int32_t>(index), 360, 1);
  return hnd_file_bytes(pixels.data(), ndets, nslices);
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Lays down whole views, changed an hour ago: a series there before the run.
void lay_down(const fs::path& dir, const std::vector<std::int64_t>& indices) {
  const timespec hour_ago{time(nullptr) - 3600, 0};
  const timespec times[2] = {hour_ago, hour_ago};
  for (const std::int64_t index : indices) {
    const fs::path path = dir / file_name("proj", index);
    write_file(path, view_bytes(index));
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

fs::path make_folder(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + ".XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return fs::canonical(pattern);
}

std::string substitute(std::string text, const std::string& dir) {
  for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size()))
    text.replace(at, 5, dir);
  return text;
}

// The interposer as LD_PRELOAD can name it, whatever the build's path holds.
const std::string& interposer_path() { return interposer_copy(HNDDC_INTERPOSE_PATH); }

// The most a row waits for anything: a last guard, far beyond what any step
// takes on a loaded machine.
constexpr auto guard = std::chrono::seconds(120);

// A process started with its standard output and standard error on pipes
// (standard input too, when asked), read as it runs or once it ends.
struct child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

struct ended {
  int status = -1;  // exit status, or -1 when it did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

child start(const fs::path& dir, const std::vector<std::string>& args,
            const std::vector<std::pair<std::string, std::string>>& environment, bool with_input) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in[2] = {-1, -1};
  int out[2];
  int err[2];
  if ((with_input && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (with_input) dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    umask(022);
    if (chdir(dir.c_str()) == 0) execv(argv[0], argv.data());
    _exit(127);
  }
  if (with_input) close(in[0]);
  close(out[1]);
  close(err[1]);
  return {.pid = pid, .in = with_input ? in[1] : -1, .out = out[0], .err = err[0]};
}

// Whether the process has ended, without collecting it.
bool has_ended(pid_t pid) {
  siginfo_t state{};
  return waitid(P_PID, static_cast<id_t>(pid), &state, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         state.si_pid == pid;
}

// Reads both pipes to their ends and collects the process; past the guard it
// is killed, and the row fails.
ended finish(child& c) {
  if (c.in >= 0) close(c.in);
  ended result;
  const auto deadline = std::chrono::steady_clock::now() + guard;
  std::string* texts[2] = {&result.out, &result.err};
  pollfd ends[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  for (int open_ends = (c.out >= 0) + (c.err >= 0); open_ends > 0;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "still running after " << guard.count() << " s; killed";
      kill(c.pid, SIGKILL);
      break;
    }
    if (poll(ends, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      if (ends[k].fd < 0 || ends[k].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(ends[k].fd, chunk, sizeof chunk);
      if (n > 0) {
        texts[k]->append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      close(ends[k].fd);
      ends[k].fd = -1;
      --open_ends;
    }
  }
  for (const pollfd& e : ends)
    if (e.fd >= 0) close(e.fd);
  int status = 0;
  if (waitpid(c.pid, &status, 0) == c.pid) {
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  c = {};
  return result;
}

// Waits for `path` to be there: each change in its folder is looked at, and
// the wait ends early when `runner` ends without it.
bool wait_for_file(const fs::path& path, pid_t runner) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch >= 0)
    inotify_add_watch(watch, path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + guard;
  bool there = false;
  while (!(there = fs::exists(path)) && !has_ended(runner) && std::chrono::steady_clock::now() < deadline) {
    // Where no watch can be made, a look every 50 ms; with one, the timeout
    // only lets the end of the runner be seen.
    pollfd change{watch, POLLIN, 0};
    if (poll(&change, watch >= 0 ? 1 : 0, watch >= 0 ? 200 : 50) > 0) {
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
  }
  if (watch >= 0) close(watch);
  return there || fs::exists(path);
}

// The writer child (tests/support/view_writer.cpp), driven line by line.
class writer {
 public:
  writer(const fs::path& dir, const std::vector<std::string>& options, std::int64_t first,
         const std::vector<fs::path>& sources) {
    std::vector<std::string> args{HNDDC_VIEW_WRITER_PATH};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back((dir / "proj").string());
    args.push_back(std::to_string(first));
    for (const fs::path& s : sources) args.push_back(s.string());
    process_ = start(dir, args, {}, true);
    lines_ = fdopen(process_.out, "r");
  }
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;
  ~writer() {
    if (lines_ != nullptr) std::fclose(lines_);
    process_.out = -1;
    if (process_.pid > 0) {
      const ended e = finish(process_);
      EXPECT_EQ(e.status, 0) << "the writer: " << e.err;
    }
  }

  // The writer's next line, without its line end; empty once it has ended.
  std::string line() {
    char* text = nullptr;
    std::size_t room = 0;
    const ssize_t n = getline(&text, &room, lines_);
    std::string read = n > 0 ? std::string(text, static_cast<std::size_t>(n - 1)) : std::string();
    std::free(text);
    return read;
  }
  // Lets the writer take its next step, and gives the line that tells it done.
  std::string go() {
    const char go_on[] = "go\n";
    if (write(process_.in, go_on, sizeof go_on - 1) != sizeof go_on - 1) return {};
    return line();
  }

 private:
  child process_;
  std::FILE* lines_ = nullptr;
};

// How a row's writer writes its views.
enum class pace {
  lock_step,  // each step waits for the row, which checks between steps that no output came early
  paused,     // 2 s between pieces, the writer's own pauses
};

// How a followed run is to end.
enum class ending {
  count,   // at its -s
  quiet,   // no view comes for its SECONDS
  sigint,  // by a signal once the last view's output is in place
  sigterm,
};

struct follow_case {
  std::string name;
  std::string how;                     // the writer's way: in_place, ftruncate, fallocate, rename, cp
  std::vector<std::int64_t> there;     // whole views there before the run
  std::int64_t first = 2;              // the first view the writer writes
  std::int64_t written = 3;            // how many it writes, from `first` on
  std::vector<std::string> options{};  // hnddc's, after the prefix; "{views}" is -s with every view
  std::string out{};                   // standard output; empty: the summary of every view
  std::string err{};                   // standard error, "{dir}" for the case folder
  std::size_t piece = 4096;            // bytes in each of the writer's pieces; 0: all in one
  pace pacing = pace::lock_step;
  ending end = ending::count;
  bool held_open = false;  // the last view, all written, is converted before its writer closes it
  bool polling_only = false;
};

void PrintTo(const follow_case& c, std::ostream* os) { *os << c.name; }

std::vector<std::int64_t> indices_of(const follow_case& c) {
  std::vector<std::int64_t> all = c.there;
  for (std::int64_t k = 0; k < c.written; ++k) all.push_back(c.first + k);
  return all;
}

std::string output_name(const fs::path& dir, std::int64_t index) {
  return (dir / file_name("proj", index)).string() + "dc";
}

const std::vector<std::string> dimensions = {"-d", std::to_string(ndets), "-z", std::to_string(nslices)};

std::vector<std::string> program_args(const follow_case& c, const fs::path& dir) {
  std::vector<std::string> args{HNDDC_PATH, (dir / "proj").string()};
  const std::string views = std::to_string(indices_of(c).size());
  for (const std::string& o : c.options) args.push_back(o == "{views}" ? views : o);
  return args;
}

// The outputs of plain runs over the finished series, by index: one run a
// view (-st and -s 1), so that gaps of any length are bridged, with whatever
// options the row gives but -follow and -s.
std::vector<std::vector<std::uint8_t>> plain_outputs(const follow_case& c) {
  const fs::path dir = make_folder("follow_test_plain");
  const std::vector<std::int64_t> all = indices_of(c);
  lay_down(dir, all);
  std::vector<std::vector<std::uint8_t>> outputs;
  for (const std::int64_t index : all) {
    std::vector<std::string> args{HNDDC_PATH, (dir / "proj").string()};
    for (std::size_t k = 0; k < c.options.size(); ++k) {
      if (c.options[k] == "-follow" || c.options[k] == "-s") ++k;
      else args.push_back(c.options[k]);
    }
    args.insert(args.end(), {"-st", std::to_string(index), "-s", "1"});
    child run = start(dir, args, {}, false);
    const ended e = finish(run);
    EXPECT_EQ(e.out, summary(1, output_name(dir, index))) << e.err;
    outputs.push_back(read_file(output_name(dir, index)));
  }
  fs::remove_all(dir);
  return outputs;
}

class followed : public testing::TestWithParam<follow_case> {};

TEST_P(followed, every_output_as_a_plain_run_writes_it) {
  const follow_case& c = GetParam();
  const fs::path dir = make_folder("follow_test");
  const fs::path sources = make_folder("follow_test_sources");
  ASSERT_FALSE(dir.empty() || sources.empty());
  lay_down(dir, c.there);
  std::vector<fs::path> source_files;
  for (std::int64_t k = 0; k < c.written; ++k) {
    source_files.push_back(sources / file_name("proj", c.first + k));
    write_file(source_files.back(), view_bytes(c.first + k));
  }

  std::vector<std::pair<std::string, std::string>> environment;
  if (c.polling_only) {
    environment.emplace_back("LD_PRELOAD", interposer_path());
    environment.emplace_back("HNDDC_TEST_NO_INOTIFY", "1");
  }
  child program = start(dir, program_args(c, dir), environment, false);
  ASSERT_GT(program.pid, 0);
  // The views there are converted before the writer begins, so that every
  // view it writes is one the program follows.
  if (!c.there.empty()) {
    EXPECT_TRUE(wait_for_file(output_name(dir, c.there.back()), program.pid)) << "the views there";
  }

  if (c.written > 0) {
    std::vector<std::string> options{"--how", c.how};
    if (c.piece != 0) options.insert(options.end(), {"--piece", std::to_string(c.piece)});
    if (c.pacing == pace::lock_step) options.emplace_back("--go");
    if (c.pacing == pace::paused) options.insert(options.end(), {"--pause", "2000"});
    writer w(dir, options, c.first, source_files);
    if (c.pacing == pace::lock_step) {
      for (std::int64_t k = 0; k < c.written; ++k) {
        const std::int64_t index = c.first + k;
        const std::string length = std::to_string(view_bytes(index).size());
        const bool last = k + 1 == c.written;
        for (std::string step = w.go();; step = w.go()) {
          ASSERT_FALSE(step.empty()) << "the writer ended early";
          if (step.starts_with("done ")) break;
          const bool whole = step == "wrote " + std::to_string(index) + " " + length;
          // Before its last byte a view is not converted, whatever the program has seen.
          if (!whole || c.how == "rename") {
            EXPECT_FALSE(fs::exists(output_name(dir, index))) << "after " << step;
          }
          if (whole && last && c.held_open) {
            EXPECT_TRUE(wait_for_file(output_name(dir, index), program.pid)) << "held open once written";
          }
        }
      }
    } else {
      for (std::string step = w.line(); !step.empty(); step = w.line()) {
      }
    }
  }

  const fs::path last_output = output_name(dir, c.first + c.written - 1);
  if (c.end == ending::sigint || c.end == ending::sigterm) {
    EXPECT_TRUE(wait_for_file(last_output, program.pid));
    kill(program.pid, c.end == ending::sigint ? SIGINT : SIGTERM);
  }
  const ended result = finish(program);

  const std::vector<std::int64_t> all = indices_of(c);
  const std::string out = c.out.empty() ? summary(static_cast<int>(all.size()), last_output.string()) : c.out;
  EXPECT_EQ(result.out, substitute(out, dir.string()));
  if (c.end == ending::sigint || c.end == ending::sigterm) {
    // Ended at a view's boundary, by the same signal.
    EXPECT_EQ(result.signal, c.end == ending::sigint ? SIGINT : SIGTERM) << result.err;
  } else {
    EXPECT_EQ(result.err, substitute(c.err, dir.string()));
    EXPECT_EQ(result.status, 1);
  }

  const std::vector<std::vector<std::uint8_t>> plain = plain_outputs(c);
  std::set<std::string> expected;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const std::string input = file_name("proj", all[k]);
    const std::vector<std::uint8_t> written = read_file(output_name(dir, all[k]));
    EXPECT_TRUE(written == plain[k]) << input << "dc: " << written.size() << " bytes against the plain run's "
                                     << plain[k].size();
    expected.insert(input);
    expected.insert(input + "dc");
  }
  // Nothing else: no temporary of the program's, nothing of the writer's.
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir)) listed.insert(entry.path().filename().string());
  EXPECT_EQ(listed, expected);
  fs::remove_all(dir);
  fs::remove_all(sources);
}

// Every way of writing, with the ending at -s.
std::vector<follow_case> writer_rows() {
  const std::vector<std::string> followed_to_count = {"-d",      "128", "-z", "96",
                                                      "-follow", "60",  "-s", "{views}"};
  std::vector<follow_case> rows = {
      {.name = "in_place_in_pieces", .how = "in_place", .there = {0, 1}, .options = followed_to_count},
      {.name = "in_place_in_pieces_2_s_apart",
       .how = "in_place",
       .there = {0, 1},
       .written = 2,
       .options = followed_to_count,
       .piece = 6000,
       .pacing = pace::paused},
      {.name = "preallocated_by_ftruncate",
       .how = "ftruncate",
       .there = {0, 1},
       .options = followed_to_count},
      {.name = "preallocated_by_fallocate",
       .how = "fallocate",
       .there = {0, 1},
       .options = followed_to_count},
      // Zero bytes that stay 2 s at the end of a view of its full length.
      {.name = "preallocated_filled_2_s_apart",
       .how = "ftruncate",
       .there = {0, 1},
       .written = 2,
       .options = followed_to_count,
       .piece = 6000,
       .pacing = pace::paused},
      {.name = "renamed_into_place", .how = "rename", .there = {0, 1}, .options = followed_to_count},
      {.name = "copied_in_by_cp", .how = "cp", .there = {0, 1}, .options = followed_to_count, .piece = 0},
      // No close comes: the view is taken once its size and time have settled,
      // with events as without them, since events only make following faster.
      {.name = "whole_and_held_open",
       .how = "in_place",
       .there = {0, 1},
       .options = followed_to_count,
       .held_open = true},
      // Nothing there when the run starts: it waits for the first index.
      {.name = "nothing_there_at_the_start",
       .how = "in_place",
       .there = {},
       .first = 0,
       .options = followed_to_count},
      {.name = "on_4_threads",
       .how = "in_place",
       .there = {0, 1},
       .written = 8,
       .options = {"-d", "128", "-z", "96", "-follow", "60", "-s", "{views}", "-j", "4"}},
      // The dimensions found from the first views, once their writer is done.
      {.name = "fit_from_the_first_views",
       .how = "in_place",
       .there = {},
       .first = 0,
       .written = 4,
       .options = {"-fit", "-follow", "60", "-s", "{views}"},
       .err = "hnddc: the views fit -d 128 -z 96\n"},
  };
  return rows;
}

// The endings other than -s, and the gaps that following bridges.
std::vector<follow_case> ending_rows() {
  return {
      {.name = "ended_when_no_view_came",
       .how = "in_place",
       .there = {0, 1},
       .written = 0,
       .options = {"-d", "128", "-z", "96", "-follow", "1"},
       .err = "hnddc: no view came for 1 s after {dir}/proj00001.hnd\n",
       .end = ending::quiet},
      // SECONDS far beyond a step of the writer's on a loaded machine.
      {.name = "ended_when_no_more_views_came",
       .how = "fallocate",
       .there = {0, 1},
       .options = {"-d", "128", "-z", "96", "-follow", "10"},
       .err = "hnddc: no view came for 10 s after {dir}/proj00004.hnd\n",
       .end = ending::quiet},
      {.name = "ended_by_sigint",
       .how = "in_place",
       .there = {0, 1},
       .options = {"-d", "128", "-z", "96", "-follow", "600"},
       .end = ending::sigint},
      {.name = "ended_by_sigterm",
       .how = "rename",
       .there = {0, 1},
       .options = {"-d", "128", "-z", "96", "-follow", "600"},
       .end = ending::sigterm},
      // Index 2 never comes while 3 and 4 are whole: told as a gap after
      // SECONDS, and following goes on to the -s count. SECONDS is far beyond
      // the writer's start on a loaded machine, which the run waits through.
      {.name = "gap_told_after_seconds",
       .how = "in_place",
       .there = {0, 1},
       .first = 3,
       .written = 2,
       .options = {"-d", "128", "-z", "96", "-follow", "10", "-s", "4"},
       .err = "hnddc: {dir}/proj00003.hnd follows 1 missing index, 2; no output stands for it\n"
              "hnddc: the scan bridged 1 gap, 1 missing index\n"},
      // More than the 101 missing indices that end a plain scan.
      {.name = "gap_of_148_bridged",
       .how = "in_place",
       .there = {0, 1},
       .first = 150,
       .written = 2,
       .options = {"-d", "128", "-z", "96", "-follow", "10", "-s", "4"},
       .err = "hnddc: {dir}/proj00150.hnd follows 148 missing indices, 2 to 149; no output stands for them\n"
              "hnddc: the scan bridged 1 gap, 148 missing indices\n"},
  };
}

// The same rows with no inotify instance to be had: found by polling alone.
std::vector<follow_case> polling_only(std::vector<follow_case> rows) {
  for (follow_case& c : rows) {
    c.name += "_polling_only";
    c.polling_only = true;
  }
  return rows;
}

std::string row_name(const testing::TestParamInfo<follow_case>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(writers, followed, testing::ValuesIn(writer_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(writers_polled, followed, testing::ValuesIn(polling_only(writer_rows())), row_name);
INSTANTIATE_TEST_SUITE_P(endings, followed, testing::ValuesIn(ending_rows()), row_name);
INSTANTIATE_TEST_SUITE_P(endings_polled, followed, testing::ValuesIn(polling_only(ending_rows())), row_name);

// SECONDS outside 1 to 86400 is a settings problem, before any file is looked at.
TEST(follow_setting, outside_its_range_refused) {
  const fs::path dir = make_folder("follow_test");
  ASSERT_FALSE(dir.empty());
  lay_down(dir, {0});
  for (const char* seconds : {"0", "-1", "86401"}) {
    child run = start(dir, {HNDDC_PATH, (dir / "proj").string(), "-d", "128", "-z", "96", "-follow", seconds},
                      {}, false);
    const ended e = finish(run);
    EXPECT_EQ(e.out,
              "Setting follow (-follow) is " + std::string(seconds) + "; it must be from 1 to 86400\n");
    EXPECT_EQ(e.status, 1);
    EXPECT_FALSE(fs::exists(output_name(dir, 0))) << seconds;
  }
  fs::remove_all(dir);
}

}  // namespace
