#include "driver.h"

#include "arrays.h"
#include "files.h"
#include "hnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace {

// Consecutive indices that may be missing before the scan gives up.
constexpr std::int64_t miss_limit = 100;
// "%5.5d" of any 32-bit index is at most 11 characters (-2147483648).
constexpr std::size_t widest_index = 11;
constexpr std::string_view input_suffix = ".hnd";
constexpr std::string_view output_suffix = "dc";

// Sets an integer from "%d"-style text: leading blanks, a sign, digits. Text
// with no number leaves it unchanged; a number beyond 32 bits saturates.
void read_int(const char* text, std::int32_t& value) {
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (end != text)
    value = static_cast<std::int32_t>(std::clamp<long long>(parsed, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Sets a float from "%f"-style text; text with no number leaves it unchanged.
void read_float(const char* text, float& value) {
  char* end = nullptr;
  const float parsed = std::strtof(text, &end);
  if (end != text) value = parsed;
}

// Everything a conversion can meet that ends the run. The line a user sees for
// each is built in problem_line alone.
enum class problem_kind {
  open_failed,
  size_unknown,
  too_small,
  read_failed,
  short_read,
  invalid_code,
  truncated,
  create_failed,
  write_failed,
};

struct problem {
  problem_kind kind;
  const char* file;
  std::int64_t count = 0;  // a size, a byte count or a pixel, as the kind says
  std::int64_t expected = 0;
  int error = 0;  // errno of a failed system call
};

std::string format_line(const char* format, auto... values) {
  const int length = std::snprintf(nullptr, 0, format, values...);
  std::string line(static_cast<std::size_t>(length), '\0');
  std::snprintf(line.data(), line.size() + 1, format, values...);
  return line;
}

std::string problem_line(const problem& p, const run_settings& s) {
  const auto n = static_cast<long long>(p.count);
  switch (p.kind) {
    case problem_kind::open_failed:
      return format_line(" Error in openning file : %s\n", p.file);
    case problem_kind::size_unknown:
      return format_line("File: %s has a size that cannot be read: %s\n", p.file, std::strerror(p.error));
    case problem_kind::too_small:
      return format_line("File: %s has filesize %-lld too small for %-d ndets and %-d nslices\n", p.file, n,
                         s.ndets, s.nslices);
    case problem_kind::read_failed:
      return format_line("File: %s cannot be read: %s\n", p.file, std::strerror(p.error));
    case problem_kind::short_read:
      return format_line("File: %s ended after %lld of %lld bytes\n", p.file, n,
                         static_cast<long long>(p.expected));
    case problem_kind::invalid_code:
      return format_line("File: %s has an invalid code at pixel %lld\n", p.file, n);
    case problem_kind::truncated:
      return format_line("File: %s has data ending at pixel %lld\n", p.file, n);
    case problem_kind::create_failed:
      return format_line("File: %s cannot be created: %s\n", p.file, std::strerror(p.error));
    case problem_kind::write_failed:
      return format_line("File: %s cannot be written: %s\n", p.file, std::strerror(p.error));
  }
  return {};
}

// The progress line on standard error, kept only while it is a terminal.
struct progress {
  bool on_terminal = false;
  bool visible = false;
  std::int32_t found = 0;
  std::int32_t done = 0;
  std::int64_t bytes = 0;  // decoded bytes written so far
  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point shown{};
};

void erase_progress(progress& p) {
  if (!p.visible) return;
  std::fputs("\r\033[K", stderr);
  p.visible = false;
}

// Redraws the line after a file, at most ten times a second.
void show_progress(progress& p) {
  if (!p.on_terminal) return;
  const auto now = std::chrono::steady_clock::now();
  if (p.visible && now - p.shown < std::chrono::milliseconds(100)) return;
  const double seconds = std::chrono::duration<double>(now - p.start).count();
  const double rate = seconds > 0 ? static_cast<double>(p.bytes) / 1e6 / seconds : 0;
  const long long left = std::llround(seconds / p.done * (p.found - p.done));
  std::fprintf(stderr, "\rhnddc: %d of %d files, %.1f MB/s, %lld:%02lld left\033[K", p.done, p.found, rate,
               left / 60, left % 60);
  p.visible = true;
  p.shown = now;
}

// A line on standard output, with the progress line out of its way.
void say(progress& p, const std::string& line) {
  erase_progress(p);
  std::fputs(line.c_str(), stdout);
}

// The problem a failed write of `name` is.
problem write_problem(const write_result& w, const char* name) {
  return {w.stage == write_stage::create ? problem_kind::create_failed : problem_kind::write_failed, name, 0,
          0, w.error};
}

// Formats the candidate name of an index into a text field of the table's width.
void candidate_name(char* field, std::size_t width, const std::string& prefix, std::int64_t index) {
  std::snprintf(field, width, "%s%5.5d%s", prefix.c_str(), static_cast<int>(index), input_suffix.data());
}

// Converts one recorded file into `output`, or tells what stopped it.
std::optional<problem> convert_file(const char* name, std::string& output, const run_settings& s, mode_t mode,
                                    progress& shown) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return problem{problem_kind::open_failed, name};
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return problem{problem_kind::size_unknown, name, 0, 0, error};
  }
  const std::int64_t size = info.st_size;
  const std::int64_t threshold = static_cast<std::int64_t>(s.ndets) * s.nslices + hnd_header_bytes;
  if (size < threshold) {
    close(fd);
    return problem{problem_kind::too_small, name, size};
  }
  // A file of exactly the threshold is read from its first byte, header included.
  std::int64_t offset = hnd_header_bytes;
  if (size == threshold) {
    say(shown, format_line("File: %s has same size as specified by %-d ndets and %-d nslices\n", name,
                           s.ndets, s.nslices));
    offset = 0;
  }

  const std::int64_t count = size - hnd_header_bytes;
  auto* data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(count)));
  if (data == nullptr) fatal_error("allocation failure of compressed data buffer");
  std::int64_t got = 0;
  const bool read_ok = read_fully(fd, data, count, offset, got);
  const int read_error = errno;
  close(fd);
  if (!read_ok) {
    std::free(data);
    if (read_error != 0) return problem{problem_kind::read_failed, name, 0, 0, read_error};
    return problem{problem_kind::short_read, name, got, count};
  }

  const hnd_decoded decoded = decompress_hnd(data, static_cast<std::size_t>(count), s.ndets, s.nslices);
  std::free(data);
  if (decoded.status != hnd_status::ok)
    return problem{
        decoded.status == hnd_status::invalid_code ? problem_kind::invalid_code : problem_kind::truncated,
        name, decoded.pixel};

  output.assign(name).append(output_suffix);
  const auto bytes = static_cast<std::size_t>(s.ndets) * static_cast<std::size_t>(s.nslices) * 4;
  const write_result written = write_output(output, decoded.image[0], bytes, mode);
  free_usimatrix(decoded.image, 0, s.nslices - 1, 0, s.ndets - 1);
  if (written.stage != write_stage::done) return write_problem(written, output.c_str());
  shown.bytes += static_cast<std::int64_t>(bytes);
  return std::nullopt;
}

