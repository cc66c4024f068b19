#include "hnd.h"
#include "hnd_kernels.h"

#include <algorithm>
#include <limits>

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
      return static_cast<std::uint32_t>(
          static_cast<std::int32_t>(static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8))));
    default:
      return load_u32(p);
  }
}

// The difference whose bytes sit at the bottom of the 32-bit load at p,
// sign-extended by the shift of hnd_quad.
std::uint32_t shifted_difference(const std::uint8_t* p, unsigned shift) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(load_u32(p) << shift) >> shift);
}

// Whether a difference read with the given code is a 0 stored in two or four
// bytes.
bool stored_wide(std::uint32_t d, unsigned code) { return d == 0 && (code == 1 || code == 2); }

// The width below which a path's groups would need pixels of the row above
// that are not done yet; narrower images take the scalar path. Unused where
// the vector paths are not built.
[[maybe_unused]] std::int64_t group_width(hnd_path path) {
  switch (path) {
    case hnd_path::avx2:
      return 8;
    case hnd_path::avx512:
      return 16;
    case hnd_path::scalar:
      break;
  }
  return 0;
}

// Quads of the scalar path checked for a 0 stored wide together: 512 pixels.
constexpr std::int64_t block_quads = 128;

// A copy of the quad table of its own, reached without the indirection a
// shared one takes in position-independent code.
constexpr hnd_quad_table quads = hnd_quads;

// L for dimensions that hnd_longest_stream has already let through.
std::uint64_t table_bytes(std::int32_t ndets, std::int32_t nslices) {
  return (static_cast<std::uint64_t>(nslices - 1) * static_cast<std::uint64_t>(ndets) + 2) / 4;
}

}  // namespace

std::int64_t hnd_first_wide(const std::uint8_t* data, std::int64_t width, std::int64_t from, std::int64_t to,
                            std::uint64_t pos) {
  for (std::int64_t p = from; p < to; ++p) {
    const std::int64_t k = p - width - 1;
    const unsigned code = (data[k >> 2] >> (2 * (k & 3))) & 3u;
    if (stored_wide(load_difference(data + pos, code), code)) return p;
    pos += 1u << code;
  }
  return -1;
}

std::uint64_t hnd_longest_stream(std::int32_t ndets, std::int32_t nslices) {
  if (ndets < 1 || nslices < 2) return 0;
  // Both dimensions are below 2^31, so the pixels are below 2^62 and the table
  // below 2^60: only the sum against the largest size needs care, and the
  // comparison is made without forming it.
  const std::uint64_t pixels = static_cast<std::uint64_t>(ndets) * static_cast<std::uint64_t>(nslices);
  const std::uint64_t table = table_bytes(ndets, nslices);
  constexpr std::uint64_t most = std::numeric_limits<std::size_t>::max();
  if (table > most || pixels > (most - table) / 4) return 0;
  return table + 4 * pixels;
}

std::int64_t hnd_code_table_length(std::int32_t ndets, std::int32_t nslices) {
  if (hnd_longest_stream(ndets, nslices) == 0) return 0;
  return static_cast<std::int64_t>(table_bytes(ndets, nslices));
}

const char* hnd_status_text(hnd_status status) {
  switch (status) {
    case hnd_status::ok:
      return "a complete image";
    case hnd_status::invalid_code:
      return "an invalid code";
    case hnd_status::truncated:
      return "data ending";
    case hnd_status::bad_dimensions:
      return "dimensions outside the format";
    case hnd_status::buffer_too_small:
      return "too small an image buffer";
  }
  return "an unknown outcome";
}

// Builds for other processors have the scalar path only.
bool hnd_path_supported(hnd_path path) {
  switch (path) {
    case hnd_path::scalar:
      return true;
#ifdef HND_VECTOR_PATHS
    case hnd_path::avx2:
      return __builtin_cpu_supports("avx2");
    case hnd_path::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vpopcntdq") &&
             __builtin_cpu_supports("popcnt");
#else
    case hnd_path::avx2:
    case hnd_path::avx512:
      return false;
#endif
  }
  return false;
}

hnd_path hnd_fastest_path() {
  for (const hnd_path path : {hnd_path::avx512, hnd_path::avx2})
    if (hnd_path_supported(path)) return path;
  return hnd_path::scalar;
}

