// The fault rows of the end-to-end tables, made alike on every platform: the
// second of three files of the fault layout breaks, the problem's line is all
// the output, the first file is converted and the third is not, and standard
// error says that -st 1 goes on. `row` is a
// table's record of a run; the record of a file it lays down has at least the
// kinds cut and invalid_code.
#pragma once

#include "series_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace series_files {

// How a row's folder and a name in it are joined, as a user of the platform
// writes it.
#ifdef _WIN32
inline constexpr char separator[] = "\\";
#else
inline constexpr char separator[] = "/";
#endif

template <typename row>
struct fault_rows {
  using file = typename decltype(row::files)::value_type;
  using kind = decltype(file::kind);

  // The program's words for the fault layout: "{dir}" stands for the row's
  // folder. Made by a call, as a table of rows is built from them at start-up.
  static std::vector<std::string> argv() {
    return {"hnddc", std::string("{dir}") + separator + "proj",
            "-d",    std::to_string(fault_ndets),
            "-z",    std::to_string(fault_nslices)};
  }

  // Good files at indices 0 and 2 around a bad one at 1.
  static std::vector<file> bad_second(file bad) { return {{0}, bad, {2}}; }

  static row second_fails(const char* name, file bad, const std::string& problem) {
    return {.name = name,
            .argv = argv(),
            .files = bad_second(bad),
            .out = std::string("File: {dir}") + separator + "proj00001.hnd " + problem + "\n",
            .converted = {0},
            .ndets = fault_ndets,
            .nslices = fault_nslices,
            .err = go_on(std::string("{dir}") + separator + "proj00000.hnd", 1)};
  }

  static row cut_second(const char* name, std::int64_t bytes, const std::string& problem) {
    return second_fails(name, {1, kind::cut, bytes}, problem);
  }

  static row invalid_code_at(const char* name, std::int64_t pixel) {
    return second_fails(name, {1, kind::invalid_code, pixel},
                        "has an invalid code at pixel " + std::to_string(pixel));
  }
};

}  // namespace series_files
