// The hnddc program end to end: each row lays down a series in a fresh folder,
// runs the real program there and checks its standard output byte for byte, its
// status and every file the folder holds afterwards.
//
// The fault rows break one file of a series, or the run around it: cut streams,
// invalid codes, a file removed after the scan, a filesystem out of room, a file
// size limit, a signal. Each must end with its one line, keep every output
// finished before it exactly as a clean run writes it, and leave no partial or
// temporary file behind.
#include "hnd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a file of the series holds.
enum class content {
  good,          // 1024-byte header, then the stream of the file's own image
  cut,           // the first `at` bytes of the good file
  invalid_code,  // the good file with the code of pixel `at` made 3
  exact_size,    // exactly ndets * nslices + 1024 bytes: a zero header, then ones
  vanishing,     // the good file, removed once the scan has passed the first gate
  gate,          // a named pipe: the scan's opening of it waits until the test lets it through,
                 // and the test then removes it
  hole,          // `at` bytes that are all a hole: too many to be held in memory
};

struct series_file {
  std::int64_t index;
  content kind = content::good;
  std::int64_t at = 0;
};

// What is done to the run from outside.
enum class staging {
  none,
  file_size_limit,  // no file the program writes may grow beyond half an output
  last_inode,       // the folder is a filesystem of its own with room for one more file
  little_space,     // the folder is a filesystem of its own with room for one and a half outputs
};

struct run_case {
  const char* name;
  std::vector<std::string> argv;  // argv[0] first; "{dir}" stands for the case folder
  std::vector<series_file> files;
  std::string out;                        // standard output, "{dir}" as in argv
  std::vector<std::int64_t> converted{};  // indices whose output must hold their image
  std::string prefix = "proj";            // of the files, relative to the case folder
  std::int32_t ndets = 4;                 // dimensions the files are encoded with
  std::int32_t nslices = 3;
  std::string stale_output{};  // a file already there, replaced only by a converted output
  std::string blocking_dir{};  // a folder where an output should go
  staging stage = staging::none;
  int signal = 0;     // sent while a temporary output is there; the run must end by it
  std::string err{};  // standard error
};

void PrintTo(const run_case& c, std::ostream* os) { *os << c.name; }

std::string substitute(std::string text, const std::string& dir) {
  for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size()))
    text.replace(at, 5, dir);
  return text;
}

std::string file_name(const std::string& prefix, std::int64_t index) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%5.5lld", static_cast<long long>(index));
  return prefix + digits + ".hnd";
}

// A different image for every index, with differences of all three widths.
std::vector<std::uint32_t> image_of(std::int64_t index, std::int32_t ndets, std::int32_t nslices) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(ndets) * nslices);
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    const std::uint32_t hash =
        static_cast<std::uint32_t>(p + 1) * 2654435761u ^ static_cast<std::uint32_t>(index + 11) * 40503u;
    pixels[p] = hash >> (p % 3 == 0 ? 26 : p % 3 == 1 ? 17 : 1);
  }
  return pixels;
}

std::vector<std::uint8_t> file_bytes(const series_file& f, std::int32_t ndets, std::int32_t nslices) {
  if (f.kind == content::exact_size) {
    std::vector<std::uint8_t> bytes(1024 + static_cast<std::size_t>(ndets) * nslices, 0xFF);
    std::fill_n(bytes.begin(), 1024, 0);
    return bytes;
  }
  // A header of ones: read as a stream, its first code would be 3.
  std::vector<std::uint8_t> bytes(1024, 0xFF);
  std::vector<std::uint8_t> stream = compress_hnd(image_of(f.index, ndets, nslices).data(), ndets, nslices);
  if (f.kind == content::invalid_code) {
    const std::int64_t k = f.at - ndets - 1;
    stream[static_cast<std::size_t>(k / 4)] |= static_cast<std::uint8_t>(3 << 2 * (k % 4));
  }
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  if (f.kind == content::cut) bytes.resize(static_cast<std::size_t>(f.at));
  return bytes;
}

