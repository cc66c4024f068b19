/*
 * Builds the settings a run begins with and looks for the first thing that keeps them from
 * starting one. The checks run in a fixed order and end at the first fault, so settings with
 * several faults report one. Only the output folder check asks the file system.
 */
#include "settings.h"

#include "files.h"
#include "hnd.h"
#include "naming.h"

#include <limits>

// Members not named here keep their initializers, so jobs is 1, follow is unset and nviews_given
// stays false although nviews has a value.
run_settings default_settings(const std::string& prefix, const setting_defaults& d) {
  return {.fn_proj = prefix,
          .dir = built_in_dir,
          .nviews = d.nviews,
          .ndets = d.ndets,
          .nslices = d.nslices,
          .ist = d.ist,
          .npxls = d.npxls,
          .fov = d.fov,
          .pxlz = d.pxlz,
          .ext = "NULL"};
}

std::optional<settings_fault> settings_fault_of(const run_settings& s) {
  if (s.nviews < 1) return settings_fault{.kind = settings_fault_kind::too_few_views};
  if (s.ndets < 1) return settings_fault{.kind = settings_fault_kind::too_narrow};
  // The next check widens ndets before multiplying: two 32-bit values near 2^31 give about 2^62,
  // which fits 64 bits but exceeds the limit near 2^61.
  if (s.nslices < 2) return settings_fault{.kind = settings_fault_kind::too_low};
  // The image in bytes, its slack element and the header must fit 64 bits.
  if (static_cast<std::int64_t>(s.ndets) * s.nslices >
      std::numeric_limits<std::int64_t>::max() / 4 - hnd_header_bytes)
    return settings_fault{.kind = settings_fault_kind::too_large};
  if (s.jobs < 0 || s.jobs > most_jobs) return settings_fault{.kind = settings_fault_kind::jobs_out_of_range};
  if (s.follow && (*s.follow < follow_least_seconds || *s.follow > follow_most_seconds))
    return settings_fault{.kind = settings_fault_kind::follow_out_of_range};
  if (const file_status folder = s.out_dir.empty() ? file_status{} : folder_status(s.out_dir);
      !succeeded(folder))
    return settings_fault{
        .kind = settings_fault_kind::no_output_folder,
        .file = s.out_dir,
        .error = folder.error,
        .quote_in_name = folder.kind == file_kind::bad_name && s.out_dir.find('"') != std::string::npos};
  // The header lists one output name a line, relative to its own folder;
  // only the prefix's stem can bring a line end into them.
  if (s.mhd) {
    // The prefix stands in for every output name. Cutting the folder by length relies on
    // output_name starting with exactly output_folder's text; a line end in the folder is thus no
    // fault.
    const std::string listed = output_name(s, s.fn_proj).substr(output_folder(s).size());
    if (listed.find_first_of("\n\r") != std::string::npos)
      return settings_fault{.kind = settings_fault_kind::header_line_end, .file = series_header_name(s)};
  }
  return std::nullopt;
}
