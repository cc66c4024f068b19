// The AVX2 kernel: eight pixels, two code bytes, a group, and two groups a
// step, which share the loop's work and whose row sums meet in one carry.
// Compiled with -mavx2 and called only when the CPU has it.
#include "hnd_kernels.h"

#include <immintrin.h>

#include <cstring>

namespace {

constexpr std::int64_t lanes = 8;
constexpr std::int64_t step_pixels = 2 * lanes;
// A group reads 16 bytes at its start and 16 after its first four differences,
// which take at most 16: nothing past 32 bytes from its start, where the next
// group starts at the latest. A step reads nothing past 64 bytes.
constexpr std::uint64_t step_reach = 64;
// Steps checked for a code 3 and for a 0 stored wide together: 512 pixels.
// The codes are checked before a block is decoded, so that the loop itself
// has no test but its end.
constexpr std::int64_t block_steps = 32;

// For each code byte, the byte shuffle that moves each of its four differences
// to the top of its 32-bit lane from a 16-byte load at the first one, the
// arithmetic shifts of hnd_quad that bring them down, sign-extended, and the
// bytes the four take: one index for the three, in one cache line. The bytes
// below a narrow difference are zeroed (index bit 7) and shifted out.
struct alignas(64) code_layout {
  std::uint8_t order[16];
  std::uint32_t shift[4];
  std::uint8_t length;
};

struct layout_table {
  code_layout of[256];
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
    t.of[byte].length = q.length;
  }
  return t;
}

constexpr layout_table layouts = make_layouts();

// 16 bytes at low in the low half, 16 at high in the high half.
__m256i load_pair(const void* low, const void* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

// The steps, from the one whose code bytes start at `codes`, up to `steps`,
// before the first that holds a code 3.
std::int64_t steps_before_code_3(const std::uint8_t* codes, std::int64_t steps) {
  const __m256i low_bits = _mm256_set1_epi8(0x55);
  std::int64_t s = 0;
  for (; s + 8 <= steps; s += 8) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + 4 * s));
    if (_mm256_testz_si256(_mm256_and_si256(c, _mm256_srli_epi16(c, 1)), low_bits) == 0) break;
  }
  for (; s < steps; ++s) {
    std::uint32_t word;
    std::memcpy(&word, codes + 4 * s, sizeof word);
    if ((word & (word >> 1) & 0x55555555u) != 0) break;
  }
  return s;
}

// The eight differences of the group at s under the layouts of its two code
// bytes, the high four from s + the first one's length. `least` takes the
// least of each lane ORed with bit 3 of its shift, which a code 0 alone sets:
// a lane of it is 0 only where a 0 is stored wide.
__m256i group_differences(const std::uint8_t* s, const code_layout& l0, const code_layout& l1,
                          __m256i& least) {
  const __m256i shift = load_pair(l0.shift, l1.shift);
  const __m256i d = _mm256_srav_epi32(
      _mm256_shuffle_epi8(load_pair(s, s + l0.length), load_pair(l0.order, l1.order)), shift);
  least = _mm256_min_epu32(least, _mm256_or_si256(d, _mm256_and_si256(shift, _mm256_set1_epi32(8))));
  return d;
}

// The running sum over the eight lanes: within each half, then the low half's
// total into the high half.
__m256i running_sum(__m256i d) {
  d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
  d = _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
  return _mm256_add_epi32(d, _mm256_blend_epi32(_mm256_setzero_si256(),
                                                _mm256_permutevar8x32_epi32(d, _mm256_set1_epi32(3)), 0xF0));
}

// value = the row above + g, for the eight pixels at out.
void store_row_sum(std::uint32_t* out, const std::uint32_t* up, __m256i g) {
  const __m256i above = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_add_epi32(above, g));
}

}  // namespace

hnd_position hnd_decode_groups_avx2(const std::uint8_t* data, std::size_t size, std::uint32_t* v,
                                    std::int64_t width, std::int64_t pixels, hnd_position at) {
  std::int64_t p = at.pixel;
  std::uint64_t pos = at.pos;
  std::int64_t wide = at.wide;
  __m256i carry = _mm256_set1_epi32(static_cast<int>(v[p - 1] - v[p - 1 - width]));
  const __m256i last = _mm256_set1_epi32(7);
  const __m256i all_ones = _mm256_set1_epi32(-1);
  for (;;) {
    // Every step moves on by at most step_reach bytes, so this many steps in
    // a row all read inside the data.
    std::int64_t steps = (pixels - p) / step_pixels;
    if (const auto fit = static_cast<std::int64_t>((size - pos) / step_reach); fit < steps) steps = fit;
    if (steps == 0) break;
    while (steps > 0) {
      const std::int64_t block = steps < block_steps ? steps : block_steps;
      const std::uint8_t* code = data + ((p - width - 1) >> 2);
      const std::int64_t valid = steps_before_code_3(code, block);
      const std::int64_t block_pixel = p;
      const std::uint64_t block_pos = pos;
      __m256i least = all_ones;
      const std::uint8_t* s = data + pos;
      std::uint32_t* out = v + p;
      const std::uint32_t* up = out - width;
      const std::uint8_t* const end = code + 4 * valid;
      for (; code != end; code += 4, out += step_pixels, up += step_pixels) {
        const code_layout& l0 = layouts.of[code[0]];
        const code_layout& l1 = layouts.of[code[1]];
        const code_layout& l2 = layouts.of[code[2]];
        const code_layout& l3 = layouts.of[code[3]];
        const std::uint8_t* const s2 = s + l0.length + l1.length;
        __m256i a = running_sum(group_differences(s, l0, l1, least));
        __m256i b = running_sum(group_differences(s2, l2, l3, least));
        s = s2 + l2.length + l3.length;
        // The second group takes the first's total, and both the carry, which
        // moves on by one add a step.
        b = _mm256_add_epi32(b, _mm256_permutevar8x32_epi32(a, last));
        store_row_sum(out, up, _mm256_add_epi32(a, carry));
        // After the first group's store: in an image under 16 wide, the
        // second group's row above ends in it.
        store_row_sum(out + lanes, up + lanes, _mm256_add_epi32(b, carry));
        carry = _mm256_add_epi32(carry, _mm256_permutevar8x32_epi32(b, last));
      }
      p += valid * step_pixels;
      pos = static_cast<std::uint64_t>(s - data);
      if (wide < 0 && _mm256_testz_si256(_mm256_cmpeq_epi32(least, _mm256_setzero_si256()), all_ones) == 0)
        wide = hnd_first_wide(data, width, block_pixel, p, block_pos);
      if (valid < block) return {p, pos, wide};
      steps -= block;
    }
  }
  return {p, pos, wide};
}
