#include "hnd.h"
#include "hnd_kernels.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint64_t low_bits = 0x5555555555555555u;

// The 32 codes of a 64-bit word of the table: whether one of them is 3, and
// their summed widths. A code's width 1 << c is 1 + lo + 3 * hi for its bits
// hi lo when c < 3, so the widths add up field by field without a branch.
bool word_has_invalid(std::uint64_t x) { return ((x & (x >> 1)) & low_bits) != 0; }

std::uint64_t word_widths(std::uint64_t x) {
  std::uint64_t s = (x & low_bits) + 3 * ((x >> 1) & low_bits);  // 2-bit fields, at most 3
  s = (s & 0x3333333333333333u) + ((s >> 2) & 0x3333333333333333u);
  s = (s + (s >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return 32 + ((s * 0x0101010101010101u) >> 56);
}

std::uint64_t load_word(const std::uint8_t* p) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, sizeof x);  // the byte order does not matter to a sum over all 32 codes
  return x;
}

// The table bytes of 64 bytes of codes and their summed widths, that is
// what 256 codes add to g below, and whether one of them is 3. A plain loop
// of byte arithmetic the compiler makes into vector code: each byte's four
// codes give 1 + lo + 3 * hi less 1 each, summed in its bit fields.
struct block_step {
  std::uint32_t bytes;
  bool invalid;
};

block_step block_of_codes(const std::uint8_t* p) {
  std::uint16_t sum = 0;
  std::uint8_t bad = 0;
  for (int i = 0; i < 64; ++i) {
    const std::uint8_t b = p[i];
    auto x = static_cast<std::uint8_t>((b & 0x55u) + 3 * ((b >> 1) & 0x55u));
    x = static_cast<std::uint8_t>((x & 0x33u) + ((x >> 2) & 0x33u));
    x = static_cast<std::uint8_t>((x & 0x0Fu) + (x >> 4));
    sum = static_cast<std::uint16_t>(sum + x);
    bad = static_cast<std::uint8_t>(bad | (b & (b >> 1) & 0x55u));
  }
  // A byte of the table and four codes of at least one byte each, 64 times.
  return {sum + 64u * 5, bad != 0};
}

// The least a block and a word of codes add: a table byte and four codes of
// one byte each, a byte.
constexpr std::uint64_t least_block = 320;
constexpr std::uint64_t least_word = 40;

// Whether W divides n + 1, in 32 bits where they fit, which is much the faster.
bool divides(std::uint64_t w, std::uint64_t n) {
  if ((n + 1) >> 32 == 0) return static_cast<std::uint32_t>(n + 1) % static_cast<std::uint32_t>(w) == 0;
  return (n + 1) % w == 0;
}

unsigned code_at(const std::uint8_t* data, std::uint64_t k) { return (data[k / 4] >> (2 * (k % 4))) & 3u; }

// L for dimensions inside the format.
std::uint64_t table_bytes(std::uint64_t ndets, std::uint64_t nslices) {
  return ((nslices - 1) * ndets + 2) / 4;
}

// The summed widths of the first `codes` codes, or of those before the first
// code 3 or the end of [data, data + size) when one comes first.
std::uint64_t summed_widths(const std::uint8_t* data, std::size_t size, std::uint64_t codes) {
  std::uint64_t k = 0, sum = 0;
  while (codes - k >= 32 && size - k / 4 >= 8) {
    const std::uint64_t x = load_word(data + k / 4);
    if (word_has_invalid(x)) break;
    sum += word_widths(x);
    k += 32;
  }
  for (; k < codes && k / 4 < size; ++k) {
    const unsigned code = code_at(data, k);
    if (code == 3) break;
    sum += 1u << code;
  }
  return sum;
}

// The ranges as they count: least widths of 1, least heights of 2; false
// when one of them is empty.
struct bounds {
  std::uint64_t least_w, most_w, least_h, most_h;
};

bool bounds_of(const hnd_fit_range& r, bounds& b) {
  b.least_w = static_cast<std::uint64_t>(std::max<std::int32_t>(r.least_ndets, 1));
  b.least_h = static_cast<std::uint64_t>(std::max<std::int32_t>(r.least_nslices, 2));
  if (r.most_ndets < 1 || r.most_nslices < 2) return false;
  b.most_w = static_cast<std::uint64_t>(r.most_ndets);
  b.most_h = static_cast<std::uint64_t>(r.most_nslices);
  return b.least_w <= b.most_w && b.least_h <= b.most_h;
}

