// The hnddc program end to end: each row lays down a series in a fresh folder,
// runs the real program there and checks its standard output byte for byte, its
// status and every file the folder holds afterwards.
#include "hnd.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a file of the series holds.
enum class content {
  good,          // 1024-byte header, then the stream of the file's own image
  truncated,     // the stream without its last byte: data ends at the last pixel
  invalid_code,  // the code of pixel W + 2 made 3
  too_small,     // one byte short of ndets * nslices + 1024
  exact_size,    // exactly ndets * nslices + 1024 bytes: a zero header, then ones
};

struct series_file {
  std::int64_t index;
  content kind = content::good;
};

struct run_case {
  const char* name;
  std::vector<std::string> argv;  // argv[0] first; "{dir}" stands for the case folder
  std::vector<series_file> files;
  std::string out;                       // standard output, "{dir}" as in argv
  std::vector<std::int64_t> converted{};  // indices whose output must hold their image
  std::string prefix = "proj";            // of the files, relative to the case folder
  std::int32_t ndets = 4;                 // dimensions the files are encoded with
  std::int32_t nslices = 3;
  std::string stale_output{};  // a file already there, to be replaced by the output
  std::string blocking_dir{};  // a folder where an output should go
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
    const std::uint32_t hash = static_cast<std::uint32_t>(p + 1) * 2654435761u ^
                               static_cast<std::uint32_t>(index + 11) * 40503u;
    pixels[p] = hash >> (p % 3 == 0 ? 26 : p % 3 == 1 ? 17 : 1);
  }
  return pixels;
}

std::vector<std::uint8_t> file_bytes(const series_file& f, std::int32_t ndets, std::int32_t nslices) {
  const auto pixels = static_cast<std::size_t>(ndets) * nslices;
  if (f.kind == content::too_small) return std::vector<std::uint8_t>(1024 + pixels - 1);
  if (f.kind == content::exact_size) {
    std::vector<std::uint8_t> bytes(1024 + pixels, 0xFF);
    std::fill_n(bytes.begin(), 1024, 0);
    return bytes;
  }
  // A header of ones: read as a stream, its first code would be 3.
  std::vector<std::uint8_t> bytes(1024, 0xFF);
  std::vector<std::uint8_t> stream = compress_hnd(image_of(f.index, ndets, nslices).data(), ndets, nslices);
  if (f.kind == content::truncated) stream.pop_back();
  if (f.kind == content::invalid_code) stream[0] |= 3 << 2;
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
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
};

