// Following a series: the wait for each complete view (follow.h) on a
// folder made in the test, and the program's -follow run as a process, with
// the folder's events and with polling alone (an interposed inotify_init1
// that fails). Every wait is for something the test can see: a step of the
// follow, an output appearing, the program ending.
#include "follow.h"
#include "naming.h"
#include "series_files.h"
#include "shared_copy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using series_files::file_bytes;
using series_files::file_name;

namespace {

constexpr std::int32_t ndets = 8;
constexpr std::int32_t nslices = 4;

struct folder {
  fs::path path;
  folder() {
    std::string made = (fs::temp_directory_path() / "follow_test-XXXXXX").string();
    path = mkdtemp(made.data());
  }
  ~folder() { fs::remove_all(path); }
  folder(const folder&) = delete;
  folder& operator=(const folder&) = delete;
  std::string prefix() const { return (path / "v").string(); }
};

void write_bytes(const fs::path& name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A good view of `index`, its time of change an hour back when `old`: a
// view long finished, as those there when a follow starts.
void write_view(const folder& f, std::int64_t index, bool old = true) {
  const fs::path name = file_name(f.prefix(), index);
  write_bytes(name, file_bytes({.index = index}, ndets, nslices));
  if (old) fs::last_write_time(name, fs::last_write_time(name) - 1h);
}

std::vector<std::uint8_t> read_bytes(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

follow_request request_for(const folder& f, std::chrono::milliseconds quiet) {
  return {.prefix = f.prefix(), .first = 0, .quiet = quiet};
}

// What a follow gives, taking each view it gives, until it ends.
std::vector<std::pair<follow_kind, std::int64_t>> steps_until_end(series_follow& f) {
  std::vector<std::pair<follow_kind, std::int64_t>> steps;
  for (;;) {
    const follow_step step = next_view(f, {});
    steps.emplace_back(step.kind, step.kind == follow_kind::ready && step.gap_from < step.index
                                      ? -step.gap_from - 1
                                      : step.index);
    if (step.kind != follow_kind::ready && step.kind != follow_kind::as_it_is) return steps;
    view_taken(f);
  }
}

using steps = std::vector<std::pair<follow_kind, std::int64_t>>;

TEST(follow, views_there_are_given_in_order_then_the_quiet_time_ends_it) {
  folder dir;
  write_view(dir, 0);
  write_view(dir, 1);
  series_follow f = start_follow(request_for(dir, 100ms));
  EXPECT_EQ(steps_until_end(f),
            (steps{{follow_kind::ready, 0}, {follow_kind::ready, 1}, {follow_kind::quiet, 2}}));
  stop_follow(f);
}

// A missing index while a later view is done is given up after the quiet
// time: the later view comes with the gap before it (told as -from - 1).
TEST(follow, a_missing_index_is_given_up_for_a_later_view_done) {
  folder dir;
  write_view(dir, 0);
  write_view(dir, 3);
  series_follow f = start_follow(request_for(dir, 100ms));
  EXPECT_EQ(steps_until_end(f),
            (steps{{follow_kind::ready, 0}, {follow_kind::ready, -2}, {follow_kind::quiet, 4}}));
  stop_follow(f);
}

TEST(follow, the_views_asked_for_end_it) {
  folder dir;
  write_view(dir, 0);
  write_view(dir, 1);
  series_follow f = start_follow({.prefix = dir.prefix(), .first = 0, .views = 1, .quiet = 60s});
  EXPECT_EQ(steps_until_end(f), (steps{{follow_kind::ready, 0}, {follow_kind::limit, 1}}));
  stop_follow(f);
}

TEST(follow, go_on_ends_it) {
  folder dir;
  series_follow f = start_follow(request_for(dir, 60s));
  EXPECT_EQ(next_view(f, [] { return false; }).kind, follow_kind::ending);
  stop_follow(f);
}

// A view that failed its check is given as it is once unchanged for the
// quiet time, and given again as ready as soon as it changes.
TEST(follow, a_failed_view_is_given_as_it_is_once_unchanged) {
  folder dir;
  write_view(dir, 0);
  series_follow f = start_follow(request_for(dir, 100ms));
  ASSERT_EQ(next_view(f, {}).kind, follow_kind::ready);
  view_failed(f);
  EXPECT_EQ(next_view(f, {}).kind, follow_kind::as_it_is);
  stop_follow(f);
}

TEST(follow, a_failed_view_is_given_again_when_it_changes) {
  folder dir;
  const fs::path name = file_name(dir.prefix(), 0);
  std::vector<std::uint8_t> bytes = file_bytes({.index = 0}, ndets, nslices);
  write_bytes(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 3));
  fs::last_write_time(name, fs::last_write_time(name) - 1h);
  series_follow f = start_follow(request_for(dir, 60s));
  ASSERT_EQ(next_view(f, {}).kind, follow_kind::ready);
  view_failed(f);
  // Written whole while the follow waits.
  bool written = false;
  const follow_step again = next_view(f, [&] {
    if (!std::exchange(written, true)) write_bytes(name, bytes);
    return true;
  });
  EXPECT_EQ(again.kind, follow_kind::ready);
  EXPECT_EQ(again.index, 0);
  stop_follow(f);
}

// A view just written, its writer closed: ready at once by the folder's
// event, or after the settle time by polling where events do not come.
TEST(follow, a_view_closed_by_its_writer_is_ready) {
  folder dir;
  series_follow f = start_follow(request_for(dir, 60s));
  bool written = false;
  const follow_step step = next_view(f, [&] {
    if (!std::exchange(written, true)) write_view(dir, 0, false);
    return true;
  });
  EXPECT_EQ(step.kind, follow_kind::ready);
  EXPECT_EQ(step.name, file_name(dir.prefix(), 0));
  stop_follow(f);
}

// A folder made after the follow started is watched once it is there: with
// a settle time too long to wait, the view closed in it is ready by its event.
TEST(follow, a_folder_made_later_is_watched) {
  folder dir;
  const fs::path later = dir.path / "later";
  const std::string prefix = (later / "v").string();
  series_follow f = start_follow({.prefix = prefix, .first = 0, .quiet = 60s, .settle = 1h});
  int calls = 0;
  const follow_step step = next_view(f, [&] {
    ++calls;
    if (calls == 1) fs::create_directory(later);
    if (calls == 2) write_bytes(file_name(prefix, 0), file_bytes({.index = 0}, ndets, nslices));
    // Unwatched, only the settle time would make it ready: a minute of
    // polls ends the wait rather than hang.
    return calls < 240;
  });
  EXPECT_EQ(step.kind, follow_kind::ready);
  EXPECT_EQ(step.name, file_name(prefix, 0));
  stop_follow(f);
}

// A view taken ahead that fails after all sends the follow back to it.
TEST(follow, a_view_taken_ahead_that_failed_is_waited_for_again) {
  folder dir;
  write_view(dir, 0);
  write_view(dir, 1);
  series_follow f = start_follow(request_for(dir, 100ms));
  ASSERT_EQ(next_view(f, {}).index, 0);
  view_taken(f);
  ASSERT_EQ(next_view(f, {}).index, 1);
  view_taken(f);
  view_failed_at(f, 0);
  const follow_step step = next_view(f, {});
  EXPECT_EQ(step.kind, follow_kind::as_it_is);
  EXPECT_EQ(step.index, 0);
  stop_follow(f);
}

// A view taken ahead whose check failed on what it was while its writer
// went on: the change since is news, and the view is ready again once done,
// not waited for as a view unchanged since it failed.
TEST(follow, a_view_taken_ahead_that_changed_since_is_ready_again) {
  folder dir;
  write_view(dir, 0);
  write_view(dir, 1);
  series_follow f = start_follow(request_for(dir, 60s));
  ASSERT_EQ(next_view(f, {}).index, 0);
  view_taken(f);
  ASSERT_EQ(next_view(f, {}).index, 1);
  view_taken(f);
  write_bytes(file_name(dir.prefix(), 0), file_bytes({.index = 5}, ndets, nslices));
  view_failed_at(f, 0);
  const follow_step step = next_view(f, {});
  EXPECT_EQ(step.kind, follow_kind::ready);
  EXPECT_EQ(step.index, 0);
  stop_follow(f);
}

// With first_views, the first view done waits for the next one done, or for
// the quiet time where none comes.
TEST(follow, the_first_view_waits_for_the_first_views) {
  folder dir;
  write_view(dir, 0);
  series_follow f = start_follow({.prefix = dir.prefix(), .first = 0, .quiet = 60s, .first_views = 2});
  EXPECT_EQ(next_view(f, {}, {}, false).kind, follow_kind::not_yet);
  write_view(dir, 1);
  const follow_step step = next_view(f, {});
  EXPECT_EQ(step.kind, follow_kind::ready);
  EXPECT_EQ(step.index, 0);
  EXPECT_EQ(views_done(f, 16).size(), 2u);
  stop_follow(f);

  folder alone;
  write_view(alone, 0);
  series_follow g = start_follow({.prefix = alone.prefix(), .first = 0, .quiet = 100ms, .first_views = 2});
  EXPECT_EQ(steps_until_end(g), (steps{{follow_kind::ready, 0}, {follow_kind::quiet, 1}}));
  stop_follow(g);
}

TEST(follow, complete_means_no_problem_nothing_after_the_stream_no_sign) {
  EXPECT_TRUE(follow_complete({}));
  EXPECT_FALSE(follow_complete({.failure = problem{.kind = problem_kind::too_small, .file = "v00000.hnd"}}));
  EXPECT_FALSE(follow_complete({.bytes_left = 2}));
  EXPECT_FALSE(follow_complete({.unwritten = {.sign = unwritten_sign::zero_tail}}));
}

// ---------------------------------------------------------------------------
// The program, run as a process.

// Whether this is a cross build whose tests, and so the program, run under an
// emulator (qemu-user).
#ifdef HNDDC_EMULATOR
constexpr bool emulated = true;
#else
constexpr bool emulated = false;
#endif

struct running {
  pid_t pid;
  int out;
  int err;
};

running start_program(const std::vector<std::string>& args, bool no_events) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {-1, -1, -1};
  // Copied before the fork, so that the copy is this process's to remove.
  const std::string preload = no_events ? interposer_copy(HNDDC_INTERPOSE_PATH) : std::string();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    if (no_events) {
      setenv("LD_PRELOAD", preload.c_str(), 1);
      setenv("HNDDC_TEST_NO_INOTIFY", "1", 1);
    }
    // In a cross build, under the emulator the tests run under.
#ifdef HNDDC_EMULATOR
    std::vector<std::string> words{HNDDC_EMULATOR, "-0", args[0], HNDDC_PATH};
    words.insert(words.end(), args.begin() + 1, args.end());
    const std::string path = words[0];
#else
    const std::vector<std::string>& words = args;
    const std::string path = HNDDC_PATH;
#endif
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& a : words) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  return {child, out[0], err[0]};
}

