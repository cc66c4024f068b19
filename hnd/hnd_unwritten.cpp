#include "hnd.h"

#include <cstring>

std::uint64_t hnd_unwritten_tail(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                                 std::int32_t nslices, std::uint64_t consumed) {
  // A stream that ends where its data does is left to the decoder's sign:
  // constant rows at the end of an image (saturated, dead or blanked) are
  // zero bytes too, under one-byte codes.
  if (hnd_longest_stream(ndets, nslices) == 0 || consumed >= size) return size;
  std::uint64_t start = size;
  // Eight bytes at a time while they are all zero, then byte by byte.
  while (start >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data + start - 8, sizeof word);
    if (word != 0) break;
    start -= 8;
  }
  while (start > 0 && data[start - 1] == 0) --start;
  // Zero bytes after a stream are padding unless they reach well back into
  // the stream itself, as where its code table was never written.
  return start + hnd_zero_run_sign <= consumed ? start : size;
}
