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
#include <vector>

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

// A scan that finds nothing says what lies near: the names of the stem in
// another case, lowest index first and three at most, before the series
// below the first index tried; or that the folder is not there. A file
// system that ignores case (Windows') finds names in another case as they
// are, and has no such lead.
TEST(Scan, NothingFoundLeadsToWhatIsNear) {
  const fs::path dir = fresh_folder();
  ASSERT_FALSE(dir.empty());
  struct row {
    std::vector<std::string> files;
    std::string prefix;
    std::int32_t first;
    std::vector<std::string> other_case;
    std::string earlier;
    std::string other_prefix{};  // with other_first, the series the prefix was likely meant for
    std::string other_first{};
  };
  const row rows[] = {
      {{"P_00004.hnd", "P_00002.hnd", "P_00009.hnd", "P_00003.hnd"},
       "p_",
       0,
       {"P_00002.hnd", "P_00003.hnd", "P_00004.hnd"},
       ""},
      {{"p_00003.hnd", "p_00001.hnd", "p_1.hnd", "q_00000.hnd"}, "p_", 200, {}, "p_00001.hnd"},
      {{"P_00001.hnd", "p_00002.hnd"}, "p_", 200, {"P_00001.hnd"}, "p_00002.hnd"},
      {{"p_7.hnd", "P_00500.hnd"}, "p_", 0, {"P_00500.hnd"}, ""},
      // A view's own name, with or without its suffix, a stem cut short or
      // none, and a pattern: the longest stem meant, from its lowest name.
      {{"Proj_00003.hnd", "Proj_00001.hnd", "P_00000.hnd"},
       "Proj_00001.hnd",
       0,
       {},
       "",
       "Proj_",
       "Proj_00001.hnd"},
      {{"Proj_00003.hnd"}, "Proj_00003", 0, {}, "", "Proj_", "Proj_00003.hnd"},
      {{"Proj_00003.hnd", "Pr_00000.hnd", "notes.txt"}, "Pro", 0, {}, "", "Proj_", "Proj_00003.hnd"},
      {{"Proj_00003.hnd"}, "", 0, {}, "", "Proj_", "Proj_00003.hnd"},
      {{"Proj_00003.hnd", "Q_00000.hnd"}, "P*_", 0, {}, "", "Proj_", "Proj_00003.hnd"},
      {{"Proj_00003.hnd", "Q_00000.hnd"}, "P*.hnd", 0, {}, "", "Proj_", "Proj_00003.hnd"},
      // Nothing alike: no lead.
      {{"Q_00000.hnd", "Proj_1.hnd"}, "Proj_", 0, {}, ""},
  };
  for (const row& r : rows) {
    const fs::path folder = dir / std::to_string(&r - rows);
    fs::create_directory(folder);
    for (const std::string& name : r.files) std::ofstream(folder / name) << "x";
    if (!r.other_case.empty() && fs::exists(folder / ("p" + r.other_case[0].substr(1)))) continue;
    run_settings s = default_settings((folder / r.prefix).string(), prefix_defaults);
    s.ist = r.first;
    names_table names = make_names_table(s.fn_proj);
    const scan_result scan = scan_series(s, names);
    free_names_table(names);
    std::vector<std::string> other_case;
    for (const std::string& name : r.other_case) other_case.push_back((folder / name).string());
    EXPECT_EQ(scan.lead.other_case, other_case) << r.prefix << " in " << folder;
    EXPECT_EQ(scan.lead.earlier, r.earlier.empty() ? "" : (folder / r.earlier).string()) << folder;
    EXPECT_TRUE(scan.lead.missing_folder.empty());
    EXPECT_EQ(scan.lead.other_prefix, r.other_prefix.empty() ? "" : (folder / r.other_prefix).string())
        << r.prefix << " in " << folder;
    EXPECT_EQ(scan.lead.other_first, r.other_first) << r.prefix << " in " << folder;
  }
  const run_settings gone = default_settings((dir / "gone" / "p_").string(), prefix_defaults);
  names_table names = make_names_table(gone.fn_proj);
  EXPECT_EQ(scan_series(gone, names).lead.missing_folder, gone.fn_proj.substr(0, gone.fn_proj.size() - 2));
  free_names_table(names);
  fs::remove_all(dir);
}

}  // namespace
