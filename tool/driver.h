// The hnddc program: command line, scan for the numbered files of a series,
// and conversion of each one.
//
// A run has three phases in a fixed order. The command line becomes the run
// settings (or the help text). The scan tries the names prefix + index + ".hnd"
// from the first index on, index formatted as "%5.5d" (at least five digits,
// zero-padded; -3 gives -00003), and records each name that opens, until it has
// as many as asked for or 101 indices in a row have failed. Then each recorded
// file is measured, its compressed data (after the 1024-byte header) read in
// one piece and decoded, and the image written beside it as name + "dc": raw
// 32-bit little-endian pixels, nslices rows of ndets, no header. A summary of
// three lines ends the run.
//
// Every problem is one line on standard output naming the file and the reason,
// and ends the run; files finished before it stay. An output file appears only
// complete: it is written under a temporary name in the same folder and renamed
// into place. Every end of the program has status 1, a complete run included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
  bool mhd;  // also describe the converted series in one MetaImage header
};

enum class command_kind { convert, help, version };

struct command_line {
  command_kind kind;
  run_settings settings;
};

// Turns the argument vector into the settings. With no argument the built-in
// series and its defaults; "?", "-h" or "--help" first asks for the help text,
// "-V" or "--version" for the version; otherwise the first argument is the
// prefix and every later one is compared with the option names, values
// included. A value that cannot be read, or an option with nothing after it,
// leaves the setting as it was; an integer beyond 32 bits saturates. Reads
// nothing outside argv[0 .. argc - 1] and touches no file.
command_line read_command_line(int argc, const char* const* argv);

// The help text, for the program name as invoked.
void print_help(const char* program);

// The settings' own problem, as the line to print, or empty when the run can
// start: too few views, a width below 1, a height below 2, or an image whose
// sizes do not fit 64-bit arithmetic.
std::string settings_problem(const run_settings& settings);

// Width of the names table's text fields for a prefix: room for the prefix,
// the widest index and the longer of the suffixes ".hnd" and "dc", and at
// least 80.
std::size_t name_width(const std::string& prefix);

// The scan: from index ist on, records in view_names, rows of fn_tmp.size()
// characters, the name of each candidate that opens, until nviews are found or
// 101 indices in a row have failed, and leaves the last candidate tried in
// fn_tmp. Returns how many it found.
std::int32_t scan_series(const run_settings& settings, char** view_names, std::string& fn_tmp);

// Scans for the series and converts it, printing the problem lines and the
// summary on standard output. With `mhd` set, a complete run of at least one
// file also writes prefix + ".mhd", a MetaImage header that lists the outputs
// as the slices of one ndets x nslices x nviews volume. While standard error
// is a terminal, one line there shows the progress and is erased at the end.
// Returns when the run is over, completed or not.
void run_conversion(run_settings& settings);
