// The HND stream: the decoder and encoder over the format's worked example,
// every width at its limits, round trips, cuts at every length, invalid codes
// and dimensions outside the format; then every decoder path this CPU has,
// against the layout, with the signs of bytes never written and the first
// rows decoded alone.
#include "hnd.h"
#include "arrays.h"
#include "guarded_memory.h"
#include "hnd_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
using pixels = std::vector<std::uint32_t>;

// The image and the stream of the format's worked example.
const pixels example_image = {100, 110, 120, 130, 105, 116, 127, 1000, 110, 100, 40000, 70000};
const bytes example_stream = {0x50, 0x18, 0x64, 0,    0,    0,    0x6E, 0,    0,    0,    0x78, 0,
                              0,    0,    0x82, 0,    0,    0,    0x69, 0,    0,    0,    0x01, 0x01,
                              0x5F, 0x03, 0x9F, 0xFC, 0xEB, 0xD1, 0x9B, 0x00, 0x00, 0xC7, 0x71};

struct decode_outcome {
  hnd_result result;
  pixels image;  // empty on failure
};

// Decodes with decompress_hnd and hands back the outcome; the data is copied
// into a block of exactly its size, so that any read past it is caught by the
// address sanitizer.
decode_outcome decode(const bytes& stream, std::int32_t w, std::int32_t h) {
  const auto copy = std::make_unique<std::uint8_t[]>(stream.size());
  std::copy(stream.begin(), stream.end(), copy.get());
  const hnd_decoded d = decompress_hnd(copy.get(), stream.size(), w, h);
  decode_outcome out{{d.status, d.pixel, d.consumed, d.wide_pixel}, {}};
  if (d.image != nullptr) {
    out.image.assign(d.image[0], d.image[0] + static_cast<std::ptrdiff_t>(w) * h);
    free_usimatrix(d.image, 0, h - 1, 0, w - 1);
  }
  return out;
}

unsigned code_of(const bytes& stream, std::int64_t k) { return (stream[k / 4] >> (2 * (k % 4))) & 3u; }

std::vector<hnd_path> supported_paths() {
  std::vector<hnd_path> paths;
  for (const hnd_path path : {hnd_path::scalar, hnd_path::avx2, hnd_path::avx512})
    if (hnd_path_supported(path)) paths.push_back(path);
  return paths;
}

TEST(HndStream, WorkedExampleBothWays) {
  EXPECT_EQ(compress_hnd(example_image.data(), 4, 3), example_stream);
  const decode_outcome d = decode(example_stream, 4, 3);
  ASSERT_EQ(d.result, (hnd_result{hnd_status::ok, 0, 35}));
  EXPECT_EQ(d.image, example_image);
}

// Bytes after the last difference are left alone, and consumed tells where
// they begin.
TEST(HndStream, ConsumedEndsAtTheLastDifference) {
  for (const std::size_t extra : {0u, 1u, 5u}) {
    bytes stream = example_stream;
    for (std::size_t i = 0; i < extra; ++i) stream.push_back(static_cast<std::uint8_t>(0xAB + i));
    const decode_outcome d = decode(stream, 4, 3);
    EXPECT_EQ(d.result, (hnd_result{hnd_status::ok, 0, 35})) << extra << " bytes after";
    EXPECT_EQ(d.image, example_image) << extra << " bytes after";
  }
}

