// The AVX-512 kernel: sixteen pixels, one 32-bit word of codes, at a time.
// Compiled with AVX-512 F, BW, VBMI and BMI2 and called only when the CPU has
// them all.
#include "hnd_kernels.h"

#include <immintrin.h>

#include <cstring>

namespace {

constexpr std::int64_t lanes = 16;
// Sixteen differences take at most 64 bytes, and a group reads exactly the 64
// bytes from its start.
constexpr std::uint64_t group_reach = 64;
// Groups checked for a 0 stored wide together: 512 pixels.
constexpr std::int64_t block_groups = 32;
constexpr std::uint64_t ones = 0x0101010101010101u;
constexpr std::uint64_t two_bits = 0x0303030303030303u;

// The widths of eight codes, one a byte: code c takes c + (c >> 1) + 1 bytes,
// that is 1, 2 or 4.
std::uint64_t widths(std::uint64_t codes) { return codes + ((codes >> 1) & ones) + ones; }

}  // namespace

hnd_position hnd_decode_groups_avx512(const std::uint8_t* data, std::size_t size, std::uint32_t* v,
                                      std::int64_t width, std::int64_t pixels, hnd_position at) {
  std::int64_t p = at.pixel;
  std::uint64_t pos = at.pos;
  std::int64_t wide = at.wide;
  __m512i carry = _mm512_set1_epi32(static_cast<int>(v[p - 1] - v[p - 1 - width]));
  const __m512i last_lane = _mm512_set1_epi32(15);
  const __m512i zero = _mm512_setzero_si512();
  // Byte i of a lane-index vector spread over the four bytes of lane i, and
  // the distance of each of those bytes below the top of its lane.
  const __m512i spread =
      _mm512_set_epi8(15, 15, 15, 15, 14, 14, 14, 14, 13, 13, 13, 13, 12, 12, 12, 12, 11, 11, 11, 11, 10, 10,
                      10, 10, 9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3,
                      3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0);
  const __m512i eight = _mm512_set1_epi32(8);
  const __m512i all_ones = _mm512_set1_epi32(-1);
  const __m512i below_top = _mm512_set1_epi32(static_cast<int>(0xFFFEFDFCu));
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
      // The least of each lane's differences over the block, each ORed with
      // bit 3 of its shift: that bit is set under a code 0 alone (a shift of
      // 24), so a lane is 0 only where the block has a 0 stored wide.
      __m512i least = all_ones;
      bool invalid = false;
      for (std::int64_t done = 0; done < block; ++done) {
        std::uint32_t word;
        std::memcpy(&word, data + ((p - width - 1) >> 2), sizeof word);
        if ((word & (word >> 1) & 0x55555555u) != 0) {
          invalid = true;
          break;
        }
        // Where each difference ends, one byte a lane, from the running sum of
        // the widths that one multiply gives (no sum exceeds 64, so no byte
        // carries into the next).
        const std::uint64_t w_low = widths(_pdep_u64(word & 0xFFFFu, two_bits));
        const std::uint64_t w_high = widths(_pdep_u64(word >> 16, two_bits));
        const std::uint64_t end_low = w_low * ones;
        const std::uint64_t end_high = w_high * ones + (end_low >> 56) * ones;
        // The shift that brings a difference of w bytes down from the top of its
        // lane: 32 - 8w, never below 0, so no byte borrows from the next.
        const std::uint64_t shift_low = 0x2020202020202020u - (w_low << 3);
        const std::uint64_t shift_high = 0x2020202020202020u - (w_high << 3);

        // Lane i takes the stream bytes that end where its difference ends, so
        // the difference sits at the top of the lane; the bytes below it are
        // the tail of the one before and are shifted out.
        const __m128i ends =
            _mm_set_epi64x(static_cast<long long>(end_high), static_cast<long long>(end_low));
        const __m512i index =
            _mm512_add_epi8(_mm512_permutexvar_epi8(spread, _mm512_castsi128_si512(ends)), below_top);
        const __m512i raw = _mm512_loadu_si512(data + pos);
        const __m128i shifts =
            _mm_set_epi64x(static_cast<long long>(shift_high), static_cast<long long>(shift_low));
        const __m512i shift = _mm512_cvtepu8_epi32(shifts);
        __m512i d = _mm512_srav_epi32(_mm512_permutexvar_epi8(index, raw), shift);
        least = _mm512_min_epu32(least, _mm512_ternarylogic_epi32(d, shift, eight, 0xF8));

        // Running sum over the sixteen lanes in four steps, then what came
        // before the group.
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 15));
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 14));
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 12));
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 8));
        const __m512i g = _mm512_add_epi32(d, carry);
        carry = _mm512_permutexvar_epi32(last_lane, g);

        const __m512i above = _mm512_loadu_si512(v + p - width);
        _mm512_storeu_si512(v + p, _mm512_add_epi32(above, g));
        pos += end_high >> 56;
        p += lanes;
      }
      if (wide < 0 && _mm512_testn_epi32_mask(least, least) != 0)
        wide = hnd_first_wide(data, width, block_pixel, p, block_pos);
      if (invalid) return {p, pos, wide};
      groups -= block;
    }
  }
  return {p, pos, wide};
}