// The MetaImage header of a converted series: the outputs, named relative to
// the header's own folder, are the slices of one volume, view after view.
std::string series_header(const run_settings& s, char** view_names) {
  const std::size_t slash = s.fn_proj.rfind('/');
  const std::size_t folder = slash == std::string::npos ? 0 : slash + 1;
  std::string text = format_line(
      "ObjectType = Image\nNDims = 3\nDimSize = %d %d %d\nElementType = MET_UINT\n"
      "ElementByteOrderMSB = False\nElementDataFile = LIST 2D\n",
      s.ndets, s.nslices, s.nviews);
  for (std::int32_t i = 0; i < s.nviews; ++i)
    text.append(view_names[i] + folder).append(output_suffix).append("\n");
  return text;
}

// Converts the recorded files in turn, then writes the series header when asked
// and prints the summary; the first problem ends it.
void convert_series(const run_settings& s, char** view_names, std::string& fn_tmp, mode_t mode) {
  progress shown{isatty(STDERR_FILENO) == 1, false, s.nviews};
  shown.start = std::chrono::steady_clock::now();
  std::string output;
  for (std::int32_t i = 0; i < s.nviews; ++i) {
    if (const auto failure = convert_file(view_names[i], output, s, mode, shown)) {
      say(shown, problem_line(*failure, s));
      return;
    }
    fn_tmp = output;
    ++shown.done;
    show_progress(shown);
  }
  erase_progress(shown);
  if (s.mhd && s.nviews > 0) {
    const std::string header = series_header(s, view_names);
    const std::string name = s.fn_proj + ".mhd";
    const write_result written = write_output(name, header.data(), header.size(), mode);
    if (written.stage != write_stage::done) {
      say(shown, problem_line(write_problem(written, name.c_str()), s));
      return;
    }
  }
  std::printf("\tTotal file %-d\n", s.nviews);
  std::printf("\tLast file %s\n", fn_tmp.c_str());
  std::printf("\tEnd of Program\n");
}

}  // namespace