// The code table and the longest stream, up to the largest dimensions whose
// longest stream a 64-bit size still counts.
TEST(HndStream, StreamLengths) {
  if (sizeof(std::size_t) < 8) GTEST_SKIP() << "the largest rows need a 64-bit size";
  struct row {
    std::int32_t w, h;
    std::int64_t table;
    std::uint64_t longest;
  };
  const row rows[] = {{4, 3, 2, 50},
                      {5, 2, 1, 41},
                      {7, 2, 2, 58},
                      {1, 2, 0, 8},
                      {1, 3, 1, 13},
                      {2, 2, 1, 17},
                      {1024, 768, 196352, 3342080},
                      {65536, 65537, 1LL << 30, 18253873152},
                      {INT32_MAX, 2, 536870912, 17716740088},
                      {1, INT32_MAX, 536870912, 9126805500},
                      {INT32_MAX, 2021161081, 1085102591813214690, 18446744069414584318u}};
  for (const row& r : rows) {
    EXPECT_EQ(hnd_code_table_length(r.w, r.h), r.table) << r.w << " x " << r.h;
    EXPECT_EQ(hnd_longest_stream(r.w, r.h), r.longest) << r.w << " x " << r.h;
  }
}

// Dimensions outside the format, the last one a row more than the largest of
// StreamLengths: every routine refuses them without touching the data, the
// image or the pixels given, and without allocating.
TEST(HndStream, DimensionsOutsideTheFormat) {
  if (sizeof(std::size_t) < 8) GTEST_SKIP() << "the largest rows need a 64-bit size";
  const std::pair<std::int32_t, std::int32_t> rows[] = {{0, 3},
                                                        {0, 2},
                                                        {-1, 3},
                                                        {-7, 5},
                                                        {INT32_MIN, 3},
                                                        {4, 1},
                                                        {1, 1},
                                                        {4, 0},
                                                        {4, -1},
                                                        {4, INT32_MIN},
                                                        {0, 0},
                                                        {0, 1},
                                                        {-1, -1},
                                                        {INT32_MIN, INT32_MIN},
                                                        {INT32_MAX, 1},
                                                        {INT32_MAX, 0},
                                                        {INT32_MAX, INT32_MIN},
                                                        {INT32_MIN, INT32_MAX},
                                                        {INT32_MAX, INT32_MAX},
                                                        {INT32_MAX, 2021161082}};
  guarded_memory memory(0);
  ASSERT_EQ(memory.failure(), "");
  const hnd_result refused{hnd_status::bad_dimensions, 0, 0};
  for (const auto& [w, h] : rows) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    EXPECT_EQ(hnd_longest_stream(w, h), 0u);
    EXPECT_EQ(hnd_code_table_length(w, h), 0);
    EXPECT_TRUE(compress_hnd(memory.untouchable<std::uint32_t>(), w, h).empty());
    const decode_outcome d = decode(example_stream, w, h);
    EXPECT_EQ(d.result, refused);
    EXPECT_TRUE(d.image.empty());
    const auto* const data = memory.untouchable<std::uint8_t>();
    auto* const image = memory.untouchable<std::uint32_t>();
    EXPECT_EQ(decompress_hnd_into(data, 4096, w, h, image, SIZE_MAX), refused);
    for (const hnd_path path : supported_paths()) {
      SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)));
      EXPECT_EQ(decompress_hnd_into_path(path, data, 4096, w, h, image, SIZE_MAX), refused);
      const hnd_decoded none = decompress_hnd_path(path, example_stream.data(), example_stream.size(), w, h);
      EXPECT_EQ((hnd_result{none.status, none.pixel, none.consumed, none.wide_pixel}), refused);
      EXPECT_EQ(none.image, nullptr);
    }
  }
}

// An image that holds fewer pixels than the dimensions need is refused before
// the stream is read or the image written, the largest dimensions included.
TEST(HndStream, TooSmallAnImage) {
  struct row {
    std::int32_t w, h;
    std::size_t capacity;
  };
  const row rows[] = {{4, 3, 11},
                      {4, 3, 0},
                      {1, 2, 1},
                      {40, 7, 279},
                      {INT32_MAX, 2, 1u << 20},
                      {1, INT32_MAX, 4096},
                      {65536, 65537, (std::size_t{65536} * 65537) - 1}};
  guarded_memory memory(0);
  ASSERT_EQ(memory.failure(), "");
  const auto* const data = memory.untouchable<std::uint8_t>();
  auto* const image = memory.untouchable<std::uint32_t>();
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h) + " into " + std::to_string(r.capacity));
    const hnd_result refused{hnd_status::buffer_too_small, 0, 0};
    EXPECT_EQ(decompress_hnd_into(data, 4096, r.w, r.h, image, r.capacity), refused);
    for (const hnd_path path : supported_paths())
      EXPECT_EQ(decompress_hnd_into_path(path, data, 4096, r.w, r.h, image, r.capacity), refused)
          << "path " << static_cast<int>(path);
  }
}