std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

struct ended {
  int status = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

ended wait_program(const running& r) {
  ended e{.out = drain(r.out), .err = drain(r.err)};
  int status = 0;
  if (waitpid(r.pid, &status, 0) == r.pid) {
    if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  }
  return e;
}

// Waits for a file to appear, with a generous bound as the last guard.
bool appears(const fs::path& name) {
  const auto bound = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(name)) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::uint8_t> output_of(std::int64_t index) {
  return series_files::little_endian(series_files::image_of(index, ndets, nslices));
}

void expect_no_temporary(const folder& dir) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path))
    EXPECT_FALSE(e.path().filename().string().starts_with(".hnddc-")) << e.path();
}

class follow_program : public testing::TestWithParam<bool> {};

// A view written while the run follows is converted, and SIGTERM ends the
// run at a view's boundary with its summary and the line of where it goes
// on, by that signal.
TEST_P(follow_program, converts_each_view_written_and_ends_at_a_signal) {
  const bool no_events = GetParam();
  if (no_events && emulated)
    GTEST_SKIP() << "under qemu-user the interposer would be preloaded into the emulator";
  folder dir;
  write_view(dir, 0);
  const running r = start_program(
      {"hnddc", dir.prefix(), "-d", "8", "-z", "4", "-follow", "600", "-j", "2", "-mhd"}, no_events);
  ASSERT_TRUE(appears(dir.prefix() + "00000.hnddc"));
  write_view(dir, 1, false);
  ASSERT_TRUE(appears(dir.prefix() + "00001.hnddc"));
  kill(r.pid, SIGTERM);
  const ended e = wait_program(r);
  EXPECT_EQ(e.signal, SIGTERM);
  EXPECT_EQ(e.out, "\tTotal file 2\n\tLast file " + dir.prefix() + "00001.hnddc\n\tEnd of Program\n");
  EXPECT_EQ(e.err, "hnddc: views to " + dir.prefix() + "00001.hnd are in place; -st 2 goes on\n");
  EXPECT_EQ(read_bytes(dir.prefix() + "00000.hnddc"), output_of(0));
  EXPECT_EQ(read_bytes(dir.prefix() + "00001.hnddc"), output_of(1));
  EXPECT_TRUE(fs::exists(dir.path / "v.mhd"));
  expect_no_temporary(dir);
}