std::size_t name_width(const std::string& prefix) {
  return std::max<std::size_t>(80,
                               prefix.size() + widest_index + input_suffix.size() + output_suffix.size() + 1);
}

std::int32_t scan_series(const run_settings& s, char** view_names, std::string& fn_tmp) {
  std::int64_t cur = s.ist;
  std::int64_t last = s.ist;
  std::int32_t found = 0;
  while (found < s.nviews && cur - last <= miss_limit && cur <= std::numeric_limits<std::int32_t>::max()) {
    candidate_name(fn_tmp.data(), fn_tmp.size(), s.fn_proj, cur);
    ++cur;
    const int fd = open(fn_tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    close(fd);
    std::memcpy(view_names[found], fn_tmp.data(), fn_tmp.size());
    ++found;
    last = cur;
  }
  return found;
}

command_line read_command_line(int argc, const char* const* argv) {
  run_settings s{"", "G:\\Kestrovandel\\", 300, 1024, 768, 0, 256, 256.0f, 1.0f, false, "NULL", false};
  if (argc < 2) {
    s.fn_proj = s.dir + "Proj_";
    return {command_kind::convert, s};
  }
  const std::string_view first = argv[1];
  if (first == "?" || first == "-h" || first == "--help") return {command_kind::help, s};
  if (first == "-V" || first == "--version") return {command_kind::version, s};

  s.fn_proj = argv[1];
  s.nviews = 1000;
  s.fov = 400.0f;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // A value is compared with the option names in its turn too, as it may
    // itself be one; an option in the last place has no value.
    if (arg == "-hscan") s.hscan = true;
    else if (arg == "-mhd") s.mhd = true;
    else if (value == nullptr) continue;
    else if (arg == "-s") read_int(value, s.nviews);
    else if (arg == "-d") read_int(value, s.ndets);
    else if (arg == "-p") read_int(value, s.npxls);
    else if (arg == "-z") read_int(value, s.nslices);
    else if (arg == "-fov") read_float(value, s.fov);
    else if (arg == "-pz") read_float(value, s.pxlz);
    else if (arg == "-st") read_int(value, s.ist);
    else if (arg == "-ext") s.ext = value;
  }
  return {command_kind::convert, s};
}

void print_help(const char* program) {
  std::printf("\n");
  std::printf("Cone Beam CT Decompress the HND format file\n");
  std::printf(
      "Usage: %s proj -p pxls[%-d] -d dets[%-d] -st IMGOFF[%-d] -s steps[%-d] -z slice[%-d] -fov [%5.1fmm]\n",
      program, 256, 1024, 0, 1000, 768, 400.0);
  std::printf("example: %s proj -s 450.\n\n", program);
}

std::string settings_problem(const run_settings& s) {
  if (s.nviews < 1) return format_line("Setting nviews (-s) is %d; it must be 1 or more\n", s.nviews);
  if (s.ndets < 1) return format_line("Setting ndets (-d) is %d; it must be 1 or more\n", s.ndets);
  if (s.nslices < 2) return format_line("Setting nslices (-z) is %d; it must be 2 or more\n", s.nslices);
  // The image in bytes, its slack element and the header must fit 64 bits.
  if (static_cast<std::int64_t>(s.ndets) * s.nslices >
      std::numeric_limits<std::int64_t>::max() / 4 - hnd_header_bytes)
    return format_line("Settings ndets %d and nslices %d make an image too large to address\n", s.ndets,
                       s.nslices);
  return {};
}

void run_conversion(run_settings& s) {
  guard_interruptions();
  const mode_t mode = creation_mode();

  const std::size_t width = name_width(s.fn_proj);
  const std::int32_t slots = s.nviews;
  const auto last_column = static_cast<std::int32_t>(width) - 1;
  char** view_names = cmatrix(0, slots - 1, 0, last_column);
  std::string fn_tmp(width, '\0');
  s.nviews = scan_series(s, view_names, fn_tmp);
  convert_series(s, view_names, fn_tmp, mode);
  free_cmatrix(view_names, 0, slots - 1, 0, last_column);
}