// Builds the image whose differences, pixel W + 1 on, are the given values in
// turn, repeated; the stored pixels are seeds.
pixels image_from_differences(const std::vector<std::int32_t>& d, std::int32_t w, std::int32_t h) {
  const auto width = static_cast<std::size_t>(w);
  pixels v(width * static_cast<std::size_t>(h));
  for (std::size_t p = 0; p <= width; ++p) v[p] = static_cast<std::uint32_t>(p * 2654435761u);
  for (std::size_t p = width + 1; p < v.size(); ++p)
    v[p] = static_cast<std::uint32_t>(d[(p - width - 1) % d.size()]) + v[p - 1] + v[p - width] -
           v[p - width - 1];
  return v;
}

TEST(HndStream, EachWidthAtItsLimits) {
  struct row {
    std::int32_t difference;
    unsigned code;
  };
  const std::vector<row> rows = {{0, 0},      {-128, 0},      {127, 0},      {128, 1},
                                 {-129, 1},   {32767, 1},     {-32768, 1},   {32768, 2},
                                 {-32769, 2}, {INT32_MAX, 2}, {INT32_MIN, 2}};
  std::vector<std::int32_t> d;
  d.reserve(rows.size());
  for (const row& r : rows) d.push_back(r.difference);
  const std::int32_t w = 5, h = 4;
  const pixels image = image_from_differences(d, w, h);
  const bytes stream = compress_hnd(image.data(), w, h);
  for (std::int64_t k = 0; k < w * h - w - 1; ++k)
    EXPECT_EQ(code_of(stream, k), rows[static_cast<std::size_t>(k) % rows.size()].code) << "code " << k;
  EXPECT_EQ(decode(stream, w, h).image, image);
}

// Round trips over sizes (widths below, at and around multiples of four, a
// single column) and value patterns, including sums that wrap.
TEST(HndStream, RoundTrips) {
  struct pattern {
    const char* name;
    std::uint32_t (*value)(std::int64_t r, std::int64_t c, std::mt19937& rng);
  };
  const pattern patterns[] = {
      {"zero", [](std::int64_t, std::int64_t, std::mt19937&) { return 0u; }},
      {"horizontal ramp",
       [](std::int64_t, std::int64_t c, std::mt19937&) { return static_cast<std::uint32_t>(c); }},
      {"vertical ramp",
       [](std::int64_t r, std::int64_t, std::mt19937&) { return static_cast<std::uint32_t>(r); }},
      {"projection-like noise",
       [](std::int64_t r, std::int64_t c, std::mt19937& rng) {
         return static_cast<std::uint32_t>(30000 + 40 * r - 25 * c + rng() % 64);
       }},
      {"full range",
       [](std::int64_t, std::int64_t, std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }},
      {"near the wrap", [](std::int64_t r, std::int64_t c, std::mt19937& rng) {
         return static_cast<std::uint32_t>(((r + c) % 2 ? 0xFFFFFFF0u : 8u) + rng() % 16);
       }}};
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 2},  {1, 9},  {2, 2},  {3, 3},   {4, 3},
                                                         {5, 2},  {7, 2},  {8, 5},  {13, 7},  {31, 4},
                                                         {33, 3}, {64, 6}, {65, 5}, {1024, 3}};
  for (const pattern& pat : patterns) {
    for (const auto& [w, h] : sizes) {
      std::mt19937 rng(static_cast<std::uint32_t>(w * 131 + h));
      pixels image;
      for (std::int64_t r = 0; r < h; ++r)
        for (std::int64_t c = 0; c < w; ++c) image.push_back(pat.value(r, c, rng));
      const bytes stream = compress_hnd(image.data(), w, h);
      const decode_outcome d = decode(stream, w, h);
      // The encoder's narrowest widths leave no difference stored wide.
      ASSERT_EQ(d.result, (hnd_result{hnd_status::ok, 0, stream.size(), -1}))
          << pat.name << " " << w << " x " << h;
      EXPECT_EQ(d.image, image) << pat.name << " " << w << " x " << h;
    }
  }
}