hnd_result decompress_hnd_rows_into_path([[maybe_unused]] hnd_path path, const std::uint8_t* data,
                                         std::size_t size, std::int32_t ndets, std::int32_t nslices,
                                         std::int32_t rows, std::uint32_t* image, std::size_t capacity) {
  // The checks come before the first read or write: the sizes below are
  // computed from dimensions that are known to fit.
  if (hnd_longest_stream(ndets, nslices) == 0 || rows < 1 || rows > nslices)
    return {hnd_status::bad_dimensions, 0, 0};
  const auto width = static_cast<std::int64_t>(ndets);
  const std::int64_t pixels = width * rows;
  if (capacity < static_cast<std::uint64_t>(pixels)) return {hnd_status::buffer_too_small, 0, 0};
  const std::uint64_t table = table_bytes(ndets, nslices);
  const std::uint8_t* const codes = data;

  // The stored pixels 0 .. W come first (0 .. W - 1 for the first row
  // alone); when the data ends among them, the first one it cannot hold is
  // where decoding stops.
  const std::int64_t stored_pixels = std::min(width + 1, pixels);
  const std::uint64_t stored = static_cast<std::uint64_t>(stored_pixels) * 4;
  if (size < table + stored) {
    const std::int64_t pixel = size < table ? 0 : static_cast<std::int64_t>((size - table) / 4);
    return {hnd_status::truncated, pixel, table + 4 * static_cast<std::uint64_t>(pixel)};
  }

  std::uint32_t* const v = image;
  std::uint64_t pos = table;
  for (std::int64_t p = 0; p < stored_pixels; ++p, pos += 4) v[p] = load_u32(data + pos);
  if (stored_pixels == pixels) return {hnd_status::ok, 0, pos, -1};

  hnd_position at{width + 1, pos, -1};
#ifdef HND_VECTOR_PATHS
  if (width >= group_width(path) && hnd_path_supported(path)) {
    if (path == hnd_path::avx512) at = hnd_decode_groups_avx512(data, size, v, width, pixels, at);
    if (path == hnd_path::avx2) at = hnd_decode_groups_avx2(data, size, v, width, pixels, at);
  }
#endif

  // The scalar path, and the end of every other. The prediction is taken as
  // the vector paths take it (hnd_kernels.h), with g = value[p - 1] -
  // value[p - 1 - W] held from one pixel to the next, so that the running
  // value never waits for the pixel just stored.
  pos = at.pos;
  std::int64_t wide = at.wide;
  std::uint32_t g = v[at.pixel - 1] - v[at.pixel - 1 - width];
  std::int64_t p = at.pixel;
  // Four pixels of one code byte at a time, from the start of a code byte
  // (where every path hands over), as many quads as fit both in the image and,
  // at 16 bytes a quad at most, in the data, a block of them at a time; each
  // quad with no check but for a code 3.
  for (bool whole = true; whole;) {
    std::int64_t quads_left = (pixels - p) / 4;
    if (const auto fit = static_cast<std::int64_t>((size - pos) / 16); fit < quads_left) quads_left = fit;
    whole = quads_left > 0;
    while (quads_left > 0 && whole) {
      const std::int64_t block = quads_left < block_quads ? quads_left : block_quads;
      const std::int64_t block_pixel = p;
      const std::uint64_t block_pos = pos;
      const std::uint8_t* code = codes + ((p - width - 1) >> 2);
      const std::uint8_t* const end = code + block;
      // Each difference ORed with bit 3 of its shift, which a code 0 alone
      // sets (a shift of 24): 0 only where a 0 is stored wide, and only 0
      // borrows into the top bit when 1 is taken from it in 64 bits.
      std::uint64_t zero_wide = 0;
      for (; code != end; ++code) {
        const hnd_quad& q = quads.of[*code];
        if (!q.valid) {
          whole = false;
          break;
        }
        const std::uint8_t* const s = data + pos;
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
          const std::uint32_t d = shifted_difference(s + q.offset[i], q.shift[i]);
          zero_wide |= std::uint64_t{d | (q.shift[i] & 8u)} - 1;
          g += d;
          v[p + i] = v[p + i - width] + g;
        }
        pos += q.length;
        p += 4;
      }
      if ((zero_wide >> 63) != 0 && wide < 0) wide = hnd_first_wide(data, width, block_pixel, p, block_pos);
      quads_left -= block;
    }
  }

  // One pixel at a time with its own checks, to the end or to the code 3 or
  // the end of the data that stops the quads.
  for (; p < pixels; ++p) {
    const std::int64_t k = p - width - 1;
    const unsigned code = (codes[k >> 2] >> (2 * (k & 3))) & 3u;
    const std::uint64_t bytes = 1u << code;
    if (code == 3) return {hnd_status::invalid_code, p, pos, wide};
    if (size - pos < bytes) return {hnd_status::truncated, p, pos, wide};
    const std::uint32_t d = load_difference(data + pos, code);
    if (wide < 0 && stored_wide(d, code)) wide = p;
    g += d;
    v[p] = v[p - width] + g;
    pos += bytes;
  }
  return {hnd_status::ok, 0, pos, wide};
}

hnd_result decompress_hnd_into_path(hnd_path path, const std::uint8_t* data, std::size_t size,
                                    std::int32_t ndets, std::int32_t nslices, std::uint32_t* image,
                                    std::size_t capacity) {
  return decompress_hnd_rows_into_path(path, data, size, ndets, nslices, nslices, image, capacity);
}

hnd_result decompress_hnd_into(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                               std::int32_t nslices, std::uint32_t* image, std::size_t capacity) {
  return decompress_hnd_into_path(hnd_fastest_path(), data, size, ndets, nslices, image, capacity);
}

hnd_result decompress_hnd_rows_into(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                                    std::int32_t nslices, std::int32_t rows, std::uint32_t* image,
                                    std::size_t capacity) {
  return decompress_hnd_rows_into_path(hnd_fastest_path(), data, size, ndets, nslices, rows, image, capacity);
}

const char* hnd_path_name(hnd_path path) {
  switch (path) {
    case hnd_path::scalar:
      return "scalar";
    case hnd_path::avx2:
      return "avx2";
    case hnd_path::avx512:
      return "avx512";
  }
  return "";
}
