#include "hnd.h"

#include <algorithm>
#include <cstring>

namespace {

// How far back from the end the zero bytes of [data, data + size) go.
std::uint64_t zero_run_start(const std::uint8_t* data, std::uint64_t size) {
  std::uint64_t at = size;
  // Eight bytes at a time while they are all zero, then byte by byte.
  while (at >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at - 8, sizeof word);
    if (word != 0) break;
    at -= 8;
  }
  while (at > 0 && data[at - 1] == 0) --at;
  return at;
}

// The longest run of zero bytes in [data + from, data + to).
std::uint64_t longest_zero_run(const std::uint8_t* data, std::uint64_t from, std::uint64_t to) {
  std::uint64_t longest = 0;
  std::uint64_t run = 0;
  for (std::uint64_t i = from; i < to; ++i) {
    run = data[i] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace

std::uint64_t hnd_unwritten_tail(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                                 std::int32_t nslices, std::uint64_t consumed) {
  if (hnd_longest_stream(ndets, nslices) == 0 || consumed > size) return size;
  const std::uint64_t start = zero_run_start(data, size);
  if (size - start < hnd_zero_run_sign) return size;
  if (start == 0) return 0;
  // Bytes left after the stream that are zero are padding unless the zeros
  // reach well back into the stream itself.
  if (consumed < size) return start + hnd_zero_run_sign <= consumed ? start : size;
  const std::uint64_t first_difference = static_cast<std::uint64_t>(hnd_code_table_length(ndets, nslices)) +
                                         4 * static_cast<std::uint64_t>(ndets) + 4;
  if (start < first_difference) return size;
  // A flat stretch of the image (an empty or saturated part of the panel)
  // makes zero differences of its own, in the rows above as well as in the
  // last one: compared with the runs of the bytes just before, it is no sign.
  const std::uint64_t window = std::min<std::uint64_t>(4096, 4 * static_cast<std::uint64_t>(ndets));
  const std::uint64_t from = start - std::min(window, start - first_difference);
  const std::uint64_t before = longest_zero_run(data, from, start);
  return size - start >= 4 * before ? start : size;
}