TEST(HndStream, RampsAndZerosTakeOneByteEach) {
  const std::size_t w = 6, h = 4;
  pixels ramp(w * h), zeros(w * h, 0);
  for (std::size_t p = 0; p < w * h; ++p) ramp[p] = static_cast<std::uint32_t>(p % w);
  for (const pixels& image : {ramp, zeros}) {
    const bytes stream = compress_hnd(image.data(), w, h);
    EXPECT_EQ(stream.size(),
              static_cast<std::size_t>(hnd_code_table_length(w, h)) + 4 * w + 4 + (w * h - w - 1));
  }
}

// The bytes of the example's pixels begin at these offsets: the code table (2
// bytes), pixels 0 .. 4 (4 bytes each), then the differences of pixels 5 .. 11
// (1, 1, 2, 2, 1, 4, 2 bytes); the last entry is the end of the stream.
const std::uint64_t example_starts[] = {2, 6, 10, 14, 18, 22, 23, 24, 26, 28, 29, 33, 35};

TEST(HndStream, InvalidCodeStopsAtItsPixel) {
  for (const std::int64_t code : {0, 3, 6}) {
    bytes stream = example_stream;
    stream[code / 4] |= static_cast<std::uint8_t>(3u << (2 * (code % 4)));
    const std::int64_t pixel = 4 + 1 + code;
    EXPECT_EQ(decode(stream, 4, 3).result,
              (hnd_result{hnd_status::invalid_code, pixel, example_starts[pixel]}))
        << "code " << code;
  }
}

// Every length short of the whole example ends at the first pixel whose bytes
// it lacks, and consumed is where that pixel's bytes begin, past the data when
// the code table itself is cut.
TEST(HndStream, TruncationAtEveryLength) {
  for (std::size_t size = 0; size < example_stream.size(); ++size) {
    std::int64_t pixel = 0;
    while (example_starts[pixel + 1] <= size) ++pixel;
    const decode_outcome d = decode(bytes(example_stream.begin(), example_stream.begin() + size), 4, 3);
    EXPECT_EQ(d.result, (hnd_result{hnd_status::truncated, pixel, example_starts[pixel]}))
        << size << " bytes";
  }
}

// Every decoder path this CPU has, over one table of images: widths 1 to 40
// and around the vector groups, every mix of codes, each stream placed to end
// at a page the process may not read and each image, for decompress_hnd_into,
// at one it may not write. Each path must rebuild the image, report the bytes
// it took, and on a cut or damaged stream stop at the pixel and offset the
// layout says, as the scalar reference does; an image a pixel short is refused
// untouched. Beside each stream as encoded, the same stream with one difference
// stored a width wider than it needs (at the first coded pixel, mid-image, in
// the last group), which decodes to the same image and is no sign unless its
// value is 0, the same with a 0 stored in two or four bytes in its place, and
// one whose differences are zeroed from a third of the way on: each path must
// find the first 0 stored wide that the layout shows, whole and cut.