// Whether a stream of `length` bytes is longer than any of the ranges can take.
bool beyond_ranges(std::uint64_t length, const bounds& b) {
  const std::uint64_t longest =
      hnd_longest_stream(static_cast<std::int32_t>(b.most_w), static_cast<std::int32_t>(b.most_h));
  return longest != 0 && length > longest;  // 0: beyond what a size counts, so no bound
}

}  // namespace

std::size_t hnd_fit_reads(std::size_t length, const hnd_fit_range& range) {
  bounds b{};
  if (!bounds_of(range, b) || length < 8 || beyond_ranges(length, b)) return 0;
  const std::uint64_t w = std::min<std::uint64_t>(b.most_w, (length - 4) / 4);
  // No code of a fit of the ranges lies beyond the table of its widest and tallest.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>({length, length / 5 + 1, w < b.least_w ? 0 : table_bytes(w, b.most_h)}));
}

hnd_counts hnd_count_pixels(const std::uint32_t* v, std::size_t count, std::int32_t ndets) {
  hnd_counts c{0, 0, static_cast<std::int64_t>(count)};
  if (ndets < 1) return c;
  const auto w = static_cast<std::uint64_t>(ndets);
  std::uint64_t i = 0;
  for (; count - i >= 64; i += 64) {
    std::uint32_t block = 0;
    for (std::uint64_t j = 0; j < 64; ++j) block += v[i + j] > 0xFFFFu ? 1u : 0u;
    c.wide += block;
  }
  for (; i < count; ++i) c.wide += v[i] > 0xFFFFu ? 1 : 0;
  i = w + 1;
  for (; i < count && count - i >= 64; i += 64) {
    std::uint32_t block = 0;
    for (std::uint64_t j = 0; j < 64; ++j) {
      const std::uint64_t p = i + j;
      block += v[p] - v[p - 1] - v[p - w] + v[p - w - 1] == 0 ? 1u : 0u;
    }
    c.zeros += block;
    // The first change is looked for only in the block that holds it.
    if (block != 64 && c.first_change == static_cast<std::int64_t>(count))
      for (std::uint64_t p = i; p < i + 64; ++p)
        if (v[p] - v[p - 1] - v[p - w] + v[p - w - 1] != 0) {
          c.first_change = static_cast<std::int64_t>(p);
          break;
        }
  }
  for (; i < count; ++i) {
    const bool zero = v[i] - v[i - 1] - v[i - w] + v[i - w - 1] == 0;
    c.zeros += zero ? 1 : 0;
    if (!zero && c.first_change == static_cast<std::int64_t>(count))
      c.first_change = static_cast<std::int64_t>(i);
  }
  return c;
}

// The stream of n codes is g(n) + 4 * W + 4 bytes long, g(n) = (n + 3) / 4 +
// P(n) rising by at least 1 a code, so each W has at most one exact n, the one
// with g(n) = length - 4 * W - 4. Those targets rise by 4 as W falls: one pass
// up the code table, from the widest W down, meets each in turn, whole bytes
// and words of codes at a time, and the codes of one byte where a target
// falls. Every read lies below hnd_fit_reads(length): the pass only reads a
// byte that holds a code n with g(n) below the largest target, and
// g(n) >= 5 * ((n + 3) / 4) - 3.
std::size_t hnd_exact_fits(const std::uint8_t* data, std::size_t length, const hnd_fit_range& range,
                           hnd_fit* fits, std::size_t capacity) {
  bounds r{};
  if (!bounds_of(range, r) || length < 8 || beyond_ranges(length, r)) return 0;
  const std::uint64_t least = r.least_w;
  const std::uint64_t size = length;
  // The widest W whose stored pixels fit at all.
  std::uint64_t w = std::min<std::uint64_t>(r.most_w, (size - 4) / 4);
  if (w < least) return 0;
  std::uint64_t target = size - 4 * w - 4;
  const std::uint64_t readable = hnd_fit_reads(length, range);

  std::size_t count = 0;
  std::uint64_t m = 0, g = 0;  // g = g(4 * m): the codes of bytes 0 .. m - 1
  for (;; --w, target += 4) {
    // On to the byte whose codes reach the target; a step is taken only when
    // it ends below it, so g stays below every later target too.
    for (;;) {
      const std::uint64_t left = readable - std::min(m, readable);
      // The least each step can add comes first, so that near a target no
      // step is worked out only to be refused.
      if (left >= 64 && g + least_block < target) {
        const block_step b = block_of_codes(data + m);
        if (!b.invalid && g + b.bytes < target) {
          g += b.bytes;
          m += 64;
          continue;
        }
      }
      if (left >= 8 && g + least_word < target) {
        const std::uint64_t x = load_word(data + m);
        if (!word_has_invalid(x) && g + 8 + word_widths(x) < target) {
          g += 8 + word_widths(x);
          m += 8;
          continue;
        }
      }
      if (left >= 1 && g + 5 < target) {
        const hnd_quad& q = hnd_quads.of[data[m]];
        if (q.valid && g + 1 + q.length < target) {
          g += 1 + q.length;
          ++m;
          continue;
        }
      }
      break;
    }
    // The n in byte m, if any, with g(n) at the target. A code 3, or the end
    // of what may be read, before the target ends every later one too.
    std::uint64_t n = 4 * m, at = g;
    if (at < target) {
      if (m >= readable) return count;
      for (unsigned j = 0; j < 4 && at < target; ++j, ++n) {
        const unsigned code = (data[m] >> (2 * j)) & 3u;
        if (code == 3) return count;
        at += (j == 0 ? 1 : 0) + (1u << code);
      }
    }
    if (at == target && divides(w, n)) {
      const std::uint64_t h = (n + 1) / w + 1;
      if (h >= r.least_h && h <= r.most_h &&
          hnd_longest_stream(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)) != 0) {
        if (count < capacity) fits[count] = {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
        ++count;
      }
    }
    if (w == least) return count;
  }
}