// Where the bytes of each pixel begin in the good file of an index, header
// included, from the layout alone: the code table, the first row and pixel W
// at four bytes each, then every difference as wide as its code says. The
// entry after the last pixel is where the file ends.
std::vector<std::int64_t> pixel_starts(std::int64_t index, std::int32_t ndets, std::int32_t nslices) {
  const std::vector<std::uint8_t> stream =
      compress_hnd(image_of(index, ndets, nslices).data(), ndets, nslices);
  const std::int64_t width = ndets;
  const std::int64_t pixels = width * nslices;
  const auto table =
      static_cast<std::int64_t>(std::floor(static_cast<double>((nslices - 1) * width) / 4 + 0.5));
  std::vector<std::int64_t> starts(static_cast<std::size_t>(pixels + 1));
  for (std::int64_t p = 0; p <= width + 1; ++p) starts[p] = 1024 + table + 4 * p;
  for (std::int64_t p = width + 1; p < pixels; ++p) {
    const std::int64_t k = p - width - 1;
    starts[p + 1] = starts[p] + (1 << (stream[static_cast<std::size_t>(k / 4)] >> 2 * (k % 4) & 3));
  }
  return starts;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> little_endian(const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t v : pixels)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
  return bytes;
}

struct run_result {
  int status;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  int signal = 0;  // the signal that ended the program, if one did
};

std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Runs the program in `dir` with the given argument vector, argv[0] included,
// under a file size limit, while `meanwhile` acts on it from outside.
run_result run_program(const fs::path& dir, const std::vector<std::string>& args,
                       rlim_t file_size_limit = RLIM_INFINITY,
                       const std::function<void(pid_t)>& meanwhile = {}) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {-1, "", "pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // Under the address sanitizer too, a block the system cannot give is a
    // refusal the program sees, not a report of the sanitizer's own.
    const char* given = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (given == nullptr ? std::string() : std::string(given) + ":")
               .append("allocator_may_return_null=1")
               .c_str(),
           1);
    for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    // No core file of a signal's end in the folder, and every signal let through.
    const rlimit no_core{0, 0};
    const rlimit file_size{file_size_limit, file_size_limit};
    sigset_t none;
    sigemptyset(&none);
    if (setrlimit(RLIMIT_CORE, &no_core) == 0 &&
        (file_size_limit == RLIM_INFINITY || setrlimit(RLIMIT_FSIZE, &file_size) == 0) &&
        sigprocmask(SIG_SETMASK, &none, nullptr) == 0 && chdir(dir.c_str()) == 0)
      execv(HNDDC_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (meanwhile) meanwhile(child);
  // Error text stays far below a pipe's capacity, so reading one after the other cannot block.
  run_result result{-1, drain(out[0]), drain(err[0])};
  int status = 0;
  if (waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  return result;
}

// Lets the scan through a gate: opening the pipe's writing end ends the scan's
// wait in opening it. Waits up to ten seconds for the scan to get there. The
// gate is then removed, so that a conversion that went on that far would stop
// at it rather than wait for ever.
bool pass_gate(const fs::path& gate) {
  for (int waited = 0; waited < 10000; ++waited) {
    const int fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return unlink(gate.c_str()) == 0;
    }
    if (errno != ENXIO) return false;
    usleep(1000);
  }
  return false;
}

// Sends the signal while a temporary output is there. At each one that appears
// in the watched folder the program is stopped, and if the temporary is still
// there the signal is made pending before it goes on, so that it cannot rename
// the temporary first. Waits up to ten seconds for each temporary.
bool interrupt_while_pending(int watch, const fs::path& dir, pid_t child, int signal) {
  alignas(inotify_event) char events[4096];
  for (pollfd ready{watch, POLLIN, 0}; poll(&ready, 1, 10000) == 1;) {
    const ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0 || !std::string_view(event->name).starts_with(".hnddc-")) continue;
      // Left waitable, so that the end of the program is still reported to run_program.
      siginfo_t state{};
      if (kill(child, SIGSTOP) != 0 ||
          waitid(P_PID, static_cast<id_t>(child), &state, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
          state.si_code != CLD_STOPPED)
        return false;
      const bool pending = fs::exists(dir / event->name);
      if (pending) kill(child, signal);
      kill(child, SIGCONT);
      if (pending) return true;
    }
  }
  return false;
}

bool write_text(const char* path, const std::string& text) {
  std::ofstream out(path);
  return static_cast<bool>(out << text << std::flush);
}