// A view written in two pieces is converted once whole, never from its
// first piece; a gap is told once given up; the quiet time ends the run.
TEST_P(follow_program, a_view_written_in_pieces_waits_for_the_rest) {
  const bool no_events = GetParam();
  if (no_events && emulated)
    GTEST_SKIP() << "under qemu-user the interposer would be preloaded into the emulator";
  folder dir;
  write_view(dir, 0);
  const fs::path second = file_name(dir.prefix(), 2);
  const std::vector<std::uint8_t> bytes = file_bytes({.index = 2}, ndets, nslices);
  const running r = start_program({"hnddc", dir.prefix(), "-d", "8", "-z", "4", "-follow", "2"}, no_events);
  ASSERT_TRUE(appears(dir.prefix() + "00000.hnddc"));
  write_bytes(second, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1030));
  write_bytes(second, bytes);
  const ended e = wait_program(r);
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out, "\tTotal file 2\n\tLast file " + dir.prefix() + "00002.hnddc\n\tEnd of Program\n");
  EXPECT_EQ(e.err, "hnddc: " + dir.prefix() +
                       "00002.hnd follows 1 missing index, 1; no output stands for it\nhnddc: no view came "
                       "for 2 s after " +
                       dir.prefix() + "00002.hnd\nhnddc: the scan bridged 1 gap, 1 missing index\n");
  EXPECT_EQ(read_bytes(dir.prefix() + "00002.hnddc"), output_of(2));
  expect_no_temporary(dir);
}

