// The lines of the program alone: its help, version, summary, progress line
// and the notes of its own end. The rest of the catalogue is words.cpp.
#include "text.h"
#include "words.h"

#include <cstring>

std::string help_text(const std::string& program) {
  const setting_defaults& d = prefix_defaults;
  return "\nCone Beam CT Decompress the HND format file\n" +
         format_line(
             "Usage: %s proj -p pxls[%-d] -d dets[%-d] -st IMGOFF[%-d] -s steps[%-d] -z slice[%-d] -fov "
             "[%5.1fmm]\n",
             program.c_str(), d.npxls, d.ndets, d.ist, d.nviews, d.nslices, static_cast<double>(d.fov)) +
         format_line("example: %s proj -s 450.\n\n", program.c_str());
}

std::string version_line(const std::string& version) { return "hnddc " + version + "\n"; }

std::string summary_text(std::int32_t converted, const std::string& last_name) {
  return format_line("\tTotal file %-d\n\tLast file %s\n\tEnd of Program\n", converted,
                     shown_on_one_line(last_name).c_str());
}

std::string progress_text(std::int32_t done, std::int32_t found, double rate, long long seconds_left) {
  return format_line("hnddc: %d of %d files, %.1f MB/s, %lld:%02lld left", done, found, rate,
                     seconds_left / 60, seconds_left % 60);
}

std::string output_failed_note(int c_error) {
  return format_line("hnddc: standard output cannot be written: %s\n", std::strerror(c_error));
}

std::string buffer_refused_text() { return "allocation failure of compressed data buffer"; }