// A mount namespace of this process and its children alone; without the right
// to make one, inside a user namespace of its own where this user is root.
bool own_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + uid + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + gid + " 1"))
      return false;
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Makes the folder a filesystem of its own, seen by this process and its
// children alone; false where the machine does not allow it.
bool mount_own_filesystem(const fs::path& dir) {
  static const bool own_namespace = own_mount_namespace();
  return own_namespace && mount("hnddc_test", dir.c_str(), "tmpfs", 0, "mode=0700") == 0;
}

// Leaves room on the folder's own filesystem for `bytes` more bytes and
// `files` more files than it holds now.
bool limit_room(const fs::path& dir, std::uint64_t bytes, std::uint64_t files) {
  struct statvfs now {};
  if (statvfs(dir.c_str(), &now) != 0) return false;
  const std::string options = "size=" + std::to_string((now.f_blocks - now.f_bfree) * now.f_frsize + bytes) +
                              ",nr_inodes=" + std::to_string(now.f_files - now.f_ffree + files);
  return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT, options.c_str()) == 0;
}

// Every entry below dir, as paths relative to it.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    names.insert(fs::relative(entry.path(), dir).string());
  return names;
}

void add_with_parents(std::set<std::string>& names, const fs::path& path) {
  for (fs::path p = path; !p.empty(); p = p.parent_path()) names.insert(p.string());
}

std::string summary(int total, const std::string& last) {
  return "\tTotal file " + std::to_string(total) + "\n\tLast file " + last + "\n\tEnd of Program\n";
}

const std::string help_text =
    "\nCone Beam CT Decompress the HND format file\n"
    "Usage: hnddc proj -p pxls[256] -d dets[1024] -st IMGOFF[0] -s steps[1000] -z slice[768] -fov [400.0mm]\n"
    "example: hnddc proj -s 450.\n\n";

const std::string long_prefix = std::string(100, 'd') + "/" + std::string(100, 'e') + "/proj";

// Good files at indices 0 and 2 around a bad one at 1.
std::vector<series_file> bad_second(series_file bad) { return {{0}, bad, {2}}; }

// The fault rows break the second of three files of 16 x 4 pixels, wide enough
// for the decoder's vector paths; the problem's line is all the output, the
// first file is converted and the third is not.
constexpr std::int32_t fault_ndets = 16;
constexpr std::int32_t fault_nslices = 4;
constexpr std::int64_t fault_pixels = std::int64_t{fault_ndets} * fault_nslices;
const std::vector<std::string> fault_argv = {
    "hnddc", "{dir}/proj", "-d", std::to_string(fault_ndets), "-z", std::to_string(fault_nslices)};
const std::vector<std::int64_t> fault_starts = pixel_starts(1, fault_ndets, fault_nslices);

run_case second_fails(const char* name, series_file bad, const std::string& problem) {
  return {name, fault_argv, bad_second(bad), "File: {dir}/proj00001.hnd " + problem + "\n",
          {0},  "proj",     fault_ndets,     fault_nslices};
}

run_case cut_second(const char* name, std::int64_t bytes, const std::string& problem) {
  return second_fails(name, {1, content::cut, bytes}, problem);
}
run_case invalid_code_at(const char* name, std::int64_t pixel) {
  return second_fails(name, {1, content::invalid_code, pixel},
                      "has an invalid code at pixel " + std::to_string(pixel));
}

// Where the second file is cut: before a pixel's bytes, or in their middle
// (before them too when it has only one).
std::int64_t before(std::int64_t pixel) { return fault_starts[static_cast<std::size_t>(pixel)]; }
std::int64_t inside(std::int64_t pixel) { return (before(pixel) + before(pixel + 1)) / 2; }

std::string too_small(std::int64_t size) {
  return "has filesize " + std::to_string(size) + " too small for " + std::to_string(fault_ndets) +
         " ndets and " + std::to_string(fault_nslices) + " nslices";
}
std::string ends_at(std::int64_t pixel) { return "has data ending at pixel " + std::to_string(pixel); }

// Ended by a signal while an output is pending. Where it falls is known only
// afterwards: the files before it must be converted, the rest not. Outputs of
// 16 MiB take long enough to write that it falls in the first nearly always.
run_case interrupted(const char* name, int signal) {
  return {.name = name,
          .argv = {"hnddc", "{dir}/proj", "-d", "2048", "-z", "2048"},
          .files = {{0}, {1}, {2}},
          .out = "",
          .ndets = 2048,
          .nslices = 2048,
          .signal = signal};
}

