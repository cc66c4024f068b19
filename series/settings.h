// The settings of a run over a series: what the command line or the Python
// module sets, their two sets of defaults, and the settings a run cannot
// start with.
#pragma once

#include "files.h"

#include <cstdint>
#include <optional>
#include <string>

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
inline constexpr setting_defaults prefix_defaults{
    .nviews = 1000, .ndets = 1024, .nslices = 768, .ist = 0, .npxls = 256, .fov = 400.0f, .pxlz = 1.0f};
// With no argument at all, for the built-in series.
inline constexpr setting_defaults built_in_defaults{
    .nviews = 300, .ndets = 1024, .nslices = 768, .ist = 0, .npxls = 256, .fov = 256.0f, .pxlz = 1.0f};
// The built-in series' folder and stem. Kept as it is: the program's first
// users kept their series there, and their scripts call it without arguments.
inline constexpr const char* built_in_dir = "G:\\Kestrovandel\\";
inline constexpr const char* built_in_stem = "Proj_";

// Everything the command line sets. npxls, fov, pxlz, hscan and ext are read and
// kept but take no part in the conversion.
struct run_settings {
  std::string fn_proj{};     // directory and stem: everything before the five-digit index
  std::string dir{};         // directory the built-in prefix is made from
  std::int32_t nviews = 0;   // most files to convert
  std::int32_t ndets = 0;    // image width: pixels per row
  std::int32_t nslices = 0;  // image height: rows
  std::int32_t ist = 0;      // first index the scan tries
  std::int32_t npxls = 0;
  float fov = 0;
  float pxlz = 0;
  bool hscan = false;
  std::string ext{};
  bool mhd = false;            // -mhd: also describe the converted series in one MetaImage header
  bool sync = false;           // -sync: every output on stable storage before the summary
  std::string out_dir{};       // -o: the folder outputs go to; empty for beside their inputs
  bool fit = false;            // -fit: ndets and nslices found from the first views' streams
  bool ndets_given = false;    // -d was read, so that -fit finds nslices alone
  bool nslices_given = false;  // -z was read, so that -fit finds ndets alone
  std::int32_t jobs = 1;  // -j: threads the views are converted on, 0 for every processor the process may use
  std::string png{};      // -png: the picture of the run goes to this file; empty for none
  bool nviews_given = false;  // -s was read: under -follow, no -s is no limit
  // -follow: the seconds a followed series waits for a view; none for a run
  // over the views that are there.
  std::optional<std::int32_t> follow{};
};

// The most threads a run converts its views on: as many as the file layer
// keeps temporaries for.
inline constexpr auto most_jobs = static_cast<std::int32_t>(most_writers);

// The seconds -follow waits for a view, at least and at most.
inline constexpr std::int32_t follow_least_seconds = 1;
inline constexpr std::int32_t follow_most_seconds = 86400;

// The settings of a run with the given prefix and defaults, no option read.
run_settings default_settings(const std::string& prefix, const setting_defaults& defaults);

// What keeps a run from starting, found in the settings alone.
enum class settings_fault_kind {
  too_few_views,        // nviews below 1
  too_narrow,           // ndets below 1
  too_low,              // nslices below 2
  too_large,            // an image whose sizes do not fit 64-bit arithmetic
  jobs_out_of_range,    // jobs below 0 or above most_jobs
  follow_out_of_range,  // -follow below follow_least_seconds or above follow_most_seconds
  no_output_folder,     // -o names no folder the outputs can go to: `file`, `error` says why
  header_line_end,      // the series header `file` could not list output names holding a line end
};

struct settings_fault {
  settings_fault_kind kind;
  std::string file{};
  int error = 0;               // the system's error number
  bool quote_in_name = false;  // for no_output_folder: a name the system refuses for the quote mark in it
};

// The settings' own fault, or nothing when the run can start. Looks at no
// input file. Its line is settings_problem's (words.h).
std::optional<settings_fault> settings_fault_of(const run_settings& settings);
