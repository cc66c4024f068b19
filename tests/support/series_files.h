// The files of a series as the end-to-end tables lay them down: an image of
// its own for every index, encoded after a 1024-byte header, and the breakages
// a row can ask for. Shared by the tables of every platform.
#pragma once

#include "hnd.h"
#include "hnd_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace series_files {

// What a file of the series holds.
enum class content {
  good,          // 1024-byte header, then the stream of the file's own image
  cut,           // the first `at` bytes of the good file
  invalid_code,  // the good file with the code of pixel `at` made 3
  exact_size,    // exactly ndets * nslices + 1024 bytes: a zero header, then ones
};

struct series_file {
  std::int64_t index;
  content kind = content::good;
  std::int64_t at = 0;
};

inline std::string file_name(const std::string& prefix, std::int64_t index) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%5.5lld", static_cast<long long>(index));
  return prefix + digits + ".hnd";
}

// A different image for every index, with differences of all three widths.
inline std::vector<std::uint32_t> image_of(std::int64_t index, std::int32_t ndets, std::int32_t nslices) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(ndets) * nslices);
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    const std::uint32_t hash =
        static_cast<std::uint32_t>(p + 1) * 2654435761u ^ static_cast<std::uint32_t>(index + 11) * 40503u;
    pixels[p] = hash >> (p % 3 == 0 ? 26 : p % 3 == 1 ? 17 : 1);
  }
  return pixels;
}

// The stream of the good file of an index.
inline std::vector<std::uint8_t> stream_of(std::int64_t index, std::int32_t ndets, std::int32_t nslices) {
  return compress_hnd(image_of(index, ndets, nslices).data(), ndets, nslices);
}

inline std::vector<std::uint8_t> file_bytes(const series_file& f, std::int32_t ndets, std::int32_t nslices) {
  if (f.kind == content::exact_size) {
    std::vector<std::uint8_t> bytes(1024 + static_cast<std::size_t>(ndets) * nslices, 0xFF);
    std::fill_n(bytes.begin(), 1024, 0);
    return bytes;
  }
  // A header of ones: read as a stream, its first code would be 3.
  std::vector<std::uint8_t> bytes(1024, 0xFF);
  std::vector<std::uint8_t> stream = stream_of(f.index, ndets, nslices);
  if (f.kind == content::invalid_code) {
    const std::int64_t k = f.at - ndets - 1;
    stream[static_cast<std::size_t>(k / 4)] |= static_cast<std::uint8_t>(3 << 2 * (k % 4));
  }
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  if (f.kind == content::cut) bytes.resize(static_cast<std::size_t>(f.at));
  return bytes;
}

// Where the bytes of each pixel begin in the good file of an index, header
// included; the entry after the last pixel is where the file ends.
inline std::vector<std::int64_t> pixel_starts(std::int64_t index, std::int32_t ndets, std::int32_t nslices) {
  std::vector<std::int64_t> starts = hnd_pixel_starts(stream_of(index, ndets, nslices), ndets, nslices);
  for (std::int64_t& at : starts) at += hnd_header_bytes;
  return starts;
}

inline std::vector<std::uint8_t> little_endian(const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t v : pixels)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
  return bytes;
}

// What the program prints for "?", run as hnddc.
inline const std::string help_text =
    "\nCone Beam CT Decompress the HND format file\n"
    "Usage: hnddc proj -p pxls[256] -d dets[1024] -st IMGOFF[0] -s steps[1000] -z slice[768] -fov [400.0mm]\n"
    "example: hnddc proj -s 450.\n\n";

// What the program prints for -h and --help, run as hnddc.
inline const std::string options_text =
    "\n"
    "Cone Beam CT Decompress the HND format file\n"
    "Usage: hnddc PREFIX [option ...]\n"
    "PREFIX is everything before the five-digit index: scans/Proj_ reads\n"
    "scans/Proj_00000.hnd, scans/Proj_00001.hnd, ... and writes each image\n"
    "beside its input, to the input's name followed by dc.\n"
    "\n"
    "  Option       Sets                                         Default\n"
    "  -s VIEWS     most files to convert (1 to 2147483647)      1000\n"
    "  -d DETS      image width, pixels per row (at least 1)     1024\n"
    "  -z SLICES    image height, rows (at least 2)              768\n"
    "  -fit         find the width and height from the first     off\n"
    "               views' streams (with -d or -z, the other)\n"
    "  -st FIRST    first index to try                           0\n"
    "  -o DIR       write the outputs into the existing folder   beside the\n"
    "               DIR                                          inputs\n"
    "  -sync        every output on the device before the        off\n"
    "               summary\n"
    "  -mhd         also write a MetaImage header of the series  off\n"
    "  -j THREADS   convert on this many threads (0 to 256; 0:   1\n"
    "               one a processor); memory holds one view a\n"
    "               thread\n"
    "  -png FILE    also write a PNG picture of the run to FILE  none\n"
    "  -follow SECS after the views there, wait for each next    off\n"
    "               view and convert it once complete; end when\n"
    "               none came for SECS (1 to 86400); no -s is\n"
    "               no limit\n"
    "  -p PXLS      pixel setting, read and kept, not used       256\n"
    "  -fov MM      field of view, read and kept, not used       400.0\n"
    "  -pz Z        slice setting, read and kept, not used       1.0\n"
    "  -hscan       switch, read and kept, not used              off\n"
    "  -ext TEXT    text setting, read and kept, not used        NULL\n"
    "\n"
    "With no argument: the series G:\\Kestrovandel\\Proj_, -s 300, -fov 256.0.\n"
    "? alone gives the short help, -V the version.\n"
    "\n";

inline std::string summary(int total, const std::string& last) {
  return "\tTotal file " + std::to_string(total) + "\n\tLast file " + last + "\n\tEnd of Program\n";
}

// The fault rows of the end-to-end tables break the second of three files of
// 16 x 4 pixels, wide enough for the decoder's vector paths.
constexpr std::int32_t fault_ndets = 16;
constexpr std::int32_t fault_nslices = 4;
constexpr std::int64_t fault_pixels = std::int64_t{fault_ndets} * fault_nslices;

// Where the second file is cut: before a pixel's bytes, or in their middle
// (before them too when it has only one); before(fault_pixels) is its size.
inline std::int64_t before(std::int64_t pixel) {
  static const std::vector<std::int64_t> starts = pixel_starts(1, fault_ndets, fault_nslices);
  return starts[static_cast<std::size_t>(pixel)];
}
inline std::int64_t inside(std::int64_t pixel) { return (before(pixel) + before(pixel + 1)) / 2; }

// What the problem line of such a file says after its name.
inline std::string too_small(std::int64_t size) {
  return "has filesize " + std::to_string(size) + " too small for " + std::to_string(fault_ndets) +
         " ndets and " + std::to_string(fault_nslices) + " nslices";
}
inline std::string ends_at(std::int64_t pixel) { return "has data ending at pixel " + std::to_string(pixel); }

}  // namespace series_files
