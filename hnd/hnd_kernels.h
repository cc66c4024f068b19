// What the decoder paths share, inside the stream library only.
//
// Each vector kernel decodes whole groups of pixels (8 for AVX2, 16 for
// AVX-512) from a starting position and hands back where it stopped; the scalar
// loop in hnd_decode.cpp always finishes the image, so it alone decides what is
// reported at a code 3 or at the end of the data. A kernel stops before the
// first group that holds a code 3 (the AVX2 one, which takes groups in pairs,
// before the pair), and before a group whose reads it cannot prove to lie
// inside the data.
//
// The kernels work on g[p] = value[p] - value[p - W]. The prediction
// value[p] = d[p] + value[p - 1] + value[p - W] - value[p - W - 1] becomes
// g[p] = g[p - 1] + d[p] and value[p] = value[p - W] + g[p]: a running sum over
// the differences alone and one add from the row above, both done for a whole
// group at once. This needs value[p - W] of every pixel of a group to be done
// before the group starts, so the image must be at least a group wide.
//
// A kernel also looks for the first 0 stored in two or four bytes. It does so
// a block of groups at a time, with a few vector operations a group off
// the running sum's chain and one test a block; only a block that has one is
// read again, by hnd_first_wide, to find the pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// Where decoding stands: the next pixel and the offset of its difference in
// the stream, and the first pixel before it whose difference is a 0 stored in
// two or four bytes, -1 for none.
struct hnd_position {
  std::int64_t pixel;
  std::uint64_t pos;
  std::int64_t wide;
};

// The first pixel of [from, to) whose difference is a 0 stored in two or four
// bytes, -1 for none, where pixel `from` has its difference at offset
// `pos` of the stream and every pixel of the range has a valid code and its
// bytes inside the data, as those just decoded have. Defined once, in the
// scalar path's file, so that no copy of it is compiled for a vector unit.
std::int64_t hnd_first_wide(const std::uint8_t* data, std::int64_t width, std::int64_t from, std::int64_t to,
                            std::uint64_t pos);

// The four differences that one code byte describes. offset[i] is where the
// i-th starts, counted from the first; shift[i] sign-extends it from a 32-bit
// little-endian load at that offset: (int32)(load << shift) >> shift. length is
// the bytes all four take. valid is false when one of the codes is 3.
struct hnd_quad {
  std::uint8_t offset[4];
  std::uint8_t shift[4];
  std::uint8_t length;
  bool valid;
};

// A plain array in a record, not std::array: the kernels are compiled with
// their own instruction sets, and an out-of-line copy of a shared template
// member from one of them could be the one the linker keeps for all.
struct hnd_quad_table {
  hnd_quad of[256];
};

consteval hnd_quad_table make_hnd_quads() {
  hnd_quad_table quads{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    hnd_quad& q = quads.of[byte];
    q.valid = true;
    unsigned at = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned code = (byte >> (2 * i)) & 3u;
      if (code == 3) q.valid = false;
      const unsigned bytes = 1u << (code == 3 ? 0 : code);
      q.offset[i] = static_cast<std::uint8_t>(at);
      q.shift[i] = static_cast<std::uint8_t>(32 - 8 * bytes);
      at += bytes;
    }
    q.length = static_cast<std::uint8_t>(at);
  }
  return quads;
}

inline constexpr hnd_quad_table hnd_quads = make_hnd_quads();

// The kernels. `data` and `size` are the whole stream (the code table at its
// start), `v` the image's first pixel, `pixels` = W * H, `at` the first coded
// pixel W + 1 with every pixel before it done. What they hand back has a code
// number p - W - 1 that is a multiple of their group size, so the scalar loop
// goes on at the start of a code byte. Both need W at least their group size
// and a CPU with their instructions (hnd_path_supported).
hnd_position hnd_decode_groups_avx2(const std::uint8_t* data, std::size_t size, std::uint32_t* v,
                                    std::int64_t width, std::int64_t pixels, hnd_position at);
hnd_position hnd_decode_groups_avx512(const std::uint8_t* data, std::size_t size, std::uint32_t* v,
                                      std::int64_t width, std::int64_t pixels, hnd_position at);
