#include "hnd.h"

#include <cstring>

namespace {

// Where the run of zero bytes that ends [data, data + size) begins: eight
// bytes at a time while they are all zero, then byte by byte.
std::uint64_t zero_run_start(const std::uint8_t* data, std::size_t size) {
  std::uint64_t start = size;
  while (start >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data + start - 8, sizeof word);
    if (word != 0) break;
    start -= 8;
  }
  while (start > 0 && data[start - 1] == 0) --start;
  return start;
}

}  // namespace

std::uint64_t hnd_unwritten_tail(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                                 std::int32_t nslices, std::uint64_t consumed) {
  if (hnd_longest_stream(ndets, nslices) == 0 || size == 0) return size;
  const std::uint64_t start = zero_run_start(data, size);
  // The first row is stored unchanged and pixel W after it. Zero bytes from
  // inside the code table on make an image of zeros; from inside the first
  // row on, an image of copies of the first row, each less by its first
  // pixel than the one above, so that they wrap below zero. Copies of a first
  // row that begins with 0 are left to the tail's sign.
  const auto table = static_cast<std::uint64_t>(hnd_code_table_length(ndets, nslices));
  const std::uint64_t first_row_end = table + 4 * static_cast<std::uint64_t>(ndets);
  const auto first_pixel_not_zero = [&] {
    for (std::uint64_t at = table; at < table + 4 && at < size; ++at)
      if (data[at] != 0) return true;
    return false;
  };
  if (start < size && (start <= table || (start <= first_row_end && first_pixel_not_zero()))) return start;
  // A stream that ends where its data does is left to hnd_zero_tail and the
  // decoder's sign: constant rows at the end of an image (saturated, dead or
  // blanked) are zero bytes too, under one-byte codes. Zero bytes after a
  // stream are padding unless they reach well back into the stream itself,
  // as where its code table was never written.
  if (consumed >= size) return size;
  return start + hnd_zero_run_sign <= consumed ? start : size;
}

hnd_tail hnd_zero_tail(const std::uint8_t* data, std::size_t size, std::int32_t ndets, std::int32_t nslices,
                       std::uint64_t consumed, const std::uint32_t* image, std::int64_t most) {
  if (hnd_longest_stream(ndets, nslices) == 0 || consumed != size) return {size, 0, true};
  const std::uint64_t start = zero_run_start(data, size);
  const std::int64_t width = ndets;
  const std::int64_t pixels = width * nslices;
  // Backwards from the last pixel: its difference ends where the stream does.
  std::int64_t counted = 0;
  std::uint64_t at = consumed;
  for (std::int64_t p = pixels - 1; p > width && counted < most; --p) {
    const std::int64_t k = p - width - 1;
    const unsigned code = (data[k >> 2] >> (2 * (k & 3))) & 3u;
    const std::uint64_t bytes = 1u << code;
    if (at < start + bytes) break;
    at -= bytes;
    ++counted;
  }
  bool flat = true;
  for (std::int64_t p = pixels - counted; p < pixels && flat; ++p) flat = image[p] == image[pixels - 1];
  return {start, counted, flat};
}
