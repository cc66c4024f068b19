// The hnddc command line: the run settings, the help text and the settings a
// run cannot start with.
//
// With no argument the program converts the built-in series with its own
// defaults. "?" (or -h, --help) first asks for the help text, -V (or
// --version) for the version. Otherwise the first argument is the prefix,
// everything before the five-digit index, and every later argument is
// compared with the option names in turn, the values too: "-ext -s 12" sets
// the text to "-s" and then the number of views to 12.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The settings the command line can change, with their two sets of defaults.
struct setting_defaults {
  std::int32_t nviews;
  std::int32_t ndets;
  std::int32_t nslices;
  std::int32_t ist;
  std::int32_t npxls;
  float fov;
  float pxlz;
};

// With a prefix; the help text shows these too.
inline constexpr setting_defaults prefix_defaults{1000, 1024, 768, 0, 256, 400.0f, 1.0f};
// With no argument at all, for the built-in series.
inline constexpr setting_defaults built_in_defaults{300, 1024, 768, 0, 256, 256.0f, 1.0f};
// The built-in series' folder and stem. Kept as it is: the program's first
// users kept their series there, and their scripts call it without arguments.
inline constexpr const char* built_in_dir = "G:\\Kestrovandel\\";
inline constexpr const char* built_in_stem = "Proj_";

// Everything the command line sets. npxls, fov, pxlz, hscan and ext are read and
// kept but take no part in the conversion.
struct run_settings {
  std::string fn_proj;   // directory and stem: everything before the five-digit index
  std::string dir;       // directory the built-in prefix is made from
  std::int32_t nviews;   // most files to convert
  std::int32_t ndets;    // image width: pixels per row
  std::int32_t nslices;  // image height: rows
  std::int32_t ist;      // first index the scan tries
  std::int32_t npxls;
  float fov;
  float pxlz;
  bool hscan;
  std::string ext;
  bool mhd;             // -mhd: also describe the converted series in one MetaImage header
  bool sync;            // -sync: every output on stable storage before the summary
  std::string out_dir;  // -o: the folder outputs go to; empty for beside their inputs
  bool fit;             // -fit: ndets and nslices found from the first views' streams
  bool ndets_given;     // -d was read, so that -fit finds nslices alone
  bool nslices_given;   // -z was read, so that -fit finds ndets alone
};

// The settings of a run with the given prefix and defaults, no option read.
run_settings default_settings(const std::string& prefix, const setting_defaults& defaults);

enum class command_kind { convert, help, version };

struct command_line {
  command_kind kind;
  run_settings settings;
};

// Turns the argument vector into the settings. A value that cannot be read, or
// an option with nothing after it, leaves the setting as it was; an integer
// beyond 32 bits saturates. Reads nothing outside argv[0 .. argc - 1] and
// touches no file.
command_line read_command_line(int argc, const char* const* argv);

// The lines for standard error on what read_command_line left aside: each
// later word that begins with '-', is no option and is not the value of the
// option before it; each option in the last place, which has no value; and
// each number that was not read whole ("-d 1e3" is read as 1, "-s x" not at
// all). Empty when every word was taken as it was given.
std::vector<std::string> command_line_notes(int argc, const char* const* argv);

// The help text, for the program name as invoked.
void print_help(const char* program);

// The settings' own problem, as the line to print, or empty when the run can
// start: too few views, a width below 1, a height below 2, an image whose sizes
// do not fit 64-bit arithmetic, a series header that could not list the
// outputs, or an output folder that is not there. Looks at no input file.
std::string settings_problem(const run_settings& settings);