const std::vector<run_case> cases = {
    {"help_question_mark", {"hnddc", "?"}, {}, help_text},
    {"help_as_invoked",
     {"./bin/hnddc", "?"},
     {},
     "\nCone Beam CT Decompress the HND format file\n"
     "Usage: ./bin/hnddc proj -p pxls[256] -d dets[1024] -st IMGOFF[0] -s steps[1000] -z slice[768] "
     "-fov [400.0mm]\nexample: ./bin/hnddc proj -s 450.\n\n"},
    {"help_short", {"hnddc", "-h"}, {}, help_text},
    {"help_long", {"hnddc", "--help"}, {}, help_text},
    {"help_ignores_what_follows", {"hnddc", "?", "-s", "1"}, {}, help_text},

    {"no_argument_nothing_found", {"hnddc"}, {}, summary(0, "G:\\Kestrovandel\\Proj_00100.hnd")},
    {"no_argument_converts_built_in_series",
     {"hnddc"},
     {{0}},
     summary(1, "G:\\Kestrovandel\\Proj_00000.hnddc"),
     {0},
     "G:\\Kestrovandel\\Proj_",
     1024,
     768},
    {"prefix_alone_nothing_found", {"hnddc", "{dir}/proj"}, {}, summary(0, "{dir}/proj00100.hnd")},
    {"start_index_moves_last_candidate",
     {"hnddc", "{dir}/proj", "-st", "5"},
     {},
     summary(0, "{dir}/proj00105.hnd")},

    {"series_converted",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     {{0}, {1}, {2}},
     summary(3, "{dir}/proj00002.hnddc"),
     {0, 1, 2}},
    {"relative_prefix",
     {"hnddc", "proj", "-d", "4", "-z", "3"},
     {{0}, {1}},
     summary(2, "proj00001.hnddc"),
     {0, 1}},
    {"views_limit",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-s", "2"},
     {{0}, {1}, {2}},
     summary(2, "{dir}/proj00001.hnddc"),
     {0, 1}},
    {"start_index",
     {"hnddc", "{dir}/proj", "-st", "1", "-d", "4", "-z", "3"},
     {{0}, {1}, {2}},
     summary(2, "{dir}/proj00002.hnddc"),
     {1, 2}},
    {"dims_in_any_order",
     {"hnddc", "{dir}/proj", "-z", "2", "-d", "5"},
     {{0}, {1}},
     summary(2, "{dir}/proj00001.hnddc"),
     {0, 1},
     "proj",
     5,
     2},
    {"one_column",
     {"hnddc", "{dir}/proj", "-d", "1", "-z", "6"},
     {{0}},
     summary(1, "{dir}/proj00000.hnddc"),
     {0},
     "proj",
     1,
     6},
    {"ext_takes_option_name_then_option_read",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-ext", "-s", "12"},
     {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}},
     summary(12, "{dir}/proj00011.hnddc"),
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"unknown_words_ignored",
     {"hnddc", "{dir}/proj", "stray", "-d", "4", "-S", "1", "--s", "1", "-z", "3", "-hscan", "-p", "9",
      "-fov", "1.5", "-pz", "2"},
     {{0}, {1}},
     summary(2, "{dir}/proj00001.hnddc"),
     {0, 1}},
    {"unreadable_value_keeps_setting",
     {"hnddc", "{dir}/proj", "-s", "1", "-d", "4", "-z", "3", "-s", "x"},
     {{0}, {1}},
     summary(1, "{dir}/proj00000.hnddc"),
     {0}},
    {"last_option_without_value_keeps_setting",
     {"hnddc", "{dir}/proj", "-s", "1", "-d", "4", "-z", "3", "-s"},
     {{0}, {1}},
     summary(1, "{dir}/proj00000.hnddc"),
     {0}},

    {"gap_of_100_bridged",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     {{0}, {1}, {2}, {103}},
     summary(4, "{dir}/proj00103.hnddc"),
     {0, 1, 2, 103}},
    {"gap_of_101_ends_scan",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     {{0}, {1}, {2}, {104}},
     summary(3, "{dir}/proj00002.hnddc"),
     {0, 1, 2}},
    {"gap_of_100_before_first",
     {"hnddc", "{dir}/proj", "-st", "3", "-d", "4", "-z", "3"},
     {{103}},
     summary(1, "{dir}/proj00103.hnddc"),
     {103}},
    {"six_digit_index",
     {"hnddc", "{dir}/proj", "-st", "99999", "-d", "4", "-z", "3"},
     {{99999}, {100000}},
     summary(2, "{dir}/proj100000.hnddc"),
     {99999, 100000}},
    {"negative_index",
     {"hnddc", "{dir}/proj", "-st", "-3", "-d", "4", "-z", "3"},
     {{-3}, {-2}, {0}},
     summary(3, "{dir}/proj00000.hnddc"),
     {-3, -2, 0}},
    {"long_names",
     {"hnddc", "{dir}/" + long_prefix, "-d", "4", "-z", "3"},
     {{0}, {1}},
     summary(2, "{dir}/" + long_prefix + "00001.hnddc"),
     {0, 1},
     long_prefix},

    {"too_small_stops_run",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     bad_second({1, content::cut, 1035}),
     "File: {dir}/proj00001.hnd has filesize 1035 too small for 4 ndets and 3 nslices\n",
     {0}},
    {"too_small_for_default_dims",
     {"hnddc", "{dir}/proj"},
     {{0, content::cut, 1035}},
     "File: {dir}/proj00000.hnd has filesize 1035 too small for 1024 ndets and 768 nslices\n"},
    // The same size reads the file from its first byte, the zero header: all
    // codes 0, and ndets * nslices bytes are always too few for a whole stream.
    {"same_size_short_of_stored_pixels",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     bad_second({1, content::exact_size}),
     "File: {dir}/proj00001.hnd has same size as specified by 4 ndets and 3 nslices\n"
     "File: {dir}/proj00001.hnd has data ending at pixel 2\n",
     {0}},
    {"same_size_short_of_differences",
     {"hnddc", "{dir}/proj", "-d", "8", "-z", "8"},
     bad_second({1, content::exact_size}),
     "File: {dir}/proj00001.hnd has same size as specified by 8 ndets and 8 nslices\n"
     "File: {dir}/proj00001.hnd has data ending at pixel 23\n",
     {0},
     "proj",
     8,
     8},
    {"invalid_code_stops_run",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     bad_second({1, content::invalid_code, 6}),
     "File: {dir}/proj00001.hnd has an invalid code at pixel 6\n",
     {0}},
    {"truncated_stream_stops_run",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     bad_second({1, content::cut, pixel_starts(1, 4, 3).back() - 1}),
     "File: {dir}/proj00001.hnd has data ending at pixel 11\n",
     {0}},

    // The stream cut in each section and at the boundaries between them. A file
    // below ndets * nslices + 1024 bytes is too small before its stream is
    // looked at, which takes in every cut inside the code table; the first row
    // is cut in its last pixel to stay above.
    cut_second("empty_file", 0, too_small(0)),
    cut_second("header_only", 1024, too_small(1024)),
    cut_second("cut_inside_code_table", (1024 + before(0)) / 2, too_small((1024 + before(0)) / 2)),
    cut_second("cut_inside_first_row", inside(fault_ndets - 1), ends_at(fault_ndets - 1)),
    cut_second("cut_after_first_row", before(fault_ndets), ends_at(fault_ndets)),
    cut_second("cut_inside_pixel_w", inside(fault_ndets), ends_at(fault_ndets)),
    cut_second("cut_after_pixel_w", before(fault_ndets + 1), ends_at(fault_ndets + 1)),
    cut_second("cut_inside_differences", inside(fault_pixels / 2), ends_at(fault_pixels / 2)),
    cut_second("cut_one_byte_short", before(fault_pixels) - 1, ends_at(fault_pixels - 1)),
    invalid_code_at("invalid_code_first", fault_ndets + 1),
    invalid_code_at("invalid_code_middle", fault_pixels / 2),
    invalid_code_at("invalid_code_last", fault_pixels - 1),

    // The scan waits at the first gate once past the second file, which is then
    // removed; the second gate holds the scan, and so the conversion, back until
    // it is gone.
    {.name = "removed_after_scan",
     .argv = fault_argv,
     .files = {{0}, {1, content::vanishing}, {2}, {3, content::gate}, {4, content::gate}},
     .out = " Error in openning file : {dir}/proj00001.hnd\n",
     .converted = {0},
     .ndets = fault_ndets,
     .nslices = fault_nslices},
    {.name = "output_cannot_be_created",
     .argv = fault_argv,
     .files = bad_second({1}),
     .out = "File: {dir}/proj00001.hnddc cannot be created: No space left on device\n",
     .converted = {0},
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .stage = staging::last_inode},
    // Outputs of several pages, so that the second one stops part of the way in.
    {.name = "write_fails_midway_on_full_filesystem",
     .argv = {"hnddc", "{dir}/proj", "-d", "64", "-z", "64"},
     .files = bad_second({1}),
     .out = "File: {dir}/proj00001.hnddc cannot be written: No space left on device\n",
     .converted = {0},
     .ndets = 64,
     .nslices = 64,
     .stage = staging::little_space},
    // Every output has the same size, so the limit stops the first one; the
    // older output already there must stay as it was.
    {.name = "write_fails_midway_at_file_size_limit",
     .argv = fault_argv,
     .files = {{0}, {1}},
     .out = "File: {dir}/proj00000.hnddc cannot be written: File too large\n",
     .ndets = fault_ndets,
     .nslices = fault_nslices,
     .stale_output = "proj00000.hnddc",
     .stage = staging::file_size_limit},
    interrupted("interrupted_by_sigint", SIGINT),
    interrupted("interrupted_by_sigterm", SIGTERM),
    interrupted("interrupted_by_sighup", SIGHUP),
    interrupted("interrupted_by_sigquit", SIGQUIT),

    {"existing_output_replaced",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     {{0}},
     summary(1, "{dir}/proj00000.hnddc"),
     {0},
     "proj",
     4,
     3,
     "proj00000.hnddc"},
    {"output_blocked_by_folder",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     {{0}, {1}, {2}},
     "File: {dir}/proj00001.hnddc cannot be written: Is a directory\n",
     {0},
     "proj",
     4,
     3,
     "",
     "proj00001.hnddc"},

    {"no_views",
     {"hnddc", "{dir}/proj", "-s", "0", "-d", "4", "-z", "3"},
     {{0}},
     "Setting nviews (-s) is 0; it must be 1 or more\n"},
    {"negative_views",
     {"hnddc", "{dir}/proj", "-s", "-5", "-d", "4", "-z", "3"},
     {{0}},
     "Setting nviews (-s) is -5; it must be 1 or more\n"},
    {"no_columns",
     {"hnddc", "{dir}/proj", "-d", "0", "-z", "3"},
     {{0}},
     "Setting ndets (-d) is 0; it must be 1 or more\n"},
    {"one_row",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "1"},
     {{0}},
     "Setting nslices (-z) is 1; it must be 2 or more\n"},
    {"image_too_large",
     {"hnddc", "{dir}/proj", "-d", "2147483647", "-z", "2147483647"},
     {{0}},
     "Settings ndets 2147483647 and nslices 2147483647 make an image too large to address\n"},
    // A file too large for memory: the fatal error report, the output before it kept.
    {.name = "compressed_data_refused",
     .argv = {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     .files = {{0}, {1, content::hole, std::int64_t{1} << 41}, {2}},
     .out = "",
     .converted = {0},
     .err = "Calcora run-time error...\nallocation failure of compressed data buffer\n...now exiting to "
            "system...\n"},
};

