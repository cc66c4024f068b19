// The lines of the program alone: its help, version, summary, progress line
// and the notes of its own end. The rest of the catalogue is words.cpp.
#include "text.h"
#include "words.h"

#include <cstring>

// The numbers in brackets come from prefix_defaults, so the help follows a changed default, while
// the 450 of the example is fixed text. The arguments must stay in the order of the format: p, d,
// st, s, z, fov. %-d without a width prints as %d does, and %5.1f pads a short number with blanks
// on the left.
std::string help_text(const std::string& program) {
  const setting_defaults& d = prefix_defaults;
  return "\nCone Beam CT Decompress the HND format file\n" +
         format_line(
             "Usage: %s proj -p pxls[%-d] -d dets[%-d] -st IMGOFF[%-d] -s steps[%-d] -z slice[%-d] -fov "
             "[%5.1fmm]\n",
             program.c_str(), d.npxls, d.ndets, d.ist, d.nviews, d.nslices, static_cast<double>(d.fov)) +
         format_line("example: %s proj -s 450.\n\n", program.c_str());
}

std::string options_text(const std::string& program) {
  const setting_defaults& d = prefix_defaults;
  // The table shows the defaults with a prefix; this second set serves just the closing line on a
  // run with no argument, which gives its own view count and field of view.
  const setting_defaults& b = built_in_defaults;
  // Each option with what it takes, its meaning and its default with a
  // prefix, in columns that stay within 80; a row of no option goes on the
  // meaning above it.
  const auto row = [](const char* option, const char* meaning, const std::string& fallback = "") {
    // The columns before the default take 2 + 12 + 1 + 44 + 1 = 60, which leaves it 20 of the 80.
    // The widths pad but do not cut, so a meaning longer than 44 characters pushes its default to
    // the right.
    std::string line = format_line("  %-12s %-44s %s", option, meaning, fallback.c_str());
    // Drops the padding after the last word. A continuation row such as "thread" has no default
    // and would otherwise end in 39 blanks.
    line.erase(line.find_last_not_of(' ') + 1);
    return line + "\n";
  };
  // One decimal for each float setting; the result is a std::string, so it needs c_str() where it
  // goes into a format.
  const auto real = [](float value) { return format_line("%.1f", static_cast<double>(value)); };
  return "\nCone Beam CT Decompress the HND format file\n" +
         format_line("Usage: %s PREFIX [option ...]\n", program.c_str()) +
         "PREFIX is everything before the five-digit index: scans/Proj_ reads\n"
         "scans/Proj_00000.hnd, scans/Proj_00001.hnd, ... and writes each image\n"
         "beside its input, to the input's name followed by dc.\n\n" +
         row("Option", "Sets", "Default") +
         row("-s VIEWS", "most files to convert (1 to 2147483647)", std::to_string(d.nviews)) +
         row("-d DETS", "image width, pixels per row (at least 1)", std::to_string(d.ndets)) +
         row("-z SLICES", "image height, rows (at least 2)", std::to_string(d.nslices)) +
         row("-fit", "find the width and height from the first", "off") +
         row("", "views' streams (with -d or -z, the other)") +
         row("-st FIRST", "first index to try", std::to_string(d.ist)) +
         row("-o DIR", "write the outputs into the existing folder", "beside the") +
         row("", "DIR", "inputs") + row("-sync", "every output on the device before the", "off") +
         row("", "summary") + row("-mhd", "also write a MetaImage header of the series", "off") +
         row("-j THREADS", "convert on this many threads (0 to 256; 0:", "1") +
         row("", "one a processor); memory holds one view a") + row("", "thread") +
         row("-png FILE", "also write a PNG picture of the run to FILE", "none") +
         row("-follow SECS", "after the views there, wait for each next", "off") +
         row("", "view and convert it once complete; end when") +
         row("", "none came for SECS (1 to 86400); no -s is") + row("", "no limit") +
         row("-p PXLS", "pixel setting, read and kept, not used", std::to_string(d.npxls)) +
         row("-fov MM", "field of view, read and kept, not used", real(d.fov)) +
         row("-pz Z", "slice setting, read and kept, not used", real(d.pxlz)) +
         row("-hscan", "switch, read and kept, not used", "off") +
         row("-ext TEXT", "text setting, read and kept, not used", "NULL") +
         format_line("\nWith no argument: the series %s%s, -s %d, -fov %s.\n", built_in_dir, built_in_stem,
                     b.nviews, real(b.fov).c_str()) +
         "? alone gives the short help, -V the version.\n\n";
}

std::string version_line(const std::string& version) { return "hnddc " + version + "\n"; }

// The name goes through shown_on_one_line, as in waiting_text. The string it returns is a
// temporary that lives to the end of the full expression, so its c_str() is valid during the call.
std::string summary_text(std::int32_t converted, const std::string& last_name) {
  return format_line("\tTotal file %-d\n\tLast file %s\n\tEnd of Program\n", converted,
                     shown_on_one_line(last_name).c_str());
}

// Minutes are not split into hours: 125 seconds show as 2:05 and 3725 as 62:05. seconds_left must
// not be negative, since the remainder would then carry a minus sign of its own.
std::string progress_text(std::int32_t done, std::int32_t found, double rate, long long seconds_left) {
  return format_line("hnddc: %d of %d files, %.1f MB/s, %lld:%02lld left", done, found, rate,
                     seconds_left / 60, seconds_left % 60);
}

// Only a count of exactly 1 takes "file"; 0 reads "0 files".
std::string waiting_text(std::int32_t done, const std::string& awaited, long long seconds) {
  return format_line("hnddc: %d %s, waiting %lld s for %s", done, done == 1 ? "file" : "files", seconds,
                     shown_on_one_line(awaited).c_str());
}

// The error number is a parameter, not errno read here, because calls made between the failed
// write and this note may change errno. The text of strerror is copied into the line at once,
// before a later call can overwrite it.
std::string output_failed_note(int c_error) {
  return format_line("hnddc: standard output cannot be written: %s\n", std::strerror(c_error));
}

std::string buffer_refused_text() { return "allocation failure of compressed data buffer"; }
