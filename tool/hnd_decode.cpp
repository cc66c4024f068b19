/*
 * Decodes a compressed image held as three runs: a table of 2-bit codes, the first ndets + 1
 * pixels as 32-bit values, then one difference of 1, 2 or 4 bytes for each remaining pixel.
 * decompress_hnd rebuilds each of those from three earlier pixels, so decoding runs strictly in
 * order. On success the caller owns the matrix; otherwise it gets a status and the pixel where
 * decoding stopped.
 */
#include "arrays.h"
#include "hnd.h"

namespace {

std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The difference at p in the given width, sign-extended and taken as 32 bits.
std::uint32_t load_difference(const std::uint8_t* p, unsigned code) {
  switch (code) {
    case 0:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(p[0])));
    case 1:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(
          static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8))));
    // Code 2; the caller turns code 3 away first.
    default:
      return load_u32(p);
  }
}

}  // namespace

// One code for each pixel after the first ndets + 1, four to a byte, rounded up: 4 x 3 pixels have
// 7 codes, and (8 + 2) / 4 = 2 bytes.
std::int64_t hnd_code_table_length(std::int32_t ndets, std::int32_t nslices) {
  return ((static_cast<std::int64_t>(nslices) - 1) * ndets + 2) / 4;
}

hnd_decoded decompress_hnd(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                           std::int32_t nslices) {
  const auto width = static_cast<std::int64_t>(ndets);
  const std::int64_t pixels = width * nslices;
  const auto table = static_cast<std::uint64_t>(hnd_code_table_length(ndets, nslices));
  const std::uint8_t* const codes = data;

  // The stored pixels 0 .. W come first; when the data ends among them, the
  // first one it cannot hold is where decoding stops.
  const std::uint64_t stored = static_cast<std::uint64_t>(width + 1) * 4;
  if (size < table + stored) {
    const std::int64_t pixel = size < table ? 0 : static_cast<std::int64_t>((size - table) / 4);
    return {hnd_status::truncated, nullptr, pixel};
  }

  std::uint32_t** image = usimatrix(0, nslices - 1, 0, ndets - 1);
  // Indexes the whole image as one run, so the rows must be contiguous.
  std::uint32_t* const v = image[0];
  std::uint64_t pos = table;
  for (std::int64_t p = 0; p <= width; ++p, pos += 4) v[p] = load_u32(data + pos);

  for (std::int64_t p = width + 1; p < pixels; ++p) {
    // Codes fill each byte from its low bits: with width 4, pixel 10 has k = 5, bits 2 and 3 of
    // byte 1.
    const std::int64_t k = p - width - 1;
    const unsigned code = (codes[k >> 2] >> (2 * (k & 3))) & 3u;
    const std::uint64_t bytes = 1u << code;
    // pos never passes size, so the subtraction cannot wrap.
    if (code == 3 || size - pos < bytes) {
      free_usimatrix(image, 0, nslices - 1, 0, ndets - 1);
      return {code == 3 ? hnd_status::invalid_code : hnd_status::truncated, nullptr, p};
    }
    // Left plus above less above-left, modulo 2^32: 100, 110 and 105 with a difference of -2 give
    // 103. At a row's start, left is the previous row's last pixel.
    v[p] = load_difference(data + pos, code) + v[p - 1] + v[p - width] - v[p - width - 1];
    pos += bytes;
  }
  return {hnd_status::ok, image, 0};
}
