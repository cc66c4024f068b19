/*
 * Writes an image as a table of 2-bit codes, then the first row and one more pixel whole, then
 * each later pixel's difference from a prediction out of earlier pixels, in one, two or four
 * bytes.
 */
#include "hnd.h"

namespace {

void store(std::vector<std::uint8_t>& out, std::uint32_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The code of the narrowest width that holds the difference d.
unsigned width_code(std::int32_t d) {
  // A difference of 200 takes code 1, since one byte would sign-extend to -56.
  if (d >= -128 && d <= 127) return 0;
  if (d >= -32768 && d <= 32767) return 1;
  return 2;
}

}  // namespace

std::vector<std::uint8_t> compress_hnd(const std::uint32_t* pixels, std::int32_t ndets,
                                       std::int32_t nslices) {
  // The longest stream is also the check of the dimensions, before any pixel
  // is read.
  const std::uint64_t longest = hnd_longest_stream(ndets, nslices);
  if (longest == 0) return {};
  const auto width = static_cast<std::int64_t>(ndets);
  const std::int64_t count = width * nslices;
  const auto table = static_cast<std::size_t>(hnd_code_table_length(ndets, nslices));

  std::vector<std::uint8_t> out(table, 0);
  out.reserve(static_cast<std::size_t>(longest));
  for (std::int64_t p = 0; p <= width; ++p) store(out, pixels[p], 4);
  for (std::int64_t p = width + 1; p < count; ++p) {
    // Unsigned sums wrap modulo 2^32 here and in the decoder alike, so every pixel value comes
    // back exactly.
    const std::uint32_t predicted = pixels[p - 1] + pixels[p - width] - pixels[p - width - 1];
    const auto d = static_cast<std::int32_t>(pixels[p] - predicted);
    const unsigned code = width_code(d);
    const std::int64_t k = p - width - 1;
    // ORing needs the table zeroed first; k = 5 with code 2 puts 8 into byte 1.
    out[static_cast<std::size_t>(k >> 2)] |= static_cast<std::uint8_t>(code << (2 * (k & 3)));
    store(out, static_cast<std::uint32_t>(d), 1u << code);
  }
  return out;
}