INSTANTIATE_TEST_SUITE_P(ways, follow_program, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                           return i.param ? "polling_alone" : "with_events";
                         });

// SIGINT ends a followed run as SIGTERM does: the line says where it goes
// on, and it ends by that signal.
TEST(follow_signal, a_run_ends_at_the_view_boundary_by_its_signal) {
  folder dir;
  for (std::int64_t i = 0; i < 3; ++i) write_view(dir, i);
  const running r = start_program({"hnddc", dir.prefix(), "-d", "8", "-z", "4", "-follow", "600"}, false);
  ASSERT_TRUE(appears(dir.prefix() + "00002.hnddc"));
  kill(r.pid, SIGINT);
  const ended e = wait_program(r);
  EXPECT_EQ(e.signal, SIGINT);
  EXPECT_EQ(e.err, "hnddc: views to " + dir.prefix() + "00002.hnd are in place; -st 3 goes on\n");
}

TEST(follow_settings, seconds_outside_the_range_are_refused) {
  for (const char* seconds : {"0", "86401", "-3"}) {
    folder dir;
    const ended e = wait_program(start_program({"hnddc", dir.prefix(), "-follow", seconds}, false));
    EXPECT_EQ(e.out,
              std::string("Setting follow (-follow) is ") + seconds + "; it must be from 1 to 86400\n");
    EXPECT_EQ(e.status, 1);
  }
}

}  // namespace