std::int32_t hnd_sample_row_count(std::int32_t ndets, std::int32_t nslices) {
  if (hnd_longest_stream(ndets, nslices) == 0) return 0;
  const std::int64_t rows = (hnd_sample_pixels + ndets - 1) / ndets;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(rows, 2, nslices));
}

std::size_t hnd_sample_room(std::int32_t ndets) {
  if (ndets < 1) return 0;
  const auto w = static_cast<std::uint64_t>(ndets);
  const std::uint64_t rows = std::max<std::uint64_t>(2, (hnd_sample_pixels + w - 1) / w);
  // The pixels, then the stream at its longest: the table and 4 bytes a pixel.
  const std::uint64_t words = 2 * rows * w + (table_bytes(w, rows) + 3) / 4;
  return static_cast<std::size_t>(std::min<std::uint64_t>(words, std::numeric_limits<std::size_t>::max()));
}

hnd_sample hnd_sample_rows(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                           std::int32_t nslices, std::uint32_t* room, std::size_t capacity) {
  const std::int32_t rows = hnd_sample_row_count(ndets, nslices);
  if (rows == 0) return {hnd_status::bad_dimensions, 0, 0, 0, 0};
  if (capacity < hnd_sample_room(ndets)) return {hnd_status::buffer_too_small, 0, 0, 0, 0};
  const auto w = static_cast<std::uint64_t>(ndets);
  const std::uint64_t pixels = w * static_cast<std::uint64_t>(rows);
  const std::uint64_t codes = pixels - w - 1;
  const std::uint64_t own_table = table_bytes(w, static_cast<std::uint64_t>(rows));
  const std::uint64_t table = table_bytes(w, static_cast<std::uint64_t>(nslices));

  // The sample's stream after its pixels: its own code table, the first
  // codes of the whole one, then the stored pixels and its differences, which
  // lie after the whole table. A data that ends early leaves it short, and the
  // decoder says where.
  auto* const stream = reinterpret_cast<std::uint8_t*>(room + pixels);
  const std::uint64_t head = std::min<std::uint64_t>(own_table, size);
  std::memcpy(stream, data, head);
  std::uint64_t tail = 0;
  if (head == own_table && table < size) {
    const std::uint64_t wanted = 4 * w + 4 + summed_widths(data, size, codes);
    tail = std::min<std::uint64_t>(wanted, size - table);
    std::memcpy(stream + head, data + table, tail);
  }
  const hnd_result r = decompress_hnd_into(stream, head + tail, ndets, rows, room, pixels);
  if (r.status != hnd_status::ok) return {r.status, r.pixel, 0, 0, 0};
  const hnd_counts c = hnd_count_pixels(room, pixels, ndets);
  return {hnd_status::ok, 0, static_cast<std::int64_t>(pixels), c.wide, c.zeros};
}
