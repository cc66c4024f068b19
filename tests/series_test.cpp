// The series library's own decisions, called as a library: what the program
// and the Python module are told comes from here.
#include "series.h"
#include "arrays.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// A new empty folder under the temporary folder.
fs::path fresh_folder() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = fs::temp_directory_path() / ("hnddc_series." + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(dir, error)) return dir;
  }
  return {};
}

// Takes the names table's first block and refuses the larger one it grows to.
char** first_table_only(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi) {
  static int calls = 0;
  return calls++ == 0 ? checked_cmatrix(rlo, rhi, clo, chi) : nullptr;
}

TEST(Scan, RefusedNamesTableStopsTheScanWithTheNamesKept) {
  const fs::path dir = fresh_folder();
  ASSERT_FALSE(dir.empty());
  // More files than the table's first block has rows.
  for (int i = 0; i < 70; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "P_%05d.hnd", i);
    std::ofstream(dir / name) << "x";
  }
  const run_settings s = default_settings((dir / "P_").string(), prefix_defaults);
  names_table names = make_names_table(s.fn_proj, first_table_only);
  const scan_result scan = scan_series(s, names);
  ASSERT_TRUE(scan.stop.has_value());
  EXPECT_EQ(scan.stop->kind, problem_kind::out_of_memory);
  EXPECT_EQ(scan.stop->file, (dir / "P_00064.hnd").string());
  EXPECT_EQ(names.count, 64);
  EXPECT_EQ(std::string(names.rows[63]), (dir / "P_00063.hnd").string());
  free_names_table(names);
  fs::remove_all(dir);
}

}  // namespace
