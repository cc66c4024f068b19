#include "command_line.h"

#include "files.h"
#include "format_line.h"
#include "hnd.h"
#include "naming.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace {

// Sets an integer from "%d"-style text: leading blanks, a sign, digits. Text
// with no number leaves it unchanged; a number beyond 32 bits saturates.
// Whether a number was read.
bool read_int(const char* text, std::int32_t& value) {
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (end == text) return false;
  value = static_cast<std::int32_t>(std::clamp<long long>(parsed, std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max()));
  return true;
}

// Sets a float from "%f"-style text; text with no number leaves it unchanged.
void read_float(const char* text, float& value) {
  char* end = nullptr;
  const float parsed = std::strtof(text, &end);
  if (end != text) value = parsed;
}

}  // namespace

run_settings default_settings(const std::string& prefix, const setting_defaults& d) {
  return {prefix, built_in_dir, d.nviews, d.ndets, d.nslices, d.ist, d.npxls, d.fov, d.pxlz,
          false,  "NULL",       false,    false,   "",        false, false,   false};
}

command_line read_command_line(int argc, const char* const* argv) {
  if (argc < 2)
    return {command_kind::convert,
            default_settings(std::string(built_in_dir) + built_in_stem, built_in_defaults)};
  run_settings s = default_settings(argv[1], prefix_defaults);
  const std::string_view first = argv[1];
  if (first == "?" || first == "-h" || first == "--help") return {command_kind::help, s};
  if (first == "-V" || first == "--version") return {command_kind::version, s};

  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // A value is compared with the option names in its turn too, as it may
    // itself be one; an option in the last place has no value.
    if (arg == "-hscan") s.hscan = true;
    else if (arg == "-mhd") s.mhd = true;
    else if (arg == "-sync") s.sync = true;
    else if (arg == "-fit") s.fit = true;
    else if (value == nullptr) continue;
    else if (arg == "-s") read_int(value, s.nviews);
    else if (arg == "-d") s.ndets_given = read_int(value, s.ndets) || s.ndets_given;
    else if (arg == "-p") read_int(value, s.npxls);
    else if (arg == "-z") s.nslices_given = read_int(value, s.nslices) || s.nslices_given;
    else if (arg == "-fov") read_float(value, s.fov);
    else if (arg == "-pz") read_float(value, s.pxlz);
    else if (arg == "-st") read_int(value, s.ist);
    else if (arg == "-ext") s.ext = value;
    else if (arg == "-o") s.out_dir = value;
  }
  return {command_kind::convert, s};
}

namespace {

// The options as read_command_line knows them: those that take no value, and
// those whose value is a whole number, a number or a text.
constexpr std::string_view flag_options[] = {"-hscan", "-mhd", "-sync", "-fit"};
constexpr std::string_view integer_options[] = {"-s", "-d", "-p", "-z", "-st"};
constexpr std::string_view float_options[] = {"-fov", "-pz"};
constexpr std::string_view text_options[] = {"-ext", "-o"};

template <std::size_t n>
bool is_one_of(std::string_view word, const std::string_view (&options)[n]) {
  return std::find(std::begin(options), std::end(options), word) != std::end(options);
}

bool takes_value(std::string_view word) {
  return is_one_of(word, integer_options) || is_one_of(word, float_options) || is_one_of(word, text_options);
}

// The note on a number option's value that was not read whole, or "".
std::string value_note(std::string_view option, const char* value) {
  char* end = nullptr;
  std::string read;
  if (is_one_of(option, integer_options)) {
    std::int32_t parsed = 0;
    const long long whole = std::strtoll(value, &end, 10);
    read_int(value, parsed);
    if (end != value && *end == '\0' && whole == parsed) return {};
    read = std::to_string(parsed);
  } else {
    const float parsed = std::strtof(value, &end);
    if (end != value && *end == '\0') return {};
    read = format_line("%g", static_cast<double>(parsed));
  }
  const std::string word = shown_on_one_line(std::string(option));
  const std::string given = shown_on_one_line(value);
  if (end == value)
    return format_line("hnddc: %s %s was ignored: %s is no number\n", word.c_str(), given.c_str(),
                       given.c_str());
  return format_line("hnddc: %s %s was read as %s %s\n", word.c_str(), given.c_str(), word.c_str(),
                     read.c_str());
}

}  // namespace

std::vector<std::string> command_line_notes(int argc, const char* const* argv) {
  std::vector<std::string> notes;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A value may look like an option; it was given to the one before it.
    if (i > 2 && takes_value(argv[i - 1])) continue;
    if (is_one_of(arg, flag_options)) continue;
    if (takes_value(arg)) {
      if (i + 1 == argc)
        notes.push_back(format_line("hnddc: %s has no value after it and was ignored\n", argv[i]));
      else if (!is_one_of(arg, text_options))
        if (std::string note = value_note(arg, argv[i + 1]); !note.empty()) notes.push_back(note);
      continue;
    }
    if (arg.starts_with('-'))
      notes.push_back(
          format_line("hnddc: %s is no option and was ignored\n", shown_on_one_line(argv[i]).c_str()));
  }
  return notes;
}

void print_help(const char* program) {
  const setting_defaults& d = prefix_defaults;
  std::printf("\n");
  std::printf("Cone Beam CT Decompress the HND format file\n");
  std::printf(
      "Usage: %s proj -p pxls[%-d] -d dets[%-d] -st IMGOFF[%-d] -s steps[%-d] -z slice[%-d] -fov [%5.1fmm]\n",
      program, d.npxls, d.ndets, d.ist, d.nviews, d.nslices, static_cast<double>(d.fov));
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
  int error = 0;
  if (!s.out_dir.empty() && !is_folder(s.out_dir, error))
    return format_line("Folder: %s cannot take the outputs: %s\n", shown_on_one_line(s.out_dir).c_str(),
                       system_message(error).c_str());
  // The header lists one output name a line, relative to its own folder;
  // only the prefix's stem can bring a line end into them.
  if (s.mhd) {
    const std::string listed = output_name(s, s.fn_proj).substr(output_folder(s).size());
    if (listed.find_first_of("\n\r") != std::string::npos)
      return format_line("File: %s cannot list output names that hold a line end\n",
                         shown_on_one_line(series_header_name(s)).c_str());
  }
  return {};
}
