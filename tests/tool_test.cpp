// The command line: help and version taken only first, the built-in series
// with no argument, and each option's change to the defaults.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void expect_settings(const run_settings& got, const run_settings& want) {
  EXPECT_EQ(got.fn_proj, want.fn_proj);
  EXPECT_EQ(got.nviews, want.nviews);
  EXPECT_EQ(got.ndets, want.ndets);
  EXPECT_EQ(got.nslices, want.nslices);
  EXPECT_EQ(got.ist, want.ist);
  EXPECT_EQ(got.npxls, want.npxls);
  EXPECT_EQ(got.fov, want.fov);
  EXPECT_EQ(got.pxlz, want.pxlz);
  EXPECT_EQ(got.hscan, want.hscan);
  EXPECT_EQ(got.ext, want.ext);
  EXPECT_EQ(got.mhd, want.mhd);
  EXPECT_EQ(got.sync, want.sync);
  EXPECT_EQ(got.out_dir, want.out_dir);
  EXPECT_EQ(got.fit, want.fit);
  EXPECT_EQ(got.ndets_given, want.ndets_given);
  EXPECT_EQ(got.nslices_given, want.nslices_given);
  EXPECT_EQ(got.png, want.png);
  EXPECT_EQ(got.nviews_given, want.nviews_given);
  EXPECT_EQ(got.jobs, want.jobs);
}

command_line read(const std::vector<const char*>& args) {
  return read_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, HelpAndVersionOnlyFirst) {
  struct row {
    std::vector<const char*> args;
    command_kind kind;
  };
  const row rows[] = {{{"hnddc", "?"}, command_kind::help},
                      {{"hnddc", "?", "-s", "3"}, command_kind::help},
                      {{"hnddc", "-h", "-s", "3"}, command_kind::options},
                      {{"hnddc", "--help"}, command_kind::options},
                      {{"hnddc", "p", "-h"}, command_kind::convert},
                      {{"hnddc", "-V"}, command_kind::version},
                      {{"hnddc", "--version", "-s", "3"}, command_kind::version},
                      {{"hnddc", "p", "?"}, command_kind::convert},
                      {{"hnddc", "p", "-V"}, command_kind::convert}};
  for (const row& r : rows) EXPECT_EQ(read(r.args).kind, r.kind) << r.args[1];
}

TEST(CommandLine, NoArgumentIsTheBuiltInSeries) {
  const command_line c = read({"hnddc"});
  EXPECT_EQ(c.kind, command_kind::convert);
  expect_settings(c.settings, {"G:\\Kestrovandel\\Proj_", "G:\\Kestrovandel\\", 300, 1024, 768, 0, 256,
                               256.0f, 1.0f, false, "NULL", false, false, "", false, false, false, 1});
}