// The address sanitizer announces each block it could not give before the
// program sees the refusal; that line is the sanitizer's, not the program's.
std::string without_sanitizer_warnings(const std::string& err) {
  std::string kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("WARNING: AddressSanitizer failed to allocate") != std::string::npos) continue;
    kept += line;
    if (!lines.eof()) kept += '\n';
  }
  return kept;
}

class hnddc_run : public testing::TestWithParam<run_case> {};

TEST_P(hnddc_run, output_status_and_files) {
  const run_case& c = GetParam();
  std::string pattern = (fs::temp_directory_path() / "hnddc_test.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const bool own_filesystem = c.stage == staging::last_inode || c.stage == staging::little_space;
  if (own_filesystem && !mount_own_filesystem(dir)) {
    fs::remove(dir);
    GTEST_SKIP() << "no filesystem of its own can be mounted here";
  }

  std::set<std::string> expected_names;
  std::vector<fs::path> gates;
  std::vector<fs::path> vanishing;
  for (const series_file& f : c.files) {
    const std::string name = file_name(c.prefix, f.index);
    if (f.kind == content::gate) {
      EXPECT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
      gates.push_back(dir / name);
    } else if (f.kind == content::hole) {
      std::ofstream(dir / name).close();
      fs::resize_file(dir / name, static_cast<std::uintmax_t>(f.at));
    } else {
      write_file(dir / name, file_bytes(f, c.ndets, c.nslices));
    }
    if (f.kind == content::vanishing) vanishing.push_back(dir / name);
    else if (f.kind != content::gate) add_with_parents(expected_names, name);
  }
  const std::vector<std::uint8_t> stale(100, 'x');
  if (!c.stale_output.empty()) {
    write_file(dir / c.stale_output, stale);
    expected_names.insert(c.stale_output);
  }
  if (!c.blocking_dir.empty()) {
    fs::create_directory(dir / c.blocking_dir);
    expected_names.insert(c.blocking_dir);
  }

  const auto output_bytes = static_cast<std::uint64_t>(c.ndets) * static_cast<std::uint64_t>(c.nslices) * 4;
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t output_pages = (output_bytes + page - 1) / page;
  // Room for one more file, or for one and a half outputs.
  if (own_filesystem) {
    const bool limited = c.stage == staging::last_inode
                             ? limit_room(dir, 16 * output_pages * page, 1)
                             : limit_room(dir, (output_pages + output_pages / 2) * page, 16);
    EXPECT_TRUE(limited);
  }
  const rlim_t file_size_limit = c.stage == staging::file_size_limit ? output_bytes / 2 : RLIM_INFINITY;

  std::function<void(pid_t)> meanwhile;
  const int watch = c.signal == 0 ? -1 : inotify_init1(IN_CLOEXEC);
  if (c.signal != 0) {
    EXPECT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    meanwhile = [&](pid_t child) {
      if (!interrupt_while_pending(watch, dir, child, c.signal)) {
        ADD_FAILURE() << "no pending output was met";
        kill(child, SIGKILL);
      }
    };
  }
  if (!gates.empty()) {
    meanwhile = [&](pid_t child) {
      for (std::size_t i = 0; i < gates.size(); ++i) {
        if (i == 1)
          for (const fs::path& v : vanishing) fs::remove(v);
        if (!pass_gate(gates[i])) {
          ADD_FAILURE() << "the scan never reached " << gates[i];
          kill(child, SIGKILL);
          return;
        }
      }
    };
  }

  std::vector<std::string> args;
  for (const std::string& a : c.argv) args.push_back(substitute(a, dir.string()));
  const run_result result = run_program(dir, args, file_size_limit, meanwhile);
  if (watch >= 0) close(watch);

  EXPECT_EQ(result.out, substitute(c.out, dir.string()));
  EXPECT_EQ(without_sanitizer_warnings(result.err), c.err);
  if (c.signal != 0) {
    EXPECT_EQ(result.signal, c.signal);
  } else {
    EXPECT_EQ(result.status, 1);  // every end of the program, a complete run included
  }
  // A signal falls in the first file whose output is not there.
  std::vector<std::int64_t> converted = c.converted;
  if (c.signal != 0) {
    for (const series_file& f : c.files) {
      if (!fs::exists(dir / (file_name(c.prefix, f.index) + "dc"))) break;
      converted.push_back(f.index);
    }
  }
  std::set<std::string> outputs;
  for (const std::int64_t index : converted) {
    const std::string name = file_name(c.prefix, index) + "dc";
    EXPECT_EQ(read_file(dir / name), little_endian(image_of(index, c.ndets, c.nslices))) << name;
    expected_names.insert(name);
    outputs.insert(name);
  }
  // An older output is replaced only by a complete one.
  if (!c.stale_output.empty() && !outputs.contains(c.stale_output)) {
    EXPECT_EQ(read_file(dir / c.stale_output), stale);
  }
  // Nothing else: no output for a file not converted and no temporary left.
  EXPECT_EQ(listing(dir), expected_names);
  if (own_filesystem) umount2(dir.c_str(), MNT_DETACH);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(table, hnddc_run, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<run_case>& row) { return row.param.name; });

}  // namespace