// Decodes through the path both ways, into an image of its own and into one
// of exactly W * H pixels ending at a guard page, and checks that the two
// agree; hands back the outcome of the second.
decode_outcome decode_guarded(hnd_path path, const bytes& stream, std::int32_t w, std::int32_t h,
                              guarded_memory& data_memory, guarded_memory& image_memory) {
  const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const std::uint8_t* const data = data_memory.hold(stream);
  const hnd_decoded d = decompress_hnd_path(path, data, stream.size(), w, h);
  std::uint32_t* const image = image_memory.room(count);
  decode_outcome out{decompress_hnd_into_path(path, data, stream.size(), w, h, image, count), {}};
  EXPECT_EQ((hnd_result{d.status, d.pixel, d.consumed, d.wide_pixel}), out.result) << "decompress_hnd_path";
  if (out.result.status == hnd_status::ok) out.image.assign(image, image + count);
  if (d.image != nullptr) {
    EXPECT_TRUE(std::equal(out.image.begin(), out.image.end(), d.image[0])) << "decompress_hnd_path";
    free_usimatrix(d.image, 0, h - 1, 0, w - 1);
  }
  return out;
}

// The difference of code number k in each mix: one width alone, the three at
// random, runs of one width, and full-range values whose sums wrap.
std::int32_t mixed_difference(const char* mix, std::int64_t k, std::mt19937& rng) {
  const auto r = static_cast<std::int32_t>(rng());
  const std::string_view m = mix;
  unsigned code = 0;
  if (m == "zeros") return 0;
  if (m == "wrap") return r;
  if (m == "shorts") code = 1;
  if (m == "words") code = 2;
  if (m == "random") code = rng() % 3;
  if (m == "runs") code = static_cast<unsigned>((k / 13 + k / 37) % 3);
  // Values that would fit a narrower width are moved just past it.
  switch (code) {
    case 0:
      return static_cast<std::int8_t>(r);
    case 1: {
      const std::int32_t x = static_cast<std::int16_t>(r);
      return x >= -128 && x <= 127 ? x + 256 : x;
    }
    default:
      return r >= -32768 && r <= 32767 ? r + 65536 : r;
  }
}

// The stream with the difference of code number k stored a width wider, its
// value unchanged: the code goes up by one and the value's sign bytes are
// added above it. The code must be 0 or 1.
bytes widened(const bytes& stream, const std::vector<std::int64_t>& starts, std::int32_t w, std::int64_t k) {
  const unsigned code = code_of(stream, k);
  bytes out = stream;
  out[static_cast<std::size_t>(k / 4)] += static_cast<std::uint8_t>(1u << (2 * (k % 4)));
  const auto end = static_cast<std::ptrdiff_t>(starts[static_cast<std::size_t>(w + 1 + k)]) + (1 << code);
  const std::uint8_t sign = (out[static_cast<std::size_t>(end) - 1] & 0x80) != 0 ? 0xFF : 0;
  out.insert(out.begin() + end, std::size_t{1} << code, sign);
  return out;
}

// The stream with the difference of code number k replaced by a 0 stored in
// two bytes, or in four where it took two.
bytes zero_stored_wide(const bytes& stream, const std::vector<std::int64_t>& starts, std::int32_t w,
                       std::int64_t k) {
  const unsigned code = code_of(stream, k);
  const unsigned wide = code == 1 ? 2 : 1;
  bytes out = stream;
  auto& byte = out[static_cast<std::size_t>(k / 4)];
  byte = static_cast<std::uint8_t>((byte & ~(3u << (2 * (k % 4)))) | wide << (2 * (k % 4)));
  const auto at = static_cast<std::ptrdiff_t>(starts[static_cast<std::size_t>(w + 1 + k)]);
  out.erase(out.begin() + at, out.begin() + at + (std::ptrdiff_t{1} << code));
  out.insert(out.begin() + at, std::size_t{1} << wide, 0);
  return out;
}