// Argument vectors after a prefix, each with how it changes the prefix's defaults.
TEST(CommandLine, Settings) {
  struct row {
    std::vector<const char*> args;
    void (*change)(run_settings&);
  };
  const row rows[] = {
      {{"hnddc", "p"}, [](run_settings&) {}},
      {{"hnddc", "p", "-s", "450"},
       [](run_settings& s) {
         s.nviews = 450;
         s.nviews_given = true;
       }},
      {{"hnddc", "p",    "-d",     "5",    "-z",  "7",    "-st",   "-3", "-p",  "9",  "-fov", "2.5",
        "-pz",   "0.25", "-hscan", "-ext", "raw", "-mhd", "-sync", "-o", "out", "-j", "4"},
       [](run_settings& s) {
         s.ndets = 5;
         s.nslices = 7;
         s.ndets_given = true;
         s.nslices_given = true;
         s.ist = -3;
         s.npxls = 9;
         s.fov = 2.5f;
         s.pxlz = 0.25f;
         s.hscan = true;
         s.ext = "raw";
         s.mhd = true;
         s.sync = true;
         s.out_dir = "out";
         s.jobs = 4;
       }},
      // The value of -ext is itself met as an option afterwards.
      {{"hnddc", "p", "-ext", "-s", "12"},
       [](run_settings& s) {
         s.ext = "-s";
         s.nviews = 12;
         s.nviews_given = true;
       }},
      // Strays, misspellings and case are ignored; unreadable values keep the setting.
      {{"hnddc", "p", "stray", "-S", "5", "-s", "x12", "-d", " 12abc"},
       [](run_settings& s) {
         s.ndets = 12;
         s.ndets_given = true;
       }},
      {{"hnddc", "p", "-s", "-d", "9"},
       [](run_settings& s) {
         s.ndets = 9;
         s.ndets_given = true;
       }},
      // -fit finds what -d and -z do not give; a value that is not read gives nothing.
      {{"hnddc", "p", "-fit", "-z", "384", "-d", "x"},
       [](run_settings& s) {
         s.fit = true;
         s.nslices = 384;
         s.nslices_given = true;
       }},
      // The picture's file is taken whole, as -ext's text is, and the walk
      // then meets it as an option.
      {{"hnddc", "p", "-png", "-s", "12"},
       [](run_settings& s) {
         s.png = "-s";
         s.nviews = 12;
         s.nviews_given = true;
       }},
      {{"hnddc", "p", "-png", "run 7.png"}, [](run_settings& s) { s.png = "run 7.png"; }},
      // An option in the last place has no value and keeps its setting.
      {{"hnddc", "p", "-z"}, [](run_settings&) {}},
      {{"hnddc", "p", "-png"}, [](run_settings&) {}},
      {{"hnddc", "p", "-ext"}, [](run_settings&) {}},
      // Integers beyond 32 bits saturate.
      {{"hnddc", "p", "-s", "99999999999", "-st", "-99999999999"},
       [](run_settings& s) {
         s.nviews = INT32_MAX;
         s.nviews_given = true;
         s.ist = INT32_MIN;
       }},
  };
  for (const row& r : rows) {
    std::string line;
    for (const char* a : r.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    run_settings want{"p",    "G:\\Kestrovandel\\",
                      1000,   1024,
                      768,    0,
                      256,    400.0f,
                      1.0f,   false,
                      "NULL", false,
                      false,  "",
                      false,  false,
                      false,  1};
    r.change(want);
    const command_line c = read(r.args);
    EXPECT_EQ(c.kind, command_kind::convert);
    expect_settings(c.settings, want);
  }
}

// Argument vectors after a prefix, each with the notes on what was left aside.
TEST(CommandLine, Notes) {
  struct row {
    std::vector<const char*> args;
    std::vector<std::string> notes;
  };
  const row rows[] = {
      {{"hnddc", "p", "-s", "3", "-fit", "-ext", "-x", "-png", "a.png"}, {}},
      // Each number option run together with a number read whole, the
      // longest name first; text options and other tails are plain words.
      {{"hnddc", "p", "-j4", "-s450", "-d512", "-z-2", "-st3", "-p9", "-fov2.5", "-pz1e2"},
       {"hnddc: -j4 is no option and was ignored; -j 4 sets it\n",
        "hnddc: -s450 is no option and was ignored; -s 450 sets it\n",
        "hnddc: -d512 is no option and was ignored; -d 512 sets it\n",
        "hnddc: -z-2 is no option and was ignored; -z -2 sets it\n",
        "hnddc: -st3 is no option and was ignored; -st 3 sets it\n",
        "hnddc: -p9 is no option and was ignored; -p 9 sets it\n",
        "hnddc: -fov2.5 is no option and was ignored; -fov 2.5 sets it\n",
        "hnddc: -pz1e2 is no option and was ignored; -pz 1e2 sets it\n"}},
      {{"hnddc", "p", "-s4.5", "-j 4", "-sync2"},
       {"hnddc: -s4.5 is no option and was ignored\n", "hnddc: -j 4 is no option and was ignored\n",
        "hnddc: -sync2 is no option and was ignored\n"}},
      {{"hnddc", "p", "-jx", "-oout", "-mhd1"},
       {"hnddc: -jx is no option and was ignored\n", "hnddc: -oout is no option and was ignored\n",
        "hnddc: -mhd1 is no option and was ignored\n"}},
      // Empty values and blanks are quoted; other values are shown as given.
      {{"hnddc", "p", "-j", "", "-z", " \t", "-s", "x", "-d", "1e3"},
       {"hnddc: -j '' was ignored: it is no number\n", "hnddc: -z ' \t' was ignored: it is no number\n",
        "hnddc: -s x was ignored: x is no number\n", "hnddc: -d 1e3 was read as -d 1\n"}},
      // A word with no '-' is told too, unless it is an option's value.
      {{"hnddc", "a/Proj_", "b/Proj_", "-o", "out", "stray", "-hscan", "9", "-s", "-d", "4"},
       {"hnddc: b/Proj_ is no option and was ignored\n", "hnddc: stray is no option and was ignored\n",
        "hnddc: 9 is no option and was ignored\n", "hnddc: -s -d was ignored: -d is no number\n"}},
  };
  for (const row& r : rows) {
    std::string line;
    for (const char* a : r.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(command_line_notes(static_cast<int>(r.args.size()), r.args.data()), r.notes);
  }
}

}  // namespace