std::string drain(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Runs the program in `dir` with the given argument vector, argv[0] included.
run_result run_program(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The names table lives until the process ends, as meant; in a sanitizer
  // build the leak report would take the place of the output and the status.
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string sanitizer = given == nullptr ? "detect_leaks=0" : std::string(given) + ":detect_leaks=0";
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {-1, "", "pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (const int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
    if (chdir(dir.c_str()) == 0) execv(HNDDC_PATH, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // Error text stays far below a pipe's capacity, so reading one after the other cannot block.
  run_result result{-1, drain(out[0]), drain(err[0])};
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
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

// Good files at indices 0 and 2 around one of the given kind at 1.
std::vector<series_file> bad_second(content kind) { return {{0}, {1, kind}, {2}}; }

const std::vector<run_case> cases = {
    {"help_question_mark", {"hnddc", "?"}, {}, help_text},
    {"help_as_invoked", {"./bin/hnddc", "?"}, {},
     "\nCone Beam CT Decompress the HND format file\n"
     "Usage: ./bin/hnddc proj -p pxls[256] -d dets[1024] -st IMGOFF[0] -s steps[1000] -z slice[768] "
     "-fov [400.0mm]\nexample: ./bin/hnddc proj -s 450.\n\n"},
    {"help_short", {"hnddc", "-h"}, {}, help_text},
    {"help_long", {"hnddc", "--help"}, {}, help_text},
    {"help_ignores_what_follows", {"hnddc", "?", "-s", "1"}, {}, help_text},

    {"no_argument_nothing_found", {"hnddc"}, {}, summary(0, "G:\\Kestrovandel\\Proj_00100.hnd")},
    {"no_argument_converts_built_in_series", {"hnddc"}, {{0}},
     summary(1, "G:\\Kestrovandel\\Proj_00000.hnddc"), {0}, "G:\\Kestrovandel\\Proj_", 1024, 768},
    {"prefix_alone_nothing_found", {"hnddc", "{dir}/proj"}, {}, summary(0, "{dir}/proj00100.hnd")},
    {"start_index_moves_last_candidate", {"hnddc", "{dir}/proj", "-st", "5"}, {},
     summary(0, "{dir}/proj00105.hnd")},

    {"series_converted", {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"}, {{0}, {1}, {2}},
     summary(3, "{dir}/proj00002.hnddc"), {0, 1, 2}},
    {"relative_prefix", {"hnddc", "proj", "-d", "4", "-z", "3"}, {{0}, {1}}, summary(2, "proj00001.hnddc"),
     {0, 1}},
    {"views_limit", {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-s", "2"}, {{0}, {1}, {2}},
     summary(2, "{dir}/proj00001.hnddc"), {0, 1}},
    {"start_index", {"hnddc", "{dir}/proj", "-st", "1", "-d", "4", "-z", "3"}, {{0}, {1}, {2}},
     summary(2, "{dir}/proj00002.hnddc"), {1, 2}},
    {"dims_in_any_order", {"hnddc", "{dir}/proj", "-z", "2", "-d", "5"}, {{0}, {1}},
     summary(2, "{dir}/proj00001.hnddc"), {0, 1}, "proj", 5, 2},
    {"one_column", {"hnddc", "{dir}/proj", "-d", "1", "-z", "6"}, {{0}}, summary(1, "{dir}/proj00000.hnddc"),
     {0}, "proj", 1, 6},
    {"ext_takes_option_name_then_option_read",
     {"hnddc", "{dir}/proj", "-d", "4", "-z", "3", "-ext", "-s", "12"},
     {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}},
     summary(12, "{dir}/proj00011.hnddc"), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"unknown_words_ignored",
     {"hnddc", "{dir}/proj", "stray", "-d", "4", "-S", "1", "--s", "1", "-z", "3", "-hscan", "-p", "9", "-fov",
      "1.5", "-pz", "2"},
     {{0}, {1}}, summary(2, "{dir}/proj00001.hnddc"), {0, 1}},
    {"unreadable_value_keeps_setting", {"hnddc", "{dir}/proj", "-s", "1", "-d", "4", "-z", "3", "-s", "x"},
     {{0}, {1}}, summary(1, "{dir}/proj00000.hnddc"), {0}},
    {"last_option_without_value_keeps_setting", {"hnddc", "{dir}/proj", "-s", "1", "-d", "4", "-z", "3", "-s"},
     {{0}, {1}}, summary(1, "{dir}/proj00000.hnddc"), {0}},

    {"gap_of_100_bridged", {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"}, {{0}, {1}, {2}, {103}},
     summary(4, "{dir}/proj00103.hnddc"), {0, 1, 2, 103}},
    {"gap_of_101_ends_scan", {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"}, {{0}, {1}, {2}, {104}},
     summary(3, "{dir}/proj00002.hnddc"), {0, 1, 2}},
    {"gap_of_100_before_first", {"hnddc", "{dir}/proj", "-st", "3", "-d", "4", "-z", "3"}, {{103}},
     summary(1, "{dir}/proj00103.hnddc"), {103}},
    {"six_digit_index", {"hnddc", "{dir}/proj", "-st", "99999", "-d", "4", "-z", "3"}, {{99999}, {100000}},
     summary(2, "{dir}/proj100000.hnddc"), {99999, 100000}},
    {"negative_index", {"hnddc", "{dir}/proj", "-st", "-3", "-d", "4", "-z", "3"}, {{-3}, {-2}, {0}},
     summary(3, "{dir}/proj00000.hnddc"), {-3, -2, 0}},
    {"long_names", {"hnddc", "{dir}/" + long_prefix, "-d", "4", "-z", "3"}, {{0}, {1}},
     summary(2, "{dir}/" + long_prefix + "00001.hnddc"), {0, 1}, long_prefix},

    {"too_small_stops_run", {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"}, bad_second(content::too_small),
     "File: {dir}/proj00001.hnd has filesize 1035 too small for 4 ndets and 3 nslices\n", {0}},
    {"too_small_for_default_dims", {"hnddc", "{dir}/proj"}, {{0, content::too_small}},
     "File: {dir}/proj00000.hnd has filesize 1035 too small for 1024 ndets and 768 nslices\n"},
    // The same size reads the file from its first byte, the zero header: all
    // codes 0, and ndets * nslices bytes are always too few for a whole stream.
    {"same_size_short_of_stored_pixels", {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"},
     bad_second(content::exact_size),
     "File: {dir}/proj00001.hnd has same size as specified by 4 ndets and 3 nslices\n"
     "File: {dir}/proj00001.hnd has data ending at pixel 2\n",
     {0}},
    {"same_size_short_of_differences", {"hnddc", "{dir}/proj", "-d", "8", "-z", "8"},
     bad_second(content::exact_size),
     "File: {dir}/proj00001.hnd has same size as specified by 8 ndets and 8 nslices\n"
     "File: {dir}/proj00001.hnd has data ending at pixel 23\n",
     {0}, "proj", 8, 8},
    {"invalid_code_stops_run", {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"}, bad_second(content::invalid_code),
     "File: {dir}/proj00001.hnd has an invalid code at pixel 6\n", {0}},
    {"truncated_stream_stops_run", {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"}, bad_second(content::truncated),
     "File: {dir}/proj00001.hnd has data ending at pixel 11\n", {0}},

    {"existing_output_replaced", {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"}, {{0}},
     summary(1, "{dir}/proj00000.hnddc"), {0}, "proj", 4, 3, "proj00000.hnddc"},
    {"output_blocked_by_folder", {"hnddc", "{dir}/proj", "-d", "4", "-z", "3"}, {{0}, {1}, {2}},
     "File: {dir}/proj00001.hnddc cannot be written: Is a directory\n", {0}, "proj", 4, 3, "", "proj00001.hnddc"},

    {"no_views", {"hnddc", "{dir}/proj", "-s", "0", "-d", "4", "-z", "3"}, {{0}},
     "Setting nviews (-s) is 0; it must be 1 or more\n"},
    {"negative_views", {"hnddc", "{dir}/proj", "-s", "-5", "-d", "4", "-z", "3"}, {{0}},
     "Setting nviews (-s) is -5; it must be 1 or more\n"},
    {"no_columns", {"hnddc", "{dir}/proj", "-d", "0", "-z", "3"}, {{0}},
     "Setting ndets (-d) is 0; it must be 1 or more\n"},
    {"one_row", {"hnddc", "{dir}/proj", "-d", "4", "-z", "1"}, {{0}},
     "Setting nslices (-z) is 1; it must be 2 or more\n"},
    {"image_too_large", {"hnddc", "{dir}/proj", "-d", "2147483647", "-z", "2147483647"}, {{0}},
     "Settings ndets 2147483647 and nslices 2147483647 make an image too large to address\n"},
};

class hnddc_run : public testing::TestWithParam<run_case> {};

TEST_P(hnddc_run, output_status_and_files) {
  const run_case& c = GetParam();
  std::string pattern = (fs::temp_directory_path() / "hnddc_test.XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;

  std::set<std::string> expected_names;
  for (const series_file& f : c.files) {
    const std::string name = file_name(c.prefix, f.index);
    write_file(dir / name, file_bytes(f, c.ndets, c.nslices));
    add_with_parents(expected_names, name);
  }
  if (!c.stale_output.empty()) {
    write_file(dir / c.stale_output, std::vector<std::uint8_t>(100, 'x'));
    expected_names.insert(c.stale_output);
  }
  if (!c.blocking_dir.empty()) {
    fs::create_directory(dir / c.blocking_dir);
    expected_names.insert(c.blocking_dir);
  }

  std::vector<std::string> args;
  for (const std::string& a : c.argv) args.push_back(substitute(a, dir.string()));
  const run_result result = run_program(dir, args);

  EXPECT_EQ(result.out, substitute(c.out, dir.string()));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);  // every end of the program, a complete run included
  for (const std::int64_t index : c.converted) {
    const std::string name = file_name(c.prefix, index) + "dc";
    EXPECT_EQ(read_file(dir / name), little_endian(image_of(index, c.ndets, c.nslices))) << name;
    expected_names.insert(name);
  }
  // Nothing else: no output for a file not converted and no temporary left.
  EXPECT_EQ(listing(dir), expected_names);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(table, hnddc_run, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<run_case>& row) { return row.param.name; });

}  // namespace
