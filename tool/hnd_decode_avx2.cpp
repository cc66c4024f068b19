// The AVX2 kernel: eight pixels, two code bytes, at a time. Compiled with -mavx2
// and called only when the CPU has it.
#include "hnd_kernels.h"

#include <immintrin.h>

namespace {

constexpr std::int64_t lanes = 8;
// A group reads 16 bytes at its start and 16 after its first four differences,
// which take at most 16: nothing past 32 bytes from its start.
constexpr std::uint64_t group_reach = 32;
// Groups checked for a 0 stored wide together: 512 pixels.
constexpr std::int64_t block_groups = 64;

// For each code byte, the byte shuffle that moves each of its four differences
// to the top of its 32-bit lane from a 16-byte load at the first one, and the
// arithmetic shifts of hnd_quad that bring them down, sign-extended. The bytes
// below a narrow difference are zeroed (index bit 7) and shifted out.
struct lane_layout {
  alignas(32) std::uint8_t order[16];
  std::uint32_t shift[4];
};

struct layout_table {
  lane_layout of[256];
};

consteval layout_table make_layouts() {
  layout_table t{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    const hnd_quad& q = hnd_quads.of[byte];
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned missing = q.shift[i] / 8u;
      t.of[byte].shift[i] = q.shift[i];
      for (unsigned j = 0; j < 4; ++j)
        t.of[byte].order[4 * i + j] =
            static_cast<std::uint8_t>(j < missing ? 0x80 : q.offset[i] + j - missing);
    }
  }
  return t;
}

constexpr layout_table layouts = make_layouts();
// A copy of its own, reached without the indirection a shared one takes in
// position-independent code.
constexpr hnd_quad_table quads = hnd_quads;

__m256i load_pair(const void* low, const void* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

}  // namespace

hnd_position hnd_decode_groups_avx2(const std::uint8_t* data, std::size_t size, std::uint32_t* v,
                                    std::int64_t width, std::int64_t pixels, hnd_position at) {
  std::int64_t p = at.pixel;
  std::uint64_t pos = at.pos;
  std::int64_t wide = at.wide;
  __m256i carry = _mm256_set1_epi32(static_cast<int>(v[p - 1] - v[p - 1 - width]));
  const __m256i last_lane = _mm256_set1_epi32(7);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i eight = _mm256_set1_epi32(8);
  for (;;) {
    // Every group moves on by at most group_reach bytes, so this many groups
    // in a row all read inside the data.
    std::int64_t groups = (pixels - p) / lanes;
    if (const auto fit = static_cast<std::int64_t>((size - pos) / group_reach); fit < groups) groups = fit;
    if (groups == 0) break;
    while (groups > 0) {
      const std::int64_t block = groups < block_groups ? groups : block_groups;
      const std::int64_t block_pixel = p;
      const std::uint64_t block_pos = pos;
      // All ones in the lanes where the block has a 0 stored wide.
      __m256i zero_wide = zero;
      bool invalid = false;
      for (std::int64_t done = 0; done < block; ++done) {
        const std::uint8_t* const code = data + ((p - width - 1) >> 2);
        const unsigned c0 = code[0];
        const unsigned c1 = code[1];
        const unsigned pair = c0 | c1 << 8;
        if ((pair & (pair >> 1) & 0x5555u) != 0) {
          invalid = true;
          break;
        }

        const lane_layout& l0 = layouts.of[c0];
        const lane_layout& l1 = layouts.of[c1];
        const std::uint8_t first = quads.of[c0].length;
        const unsigned step = first + quads.of[c1].length;
        const std::uint8_t* const s = data + pos;
        __m256i d = _mm256_shuffle_epi8(load_pair(s, s + first), load_pair(l0.order, l1.order));
        // A 0 is stored wide where the lane's shift is 16 or 0 (a code 1 or 2):
        // each lane is compared with 0 there, and under a code 0 with 2^30, which
        // no signed byte equals.
        const __m256i shift = load_pair(l0.shift, l1.shift);
        d = _mm256_srav_epi32(d, shift);
        zero_wide = _mm256_or_si256(
            zero_wide, _mm256_cmpeq_epi32(d, _mm256_slli_epi32(_mm256_and_si256(shift, eight), 27)));

        // Running sum over the eight lanes: within each half, then the low
        // half's total into the high half, then what came before the group.
        d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
        d = _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
        d = _mm256_add_epi32(d, _mm256_permute2x128_si256(_mm256_shuffle_epi32(d, 0xFF), d, 0x08));
        const __m256i g = _mm256_add_epi32(d, carry);
        carry = _mm256_permutevar8x32_epi32(g, last_lane);

        const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + p - width));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + p), _mm256_add_epi32(above, g));
        pos += step;
        p += lanes;
      }
      if (wide < 0 && _mm256_testz_si256(zero_wide, zero_wide) == 0)
        wide = hnd_first_wide(data, width, block_pixel, p, block_pos);
      if (invalid) return {p, pos, wide};
      groups -= block;
    }
  }
  return {p, pos, wide};
}
