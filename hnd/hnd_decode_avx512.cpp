// The AVX-512 kernel: sixteen pixels, one 32-bit word of codes, a group. A
// block of groups is taken in two passes: first each group's differences into
// a buffer that stays in L1, every group on a chain of its own but for the
// stream's offset; then the running sum and the row above over the buffer,
// whose chain from one group to the next is one add. Fused in one loop, the
// two chains together are longer than the out-of-order window covers, and the
// loop took about a fifth more time.
// Compiled with AVX-512 F, BW, VBMI and VPOPCNTDQ and called only when the CPU
// has them all.
#include "hnd_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::int64_t lanes = 16;
// Sixteen differences take at most 64 bytes, and a group reads exactly the 64
// bytes from its start.
constexpr std::uint64_t group_reach = 64;
// Groups taken as a block, checked for a code 3 before they are decoded and
// for a 0 stored wide after: 512 pixels, 2 KiB of differences.
constexpr std::int64_t block_groups = 32;

// The groups of a block, up to `groups` of them from the one whose code word
// is at `codes`, before the first that holds a code 3. The words past
// `groups` are not read.
std::int64_t groups_before_code_3(const std::uint8_t* codes, std::int64_t groups) {
  const __m512i low_bits = _mm512_set1_epi32(0x55555555);
  std::uint32_t threes = 0;
  for (std::int64_t half = 0; half < 2; ++half) {
    const std::int64_t words = std::clamp<std::int64_t>(groups - 16 * half, 0, 16);
    const auto present = static_cast<__mmask16>((std::uint32_t{1} << words) - 1);
    const __m512i c = _mm512_maskz_loadu_epi32(present, codes + 64 * half);
    threes |= std::uint32_t{_mm512_test_epi32_mask(_mm512_and_si512(c, _mm512_srli_epi32(c, 1)), low_bits)}
              << (16 * half);
  }
  return threes == 0 ? groups : std::min<std::int64_t>(groups, std::countr_zero(threes));
}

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
  // The last lane of the 128-bit quarter before each lane's own, for the
  // quarters after the first; and of the quarter two before, for the last two.
  const __m512i quarter_before = _mm512_set_epi32(11, 11, 11, 11, 7, 7, 7, 7, 3, 3, 3, 3, 0, 0, 0, 0);
  const __m512i two_before = _mm512_set_epi32(7, 7, 7, 7, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0);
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
  alignas(64) std::int32_t differences[lanes * block_groups];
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
      const std::uint8_t* const codes = data + ((p - width - 1) >> 2);
      const std::int64_t valid = groups_before_code_3(codes, block);
      // The least of each lane's differences over the block, each ORed with
      // bit 3 of its shift: that bit is set under a code 0 alone (a shift of
      // 24), so a lane is 0 only where the block has a 0 stored wide.
      __m512i least = all_ones;
      // Two groups a turn in both passes, which gains 2 %.
#pragma GCC unroll 2
      for (std::int64_t k = 0; k < valid; ++k) {
        std::uint32_t word;
        std::memcpy(&word, codes + 4 * k, sizeof word);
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
        const __m512i d = _mm512_srav_epi32(top, shift);
        least = _mm512_min_epu32(least, _mm512_ternarylogic_epi32(d, shift, eight, 0xF8));
        _mm512_store_si512(differences + lanes * k, d);
        pos += group_bytes(word);
      }
#pragma GCC unroll 2
      for (std::int64_t k = 0; k < valid; ++k, p += lanes) {
        // Running sum over the sixteen lanes: within each 128-bit quarter by
        // two byte shifts, which stay inside it and are quick, then the
        // quarters' totals across in two masked adds. What came before the
        // group is added after, and the group's total is added to it off the
        // chain of one group to the next.
        __m512i d = _mm512_load_si512(differences + lanes * k);
        d = _mm512_add_epi32(d, _mm512_bslli_epi128(d, 4));
        d = _mm512_add_epi32(d, _mm512_bslli_epi128(d, 8));
        d = _mm512_mask_add_epi32(d, 0xFFF0, d, _mm512_permutexvar_epi32(quarter_before, d));
        d = _mm512_mask_add_epi32(d, 0xFF00, d, _mm512_permutexvar_epi32(two_before, d));
        const __m512i g = _mm512_add_epi32(d, carry);
        carry = _mm512_add_epi32(carry, _mm512_permutexvar_epi32(last_lane, d));

        const __m512i above = _mm512_loadu_si512(v + p - width);
        _mm512_storeu_si512(v + p, _mm512_add_epi32(above, g));
      }
      if (wide < 0 && _mm512_testn_epi32_mask(least, least) != 0)
        wide = hnd_first_wide(data, width, block_pixel, p, block_pos);
      if (valid < block) return {p, pos, wide};
      groups -= block;
    }
  }
  return {p, pos, wide};
}