// The first code number from `from` towards `to` (either way, `to` included)
// whose code can be widened, -1 for none.
std::int64_t widenable(const bytes& stream, std::int64_t from, std::int64_t to) {
  const std::int64_t step = to < from ? -1 : 1;
  for (std::int64_t k = from; k != to + step; k += step)
    if (code_of(stream, k) < 2) return k;
  return -1;
}

// One row a path this CPU and build have: a path they lack is no row of the
// table, rather than one listed as not run.
class HndPaths : public testing::TestWithParam<hnd_path> {};

// The first rows of a stream decoded alone, through the path: from data
// cut just where their last difference ends, placed to end at a page the
// process may not read, into an image of just their pixels ending at one it
// may not write. They must be the image's first rows, end where the layout
// says, and a byte less must stop at their last pixel; rows outside 1 .. H and
// an image a pixel short are refused before anything is read.
TEST_P(HndPaths, DecodesTheFirstRowsAlone) {
  const hnd_path path = GetParam();
  const char* const mixes[] = {"bytes", "random", "words", "zeros"};
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 5},   {3, 9},   {8, 6},
                                                         {17, 11}, {64, 12}, {129, 7}};
  guarded_memory data_memory(hnd_longest_stream(129, 12));
  guarded_memory image_memory(std::size_t{129} * 12 * 4);
  ASSERT_EQ(data_memory.failure(), "");
  ASSERT_EQ(image_memory.failure(), "");
  for (const char* mix : mixes) {
    for (const auto& [w, h] : sizes) {
      std::mt19937 rng(static_cast<std::uint32_t>(w * 31 + h));
      std::vector<std::int32_t> d;
      for (std::int64_t k = 0; k < std::int64_t{w} * h - w - 1; ++k)
        d.push_back(mixed_difference(mix, k, rng));
      if (d.empty()) d.push_back(0);
      const pixels image = image_from_differences(d, w, h);
      const bytes stream = compress_hnd(image.data(), w, h);
      const std::vector<std::int64_t> starts = hnd_pixel_starts(stream, w, h);
      {
        for (const std::int32_t rows : {1, 2, h / 2, h - 1, h}) {
          SCOPED_TRACE(std::string(mix) + " " + std::to_string(w) + " x " + std::to_string(h) + ", " +
                       std::to_string(rows) + " rows, path " + std::to_string(static_cast<int>(path)));
          const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(rows);
          const auto needed = static_cast<std::size_t>(starts[count]);
          const bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(needed));
          std::uint32_t* const room = image_memory.room(count);
          ASSERT_EQ(
              decompress_hnd_rows_into_path(path, data_memory.hold(cut), cut.size(), w, h, rows, room, count),
              (hnd_result{hnd_status::ok, 0, needed, -1}));
          EXPECT_TRUE(std::equal(room, room + count, image.begin()));
          const hnd_result short_by_one = decompress_hnd_rows_into_path(
              path, data_memory.hold({cut.begin(), cut.end() - 1}), cut.size() - 1, w, h, rows, room, count);
          EXPECT_EQ(short_by_one.status, hnd_status::truncated);
          EXPECT_EQ(short_by_one.pixel, static_cast<std::int64_t>(count) - 1);
          EXPECT_EQ(decompress_hnd_rows_into_path(path, data_memory.hold(stream), stream.size(), w, h, rows,
                                                  image_memory.untouchable<std::uint32_t>(), count - 1),
                    (hnd_result{hnd_status::buffer_too_small, 0, 0}));
        }
        for (const std::int32_t rows : {0, -1, h + 1})
          EXPECT_EQ(decompress_hnd_rows_into_path(path, data_memory.hold(stream), stream.size(), w, h, rows,
                                                  image_memory.untouchable<std::uint32_t>(), SIZE_MAX),
                    (hnd_result{hnd_status::bad_dimensions, 0, 0}));
      }
    }
  }
  EXPECT_EQ(decompress_hnd_rows_into(example_stream.data(), example_stream.size(), 4, 3, 2,
                                     std::vector<std::uint32_t>(8).data(), 8)
                .status,
            hnd_status::ok);
}

