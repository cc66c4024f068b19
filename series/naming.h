// The names of a series: the candidates the scan tries, the outputs a run
// writes, the folder they go to and the series header's name.
//
// A series is named by its prefix, everything before the index: the folder and
// the stem. The candidate of index n is prefix + n formatted as "%5.5d" (at
// least five digits, zero-padded; -3 gives -00003) + ".hnd". The output of an
// input is its name + "dc", or with -o the folder + the input's file name +
// "dc". Internal to hnddc, its Python module and its benchmark floor.
#pragma once

#include "settings.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The name the scan tries for index n.
std::string candidate_name(const std::string& prefix, std::int64_t index);

// The index whose candidate is `file_name` (a name inside the prefix's folder,
// no folder in it), or nothing when no index gives that name.
std::optional<std::int64_t> candidate_index(const std::string& prefix, const std::string& file_name);

// The stem of the series whose candidate `file_name` would be with a
// five-digit index ("Proj_" of "Proj_00012.hnd"), or nothing where it is
// none.
std::optional<std::string> series_stem_of(const std::string& file_name);

// The longest candidate or output name a prefix can make, line end excluded.
std::size_t longest_series_name(const std::string& prefix);

// Where the file name begins in a path: after its last separator.
std::size_t file_name_start(const std::string& path);

// The folder of the prefix's files, as a prefix ending in its separator (""
// for the current folder).
std::string input_folder(const std::string& prefix);

// Where the output of an input goes.
std::string output_name(const run_settings& settings, const std::string& input);

// The folder the outputs go to, as a prefix ending in its separator ("" for
// the current folder).
std::string output_folder(const run_settings& settings);

// The series header of -mhd: in the outputs' folder, named after the prefix's
// stem + ".mhd", or "series.mhd" when the prefix ends in a separator and so
// has no stem.
std::string series_header_name(const run_settings& settings);
