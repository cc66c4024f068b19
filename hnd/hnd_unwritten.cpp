#include "hnd.h"

#include <algorithm>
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

// Whether every byte of [data + from, data + size) is zero: forwards, so that
// a stream whose bytes there are not is answered after a few of them,
// however long a run of zero bytes ends it.
bool zero_from(const std::uint8_t* data, std::size_t size, std::uint64_t from) {
  std::uint64_t at = from;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, sizeof word);
    if (word != 0) return false;
  }
  for (; at < size; ++at)
    if (data[at] != 0) return false;
  return true;
}

}  // namespace

std::uint64_t hnd_unwritten_tail(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                                 std::int32_t nslices, std::uint64_t consumed) {
  if (hnd_longest_stream(ndets, nslices) == 0 || size == 0 || data[size - 1] != 0) return size;
  // The first row is stored unchanged and pixel W after it. Zero bytes from
  // inside the code table on make an image of zeros; from inside the first
  // row on, an image of copies of the first row, each less by its first
  // pixel than the one above, so that they wrap below zero. Copies of a first
  // row that begins with 0 are left to the tail's sign.
  const auto table = static_cast<std::uint64_t>(hnd_code_table_length(ndets, nslices));
  bool first_pixel_not_zero = false;
  for (std::uint64_t at = table; at < table + 4 && at < size; ++at) first_pixel_not_zero |= data[at] != 0;
  const std::uint64_t limit = first_pixel_not_zero ? table + 4 * static_cast<std::uint64_t>(ndets) : table;
  if (limit >= size || zero_from(data, size, limit)) return zero_run_start(data, size);
  // A stream that ends where its data does is left to hnd_zero_tail and the
  // decoder's sign: constant rows at the end of an image (saturated, dead or
  // blanked) are zero bytes too, under one-byte codes. Zero bytes after a
  // stream are padding unless they reach well back into the stream itself,
  // as where its code table was never written.
  if (consumed >= size || consumed < hnd_zero_run_sign) return size;
  return zero_from(data, size, consumed - hnd_zero_run_sign) ? zero_run_start(data, size) : size;
}

hnd_tail hnd_zero_tail(const std::uint8_t* data, std::size_t size, std::int32_t ndets, std::int32_t nslices,
                       std::uint64_t consumed, const std::uint32_t* image, std::int64_t most) {
  if (hnd_longest_stream(ndets, nslices) == 0 || consumed != size) return {.start = size};
  const std::int64_t width = ndets;
  const std::int64_t pixels = width * nslices;
  // Backwards from the last pixel, whose difference ends where the stream
  // does, while the differences are zero bytes.
  // A table byte of zero is four one-byte codes, taken at once where their
  // four differences are zero too.
  std::int64_t counted = 0;
  std::uint64_t at = consumed;
  for (std::int64_t p = pixels - 1; p > width && counted < most;) {
    const std::int64_t k = p - width - 1;
    std::uint32_t four = 1;
    if ((k & 3) == 3 && counted + 4 <= most && data[k >> 2] == 0 && at >= 4)
      std::memcpy(&four, data + at - 4, sizeof four);
    if (four == 0) {
      at -= 4;
      counted += 4;
      p -= 4;
      continue;
    }
    const unsigned code = (data[k >> 2] >> (2 * (k & 3))) & 3u;
    const std::uint64_t bytes = 1u << code;
    if (at < bytes || !zero_from(data, at, at - bytes)) break;
    at -= bytes;
    ++counted;
    --p;
  }
  // A detector's repeated or mended rows make zero differences from the
  // second pixel of the first copy on (its first pixel takes the end of the
  // row before), and chance zeros or flat pixels reach a little before it.
  const std::int64_t first = pixels - counted;
  const std::int64_t column = first % width;
  const std::int64_t to_second = width == 1 ? 0 : column <= 1 ? 1 - column : width + 1 - column;
  const std::int64_t second = std::min(first + to_second, pixels);
  std::int64_t changes = 0;
  for (std::int64_t p = first; p < second; ++p) changes += image[p] != image[p - 1] ? 1 : 0;
  const std::uint32_t last = image[pixels - 1];
  const bool flat = std::all_of(image + first, image + pixels, [last](std::uint32_t v) { return v == last; });
  const std::int64_t rows = second < pixels ? (pixels - second + 1) / width : 0;
  // Zero differences make each pixel the one a row above it plus a constant,
  // the same over the whole tail: zero where the rows are copies.
  const bool copies = counted > 0 && last == image[pixels - 1 - width];
  // The whole run is looked for only where it is a sign.
  return {.start = flat ? at : zero_run_start(data, size),
          .pixels = counted,
          .flat = flat,
          .rows = rows,
          .changes = changes,
          .copies = copies};
}