TEST_P(HndPaths, AgreesWithTheLayout) {
  std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
  for (std::int32_t w = 1; w <= 40; ++w) {
    sizes.emplace_back(w, 2);
    sizes.emplace_back(w, 7);
  }
  for (const std::int32_t w : {47, 48, 49, 63, 64, 65, 127, 128, 129, 1024}) sizes.emplace_back(w, 4);
  const char* const mixes[] = {"zeros", "bytes", "shorts", "words", "random", "runs", "wrap"};
  const std::vector<hnd_path> paths{GetParam()};

  std::uint64_t longest = 0, most_pixels = 0;
  for (const auto& [w, h] : sizes) {
    longest = std::max(longest, hnd_longest_stream(w, h));
    most_pixels = std::max(most_pixels, static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h));
  }
  guarded_memory data_memory(longest);
  guarded_memory image_memory(most_pixels * 4);
  ASSERT_EQ(data_memory.failure(), "");
  ASSERT_EQ(image_memory.failure(), "");

  for (const char* mix : mixes) {
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::string(mix) + " " + std::to_string(w) + " x " + std::to_string(h));
      std::mt19937 rng(static_cast<std::uint32_t>(w * 7919 + h));
      const std::int64_t count = static_cast<std::int64_t>(w) * h;
      const std::int64_t coded = count - w - 1;
      std::vector<std::int32_t> d;
      for (std::int64_t k = 0; k < coded; ++k) d.push_back(mixed_difference(mix, k, rng));
      if (d.empty()) d.push_back(0);
      const pixels image = image_from_differences(d, w, h);
      const bytes stream = compress_hnd(image.data(), w, h);
      // Only four-byte differences make the longest stream.
      if (std::string_view(mix) == "words") EXPECT_EQ(stream.size(), hnd_longest_stream(w, h));
      else EXPECT_LE(stream.size(), hnd_longest_stream(w, h));
      const std::vector<std::int64_t> starts = hnd_pixel_starts(stream, w, h);

      // Cut lengths: all of the last 80 bytes, where the vector paths hand over
      // to the scalar one, and every 29th before them.
      std::vector<std::size_t> cuts;
      for (std::size_t size = 0; size < stream.size(); size += size + 80 < stream.size() ? 29 : 1)
        cuts.push_back(size);
      // Damaged codes: the first, the last, and either side of each group edge.
      std::vector<std::int64_t> damaged;
      for (const std::int64_t k : {0, 1, 7, 8, 15, 16, 17, 31, 32, 100})
        if (k < coded) damaged.push_back(k);
      if (coded > 0) damaged.push_back(coded - 1);

      for (const hnd_path path : paths) {
        SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)));
        const decode_outcome whole = decode_guarded(path, stream, w, h, data_memory, image_memory);
        ASSERT_EQ(whole.result, (hnd_result{hnd_status::ok, 0, stream.size(), -1}));
        EXPECT_EQ(whole.image, image);
        EXPECT_EQ(decompress_hnd_into_path(path, data_memory.hold(stream), stream.size(), w, h,
                                           image_memory.untouchable<std::uint32_t>(),
                                           static_cast<std::size_t>(count) - 1),
                  (hnd_result{hnd_status::buffer_too_small, 0, 0}));
        for (const std::size_t size : cuts) {
          const bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
          ASSERT_EQ(decode_guarded(path, cut, w, h, data_memory, image_memory).result,
                    hnd_layout_result(stream, starts, w, count, size))
              << size << " bytes";
        }
        for (const std::int64_t k : damaged) {
          bytes bad = stream;
          bad[k / 4] |= static_cast<std::uint8_t>(3u << (2 * (k % 4)));
          const hnd_result expected =
              hnd_layout_result(bad, hnd_pixel_starts(bad, w, h), w, count, bad.size());
          ASSERT_EQ(expected.pixel, w + 1 + k) << "code " << k;
          ASSERT_EQ(decode_guarded(path, bad, w, h, data_memory, image_memory).result, expected)
              << "code " << k;
        }
      }

      // The streams with a wide difference, and with their differences zeroed
      // from a third of the way on.
      if (coded == 0) continue;
      struct variant {
        std::string name;
        bytes stream;
        bool same_image;
        bool sign;
      };
      std::vector<variant> variants;
      const std::pair<const char*, std::int64_t> places[] = {
          {"first", widenable(stream, 0, coded - 1)},
          {"middle", widenable(stream, coded / 2, coded - 1)},
          {"last group", widenable(stream, coded - 1, 0)}};
      for (const auto& [place, k] : places)
        if (k >= 0 && (std::string_view(place) != "last group" || k >= coded - 16))
          variants.push_back({std::string("wide ") + place, widened(stream, starts, w, k), true, false});
      for (const auto& [place, k] : {std::pair<const char*, std::int64_t>{"first", 0},
                                     {"middle", coded / 2},
                                     {"last group", coded - 1}})
        variants.push_back(
            {std::string("zero wide ") + place, zero_stored_wide(stream, starts, w, k), false, true});
      bytes zeroed = stream;
      std::fill(zeroed.begin() + starts[static_cast<std::size_t>(w + 1 + coded / 3)], zeroed.end(), 0);
      variants.push_back({"zeroed", zeroed, false, false});

      for (const variant& var : variants) {
        SCOPED_TRACE(var.name);
        const std::vector<std::int64_t> var_starts = hnd_pixel_starts(var.stream, w, h);
        const hnd_result expected = hnd_layout_result(var.stream, var_starts, w, count, var.stream.size());
        ASSERT_EQ(expected.status, hnd_status::ok);
        if (var.sign) {
          ASSERT_GE(expected.wide_pixel, w + 1);
        }
        // Cut lengths: either side of where the first wide difference begins
        // and ends, the last 20 bytes, and every 97th before them.
        std::vector<std::size_t> var_cuts;
        for (std::size_t size = 0; size < var.stream.size(); size += size + 20 < var.stream.size() ? 97 : 1)
          var_cuts.push_back(size);
        if (expected.wide_pixel >= 0)
          for (const std::size_t edge : {0, 1})
            for (const std::int64_t delta : {-1, 0, 1}) {
              const auto size = static_cast<std::size_t>(
                  var_starts[static_cast<std::size_t>(expected.wide_pixel) + edge] + delta);
              if (size < var.stream.size()) var_cuts.push_back(size);
            }
        // The scalar path is the reference the others must give, bit for bit.
        const pixels reference =
            decode_guarded(hnd_path::scalar, var.stream, w, h, data_memory, image_memory).image;
        for (const hnd_path path : paths) {
          SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)));
          const decode_outcome whole = decode_guarded(path, var.stream, w, h, data_memory, image_memory);
          ASSERT_EQ(whole.result, expected);
          if (var.same_image) {
            EXPECT_EQ(whole.image, image);
          }
          EXPECT_EQ(whole.image, reference) << "the scalar path's image";
          for (const std::size_t size : var_cuts) {
            const bytes cut(var.stream.begin(), var.stream.begin() + static_cast<std::ptrdiff_t>(size));
            ASSERT_EQ(decode_guarded(path, cut, w, h, data_memory, image_memory).result,
                      hnd_layout_result(var.stream, var_starts, w, count, size))
                << size << " bytes";
          }
        }
      }
    }
  }
}

std::string path_name(const testing::TestParamInfo<hnd_path>& info) { return hnd_path_name(info.param); }

INSTANTIATE_TEST_SUITE_P(EveryPath, HndPaths, testing::ValuesIn(supported_paths()), path_name);

}  // namespace
