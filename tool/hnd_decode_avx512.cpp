// The AVX-512 kernel: sixteen pixels, one 32-bit word of codes, at a time.
// Compiled with AVX-512 F, BW, VBMI and VPOPCNTDQ and called only when the CPU
// has them all.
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

// The bytes that sixteen codes take: one each, one more for each code 1 or 2
// (each has one bit set) and two more for each code 2 (its high bit). The
// kernel's last lane counts the same in a vector; counting again here keeps
// the next group's load off a move out of the vector unit.
std::uint64_t group_bytes(std::uint32_t word) {
  return lanes + static_cast<std::uint64_t>(_mm_popcnt_u32(word)) +
         2 * static_cast<std::uint64_t>(_mm_popcnt_u32(word & 0xAAAAAAAAu));
}

}  // namespace

hnd_position hnd_decode_groups_avx512(const std::uint8_t* data, std::size_t size, std::uint32_t* v,
                                      std::int64_t width, std::int64_t pixels, hnd_position at) {
  std::int64_t p = at.pixel;
  std::uint64_t pos = at.pos;
  std::int64_t wide = at.wide;
  __m512i carry = _mm512_set1_epi32(static_cast<int>(v[p - 1] - v[p - 1 - width]));
  const __m512i last_lane = _mm512_set1_epi32(15);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i all_ones = _mm512_set1_epi32(-1);
  const __m512i eight = _mm512_set1_epi32(8);
  // Lane i: the code bits of pixels 0 to i of a group; and the high bit of
  // every code.
  const __m512i codes_to = _mm512_set_epi32(-1, 0x3FFFFFFF, 0x0FFFFFFF, 0x03FFFFFF, 0x00FFFFFF, 0x003FFFFF,
                                            0x000FFFFF, 0x0003FFFF, 0x0000FFFF, 0x00003FFF, 0x00000FFF,
                                            0x000003FF, 0x000000FF, 0x0000003F, 0x0000000F, 0x3);
  const __m512i high_bits = _mm512_set1_epi32(static_cast<int>(0xAAAAAAAAu));
  // Where pixel i's code starts in the group's word.
  const __m512i code_shift = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  // The arithmetic shift that brings a difference of a code down from the top
  // of its lane, for each code in the low two bits of a lane index (a code 3
  // never gets here).
  const __m512i shift_of_code = _mm512_set_epi32(0, 0, 16, 24, 0, 0, 16, 24, 0, 0, 16, 24, 0, 0, 16, 24);
  // Byte 0 of each lane into all four of its bytes; and what is then added to
  // make them the places of the four bytes that end pixel i's difference:
  // pixels 0 to i take a byte each and their extra bytes, less 4 to 1.
  const __m512i lane_bytes = _mm512_set_epi8(
      12, 12, 12, 12, 8, 8, 8, 8, 4, 4, 4, 4, 0, 0, 0, 0, 12, 12, 12, 12, 8, 8, 8, 8, 4, 4, 4, 4, 0, 0, 0, 0,
      12, 12, 12, 12, 8, 8, 8, 8, 4, 4, 4, 4, 0, 0, 0, 0, 12, 12, 12, 12, 8, 8, 8, 8, 4, 4, 4, 4, 0, 0, 0, 0);
  const __m512i below_end = _mm512_add_epi8(
      _mm512_set1_epi32(static_cast<int>(0xFFFEFDFCu)),
      _mm512_set_epi8(16, 16, 16, 16, 15, 15, 15, 15, 14, 14, 14, 14, 13, 13, 13, 13, 12, 12, 12, 12, 11, 11,
                      11, 11, 10, 10, 10, 10, 9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4,
                      4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1));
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
        // Where each difference ends: the bytes of the codes up to its own,
        // counted in every lane at once from the word.
        const __m512i all = _mm512_set1_epi32(static_cast<int>(word));
        const __m512i up_to = _mm512_and_si512(all, codes_to);
        const __m512i extra =
            _mm512_add_epi32(_mm512_popcnt_epi32(up_to),
                             _mm512_slli_epi32(_mm512_popcnt_epi32(_mm512_and_si512(up_to, high_bits)), 1));
        // Lane i takes the stream bytes that end where its difference ends, so
        // the difference sits at the top of the lane; the bytes below it are
        // the tail of the one before and are shifted out by its code's shift.
        const __m512i index = _mm512_add_epi8(_mm512_shuffle_epi8(extra, lane_bytes), below_end);
        const __m512i top = _mm512_permutexvar_epi8(index, _mm512_loadu_si512(data + pos));
        const __m512i shift = _mm512_permutexvar_epi32(_mm512_srlv_epi32(all, code_shift), shift_of_code);
        __m512i d = _mm512_srav_epi32(top, shift);
        least = _mm512_min_epu32(least, _mm512_ternarylogic_epi32(d, shift, eight, 0xF8));

        // Running sum over the sixteen lanes in four steps; what came before
        // the group is added after, and the group's total is added to it off
        // the chain of one group to the next.
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 15));
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 14));
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 12));
        d = _mm512_add_epi32(d, _mm512_alignr_epi32(d, zero, 8));
        const __m512i g = _mm512_add_epi32(d, carry);
        carry = _mm512_add_epi32(carry, _mm512_permutexvar_epi32(last_lane, d));

        const __m512i above = _mm512_loadu_si512(v + p - width);
        _mm512_storeu_si512(v + p, _mm512_add_epi32(above, g));
        pos += group_bytes(word);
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
