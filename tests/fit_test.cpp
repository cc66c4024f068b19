// Dimensions found from the streams: the exact fits of a stream against a walk
// of its layout, the sample of the first rows, and the chooser of a series
// over a table of images of every size and kind, which must take the true pair
// or refuse.
#include "fit.h"
#include "guarded_memory.h"
#include "hnd.h"
#include "hnd_layout.h"
#include "phantom.h"
#include "series.h"
#include "words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

// For the messages of failed checks.
std::ostream& operator<<(std::ostream& out, const hnd_fit& f) { return out << f.ndets << " x " << f.nslices; }

namespace {

using bytes = std::vector<std::uint8_t>;
using pixels = std::vector<std::uint32_t>;

const bytes example_stream = {0x50, 0x18, 0x64, 0,    0,    0,    0x6E, 0,    0,    0,    0x78, 0,
                              0,    0,    0x82, 0,    0,    0,    0x69, 0,    0,    0,    0x01, 0x01,
                              0x5F, 0x03, 0x9F, 0xFC, 0xEB, 0xD1, 0x9B, 0x00, 0x00, 0xC7, 0x71};

// The exact fits by the definition, one width at a time: for each W the
// stream lengths of H = 2, 3, ... from the layout's walk, widest first.
std::vector<hnd_fit> fits_by_walk(const bytes& stream, std::int32_t least, std::int32_t most) {
  std::vector<hnd_fit> fits;
  for (std::int32_t w = most; w >= std::max(least, 1); --w) {
    for (std::int32_t h = 2;; ++h) {
      if (hnd_longest_stream(w, h) == 0) break;
      const std::vector<std::int64_t> starts = hnd_pixel_starts(stream, w, h);
      const std::int64_t count = static_cast<std::int64_t>(w) * h;
      // The walk stops early at a code 3 or past the data: no taller image can fit.
      if (static_cast<std::int64_t>(starts.size()) != count + 1) break;
      if (starts.back() == static_cast<std::int64_t>(stream.size())) fits.push_back({w, h});
      if (starts.back() > static_cast<std::int64_t>(stream.size())) break;
    }
  }
  return fits;
}

// hnd_exact_fits on a copy of only the bytes it may read, placed to end at a
// guard page.
std::vector<hnd_fit> exact_fits(const bytes& stream, const hnd_fit_range& range, guarded_memory& memory) {
  const bytes readable(stream.begin(),
                       stream.begin() + static_cast<std::ptrdiff_t>(hnd_fit_reads(stream.size(), range)));
  const std::uint8_t* const data = memory.hold(readable);
  std::vector<hnd_fit> fits(64);
  const std::size_t count = hnd_exact_fits(data, stream.size(), range, fits.data(), fits.size());
  EXPECT_LE(count, fits.size());
  fits.resize(std::min(count, fits.size()));
  return fits;
}

// The image whose differences, pixel W + 1 on, are drawn with the given
// widths' shares (of 8: one byte, two bytes, the rest four), from seeded
// stored pixels.
pixels image_of_widths(std::int32_t w, std::int32_t h, int ones, int twos, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto width = static_cast<std::size_t>(w);
  pixels v(width * static_cast<std::size_t>(h));
  for (std::size_t p = 0; p <= width && p < v.size(); ++p) v[p] = rng() % 60000;
  for (std::size_t p = width + 1; p < v.size(); ++p) {
    const auto pick = static_cast<int>(rng() % 8);
    const auto r = static_cast<std::int32_t>(rng());
    std::int32_t d = (r & 0xFF) - 128;
    if (pick >= ones) d = static_cast<std::int16_t>(r) | 0x100;
    if (pick >= ones + twos) d = r | 0x10000;
    v[p] = static_cast<std::uint32_t>(d) + v[p - 1] + v[p - width] - v[p - width - 1];
  }
  return v;
}

TEST(HndFit, WorkedExampleFitsItsOwnPair) {
  guarded_memory memory(4096);
  ASSERT_EQ(memory.failure(), "");
  EXPECT_EQ(exact_fits(example_stream, {1, 1000}, memory), (std::vector<hnd_fit>{{4, 3}}));
  EXPECT_EQ(fits_by_walk(example_stream, 1, 1000), (std::vector<hnd_fit>{{4, 3}}));
  EXPECT_EQ(exact_fits(example_stream, {5, 1000}, memory), (std::vector<hnd_fit>{}));
  EXPECT_EQ(exact_fits(example_stream, {4, 4}, memory), (std::vector<hnd_fit>{{4, 3}}));
}

// Against the walk on a table of streams: sizes from a single column up, each
// mix of widths, every cut of the shorter ones and a code 3 put at several
// places; the fits must come out the same, widest first, from only the bytes
// hnd_fit_reads allows.
TEST(HndFit, EveryExactFitAndNoOther) {
  guarded_memory memory(1 << 20);
  ASSERT_EQ(memory.failure(), "");
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 2},  {1, 9},  {2, 5},  {3, 3},   {4, 3},
                                                         {5, 2},  {7, 6},  {8, 8},  {13, 7},  {31, 4},
                                                         {32, 9}, {33, 3}, {64, 6}, {100, 30}};
  const std::pair<int, int> mixes[] = {{8, 0}, {0, 8}, {0, 0}, {6, 1}, {3, 3}};
  std::size_t with_others = 0;
  for (const auto& [w, h] : sizes) {
    for (const auto& [ones, twos] : mixes) {
      SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " mix " + std::to_string(ones) + "/" +
                   std::to_string(twos));
      const pixels image = image_of_widths(w, h, ones, twos, static_cast<std::uint32_t>(w * 31 + h + ones));
      const bytes stream = compress_hnd(image.data(), w, h);
      const std::vector<hnd_fit> fits = exact_fits(stream, {1, 200}, memory);
      EXPECT_EQ(fits, fits_by_walk(stream, 1, 200));
      EXPECT_NE(std::find(fits.begin(), fits.end(), hnd_fit{w, h}), fits.end());
      with_others += fits.size() > 1 ? 1 : 0;
      for (std::size_t cut = 0; cut < stream.size() && cut < 300; cut += 1 + cut / 16) {
        const bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        ASSERT_EQ(exact_fits(part, {1, 200}, memory), fits_by_walk(part, 1, 200)) << cut << " bytes";
      }
      for (const std::size_t k : {std::size_t{0}, std::size_t{5}, stream.size() / 2}) {
        bytes bad = stream;
        bad[k / 4] |= static_cast<std::uint8_t>(3u << (2 * (k % 4)));
        EXPECT_EQ(exact_fits(bad, {1, 200}, memory), fits_by_walk(bad, 1, 200)) << "code 3 at " << k;
      }
    }
  }
  // The table must hold coincidental fits too, or it tests only the easy case.
  EXPECT_GT(with_others, 5u);
}

TEST(HndFit, RangesCapacityAndSizes) {
  guarded_memory memory(1 << 16);
  ASSERT_EQ(memory.failure(), "");
  const pixels image(std::size_t{40} * 30, 7);  // one width throughout: many fits
  const bytes stream = compress_hnd(image.data(), 40, 30);
  const std::vector<hnd_fit> all = fits_by_walk(stream, 1, 1000);
  ASSERT_GT(all.size(), 3u);
  const std::uint8_t* const data = memory.hold(stream);
  // The count is of every fit; only `capacity` are written.
  auto* const nowhere = memory.untouchable<hnd_fit>();
  EXPECT_EQ(hnd_exact_fits(data, stream.size(), {1, 1000}, nowhere, 0), all.size());
  hnd_fit two[2] = {};
  EXPECT_EQ(hnd_exact_fits(data, stream.size(), {1, 1000}, two, 2), all.size());
  EXPECT_EQ(two[0], all[0]);
  EXPECT_EQ(two[1], all[1]);
  // Ranges: empty, reversed, below 1, exactly one width.
  EXPECT_EQ(hnd_exact_fits(data, stream.size(), {10, 9}, nowhere, 0), 0u);
  EXPECT_EQ(hnd_exact_fits(data, stream.size(), {-5, 0}, nowhere, 0), 0u);
  EXPECT_EQ(hnd_exact_fits(data, stream.size(), {INT32_MIN, 1000}, nowhere, 0), all.size());
  hnd_fit one{};
  EXPECT_EQ(hnd_exact_fits(data, stream.size(), {40, 40}, &one, 1), 1u);
  EXPECT_EQ(one, (hnd_fit{40, 30}));
  // Too short for any pair: nothing read.
  for (std::size_t size = 0; size < 8; ++size)
    EXPECT_EQ(hnd_exact_fits(memory.untouchable<std::uint8_t>(), size, {1, INT32_MAX}, nowhere, 0), 0u)
        << size;
  // The shortest stream, 1 x 2: two stored pixels and no code.
  EXPECT_EQ(hnd_exact_fits(memory.hold(bytes(8, 0)), 8, {1, INT32_MAX}, &one, 1), 1u);
  EXPECT_EQ(one, (hnd_fit{1, 2}));
  // Lengths near the largest a size counts, whose code 3 at byte 1000 ends the
  // pass: no fit, every target far beyond, and no sum that wraps. The bytes
  // given reach far past what one step of the pass looks ahead.
  if (sizeof(std::size_t) >= 8) {
    bytes codes(1 << 15, 0);
    codes[1000] = 0xFF;
    const std::uint8_t* const huge = memory.hold(codes);
    for (const std::size_t size : {SIZE_MAX, SIZE_MAX - 1, SIZE_MAX / 2, std::size_t{1} << 40})
      for (const std::int32_t most : {4096, INT32_MAX})
        EXPECT_EQ(hnd_exact_fits(huge, size, {1, most}, nowhere, 0), 0u) << size << " up to " << most;
  }
}

// Heights bounded as widths are: the fits of the ranges alone, from only the
// bytes the bounds allow, and nothing read of a stream longer than any of them.
TEST(HndFit, HeightRangesBoundTheReads) {
  guarded_memory memory(1 << 20);
  ASSERT_EQ(memory.failure(), "");
  const pixels image(std::size_t{40} * 30, 7);  // one width throughout: fits of many heights
  const bytes stream = compress_hnd(image.data(), 40, 30);
  const std::vector<hnd_fit> all = fits_by_walk(stream, 1, 200);
  ASSERT_GT(all.size(), 3u);
  const std::pair<std::int32_t, std::int32_t> heights[] = {{2, 2},  {2, 29},  {30, 30}, {31, 100},
                                                           {5, 60}, {-7, 40}, {40, 5}};
  for (const auto& [least, most] : heights) {
    std::vector<hnd_fit> expected;
    for (const hnd_fit& f : all)
      if (f.nslices >= std::max(least, 2) && f.nslices <= most) expected.push_back(f);
    EXPECT_EQ(exact_fits(stream, {1, 200, least, most}, memory), expected) << least << " to " << most;
  }
  // The reads stop at the code table of the widest and tallest pair.
  EXPECT_EQ(hnd_fit_reads(stream.size(), {1, 40, 2, 30}),
            static_cast<std::size_t>(hnd_code_table_length(40, 30)));
  const std::size_t gib = std::size_t{1} << 30;
  const hnd_fit_range tried{32, 4096, 2, 16384};
  EXPECT_EQ(hnd_fit_reads(gib / 16, tried), gib / 80 + 1);
  EXPECT_EQ(hnd_fit_reads(gib / 8, tried), static_cast<std::size_t>(hnd_code_table_length(4096, 16384)));
  EXPECT_EQ(hnd_fit_reads(hnd_longest_stream(4096, 16384), tried),
            static_cast<std::size_t>(hnd_code_table_length(4096, 16384)));
  // Longer than the longest stream of the ranges: nothing read, nothing fits.
  auto* const nowhere = memory.untouchable<hnd_fit>();
  for (const std::uint64_t length :
       {hnd_longest_stream(4096, 16384) + 1, std::uint64_t{3} * gib, std::uint64_t{2} * gib}) {
    EXPECT_EQ(hnd_fit_reads(length, tried), 0u) << length;
    EXPECT_EQ(hnd_exact_fits(memory.untouchable<std::uint8_t>(), length, tried, nowhere, 0), 0u) << length;
  }
  EXPECT_EQ(hnd_fit_reads(hnd_longest_stream(40, 30) + 1, {1, 40, 2, 30}), 0u);
  EXPECT_NE(hnd_fit_reads(hnd_longest_stream(40, 30), {1, 40, 2, 30}), 0u);
}

// The counts against their definition, over images flat but for one change
// at places inside and across the blocks the counting takes, and noisy ones.
TEST(HndCount, WideZerosAndFirstChange) {
  std::mt19937 rng(5);
  for (const std::int32_t w : {1, 3, 64, 100}) {
    for (const std::int64_t at :
         {std::int64_t{-1}, std::int64_t{0}, std::int64_t{w + 1}, std::int64_t{w + 64}, std::int64_t{w + 65},
          std::int64_t{700}, std::int64_t{1199}}) {
      pixels v(1200, 40000);
      if (at >= 0) v[static_cast<std::size_t>(at)] = 70000;
      for (const std::size_t count : {std::size_t{1200}, std::size_t{777}, static_cast<std::size_t>(w) + 1}) {
        hnd_counts naive{0, 0, static_cast<std::int64_t>(count)};
        const auto ww = static_cast<std::size_t>(w);
        for (std::size_t p = 0; p < count; ++p) {
          naive.wide += v[p] > 0xFFFFu ? 1 : 0;
          if (p <= ww) continue;
          const bool zero = v[p] - v[p - 1] - v[p - ww] + v[p - ww - 1] == 0;
          naive.zeros += zero ? 1 : 0;
          if (!zero && naive.first_change == static_cast<std::int64_t>(count))
            naive.first_change = static_cast<std::int64_t>(p);
        }
        EXPECT_EQ(hnd_count_pixels(v.data(), count, w), naive)
            << w << " wide, change at " << at << ", " << count;
      }
    }
  }
  pixels noisy(4096);
  for (std::uint32_t& p : noisy) p = rng() % 70000;
  const hnd_counts c = hnd_count_pixels(noisy.data(), noisy.size(), 64);
  EXPECT_EQ(c.first_change, 65);
  EXPECT_EQ(c.wide, std::count_if(noisy.begin(), noisy.end(), [](std::uint32_t p) { return p > 0xFFFFu; }));
}

// The sample is the first rows of the image, counted, through every way its
// bytes can end.
TEST(HndSample, FirstRowsCounted) {
  guarded_memory memory(1 << 22);
  guarded_memory room_memory(std::size_t{1} << 22);
  ASSERT_EQ(memory.failure(), "");
  ASSERT_EQ(room_memory.failure(), "");
  // The example is its own sample: 12 pixels, 70000 the one above 16 bits.
  {
    const std::size_t need = hnd_sample_room(4);
    EXPECT_EQ(hnd_sample_rows(memory.hold(example_stream), example_stream.size(), 4, 3,
                              room_memory.room(need), need),
              (hnd_sample{hnd_status::ok, 0, 12, 1, 0}));
  }
  struct row {
    std::int32_t w, h, rows;
  };
  const row rows[] = {{2048, 40, 16}, {1024, 768, 32}, {1000, 9, 9}, {70000, 3, 2}, {33, 2100, 993}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h));
    EXPECT_EQ(hnd_sample_row_count(r.w, r.h), r.rows);
    pixels image(static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h));
    phantom_projection(image.data(), r.w, r.h, 3, 10, 1);
    for (std::size_t p = 0; p < image.size(); p += 97) image[p] += 70000;  // some wide pixels to count
    const bytes stream = compress_hnd(image.data(), r.w, r.h);
    const auto sampled = static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.rows);
    const auto wide = std::count_if(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(sampled),
                                    [](std::uint32_t v) { return v > 0xFFFFu; });
    std::int64_t zeros = 0;
    for (std::size_t p = static_cast<std::size_t>(r.w) + 1; p < sampled; ++p)
      zeros += image[p] - image[p - 1] - image[p - static_cast<std::size_t>(r.w)] +
                           image[p - static_cast<std::size_t>(r.w) - 1] ==
                       0
                   ? 1
                   : 0;
    const std::size_t need = hnd_sample_room(r.w);
    std::uint32_t* const room = room_memory.room(need);
    EXPECT_EQ(hnd_sample_rows(memory.hold(stream), stream.size(), r.w, r.h, room, need),
              (hnd_sample{hnd_status::ok, 0, static_cast<std::int64_t>(sampled), wide, zeros}));
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(sampled), room));
    EXPECT_EQ(
        hnd_sample_rows(memory.hold(stream), stream.size(), r.w, r.h, room_memory.room(need - 1), need - 1),
        (hnd_sample{hnd_status::buffer_too_small, 0, 0, 0, 0}));
    // Cut or damaged inside the sample, it stops where the whole decode does;
    // beyond it, the sample is whole.
    const std::vector<std::int64_t> starts = hnd_pixel_starts(stream, r.w, r.h);
    const auto end_of_sample = static_cast<std::size_t>(starts[sampled]);
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, end_of_sample / 3, end_of_sample - 1,
                                  end_of_sample, stream.size() - 1}) {
      const bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
      const hnd_result whole =
          hnd_layout_result(stream, starts, r.w, static_cast<std::int64_t>(image.size()), cut);
      const hnd_sample s = hnd_sample_rows(memory.hold(part), part.size(), r.w, r.h, room, need);
      if (whole.pixel < static_cast<std::int64_t>(sampled) && whole.status != hnd_status::ok) {
        EXPECT_EQ(s, (hnd_sample{whole.status, whole.pixel, 0, 0, 0})) << cut << " bytes";
      } else {
        EXPECT_EQ(s.status, hnd_status::ok) << cut << " bytes";
      }
    }
    bytes bad = stream;
    bad[0] |= 3;
    EXPECT_EQ(hnd_sample_rows(memory.hold(bad), bad.size(), r.w, r.h, room, need),
              (hnd_sample{hnd_status::invalid_code, r.w + 1, 0, 0, 0}));
  }
  EXPECT_EQ(hnd_sample_rows(memory.untouchable<std::uint8_t>(), 100, 0, 3,
                            memory.untouchable<std::uint32_t>(), SIZE_MAX),
            (hnd_sample{hnd_status::bad_dimensions, 0, 0, 0, 0}));
  EXPECT_EQ(hnd_sample_room(0), 0u);
}

// The images of the chooser's table. Each gives view `view` of a series.
struct image_kind {
  const char* name;
  pixels (*make)(std::int32_t w, std::int32_t h, std::int32_t view);
  bool telling;  // a detector's kind of image: its pair must be found when -fit tries its width
};

pixels filled(std::int32_t w, std::int32_t h,
              std::uint32_t (*value)(std::int64_t r, std::int64_t c, std::mt19937& rng), std::uint32_t seed) {
  std::mt19937 rng(seed);
  pixels v;
  v.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::int64_t r = 0; r < h; ++r)
    for (std::int64_t c = 0; c < w; ++c) v.push_back(value(r, c, rng));
  return v;
}

std::uint32_t noise(std::mt19937& rng, double level, double sigma) {
  std::normal_distribution<double> n(level, sigma);
  return static_cast<std::uint32_t>(std::clamp(std::round(n(rng)), 0.0, 65535.0));
}

const image_kind kinds[] = {
    {"phantom",
     [](std::int32_t w, std::int32_t h, std::int32_t view) {
       pixels v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
       phantom_projection(v.data(), w, h, view * 7, 360, 1);
       return v;
     },
     true},
    {"smooth",
     [](std::int32_t w, std::int32_t h, std::int32_t view) {
       return filled(
           w, h,
           [](std::int64_t r, std::int64_t c, std::mt19937& rng) {
             return static_cast<std::uint32_t>(20000 + 9 * r + 4 * c + rng() % 3);
           },
           static_cast<std::uint32_t>(view));
     },
     true},
    {"noisy",
     [](std::int32_t w, std::int32_t h, std::int32_t view) {
       return filled(
           w, h, [](std::int64_t, std::int64_t, std::mt19937& rng) { return noise(rng, 30000, 400); },
           static_cast<std::uint32_t>(view));
     },
     true},
    {"dark",
     [](std::int32_t w, std::int32_t h, std::int32_t view) {
       return filled(
           w, h, [](std::int64_t, std::int64_t, std::mt19937& rng) { return noise(rng, 100, 2); },
           static_cast<std::uint32_t>(view));
     },
     true},
    {"dark near 0",
     [](std::int32_t w, std::int32_t h, std::int32_t view) {
       return filled(
           w, h, [](std::int64_t, std::int64_t, std::mt19937& rng) { return noise(rng, 2, 1); },
           static_cast<std::uint32_t>(view));
     },
     true},
    {"mixed codes",
     [](std::int32_t w, std::int32_t h, std::int32_t view) {
       return image_of_widths(w, h, 3, 3, static_cast<std::uint32_t>(view));
     },
     false},
    {"flat",
     [](std::int32_t w, std::int32_t h, std::int32_t) {
       return pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 1200);
     },
     false},
    {"zero",
     [](std::int32_t w, std::int32_t h, std::int32_t) {
       return pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
     },
     false},
    {"ramp across",
     [](std::int32_t w, std::int32_t h, std::int32_t) {
       return filled(
           w, h, [](std::int64_t, std::int64_t c, std::mt19937&) { return static_cast<std::uint32_t>(c); },
           0);
     },
     false},
    {"ramp down",
     [](std::int32_t w, std::int32_t h, std::int32_t) {
       return filled(
           w, h, [](std::int64_t r, std::int64_t, std::mt19937&) { return static_cast<std::uint32_t>(r); },
           0);
     },
     false},
    {"random 32-bit",
     [](std::int32_t w, std::int32_t h, std::int32_t view) {
       return filled(
           w, h,
           [](std::int64_t, std::int64_t, std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); },
           static_cast<std::uint32_t>(view));
     },
     false},
    {"flat, hot pixels",
     [](std::int32_t w, std::int32_t h, std::int32_t view) {
       pixels v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 1200);
       for (std::size_t p = static_cast<std::size_t>(view) * 13 + 5; p < v.size(); p += 997) v[p] = 65535;
       return v;
     },
     false},
    {"checkerboard",
     [](std::int32_t w, std::int32_t h, std::int32_t view) {
       return filled(
           w, h,
           [](std::int64_t r, std::int64_t c, std::mt19937& rng) {
             return static_cast<std::uint32_t>((r + c) % 2 != 0 ? 65000 + rng() % 500 : rng() % 500);
           },
           static_cast<std::uint32_t>(view));
     },
     true},
};

// A folder of its own among the temporary files, removed with the fixture.
class FitSeries : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
      std::filesystem::path f =
          std::filesystem::temp_directory_path() / ("fit_test_" + std::to_string(seed()));
      std::error_code error;
      if (std::filesystem::create_directory(f, error)) folder_ = f;
    }
    ASSERT_FALSE(folder_.empty());
  }
  void TearDown() override {
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
  }

  // Writes the views and gives their names.
  std::vector<std::string> write_series(const image_kind& kind, std::int32_t w, std::int32_t h,
                                        std::int32_t views) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < views; ++i) {
      const pixels image = kind.make(w, h, i);
      names.push_back((folder_ / ("Proj_" + std::to_string(10000 + i) + ".hnd")).string());
      EXPECT_TRUE(write_hnd_file(names.back(), image.data(), w, h));
    }
    return names;
  }

  std::filesystem::path folder_;
};

// Every size and kind, a series of 1, 2 and 3 views: -fit must take the true
// pair or refuse, and must take it for the projections a detector gives. The
// table is printed: for each case the exact fits of each view from 32 to
// 4096, and the outcome.
TEST_F(FitSeries, TruePairOrRefusal) {
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1024, 768}, {768, 1024}, {512, 384}, {256, 192},
                                                         {512, 512},  {333, 257},  {97, 61},   {1023, 767},
                                                         {4096, 40},  {32, 24},    {24, 20},   {5000, 30}};
  std::printf("%-17s %-11s %-16s %s\n", "kind", "size", "fits a view", "outcome (1, 2, 3 views)");
  for (const image_kind& kind : kinds) {
    for (const auto& [w, h] : sizes) {
      const hnd_fit truth{w, h};
      const std::vector<std::string> names = write_series(kind, w, h, 3);
      std::string counts, outcomes;
      for (const std::string& name : names) {
        std::vector<std::uint8_t> file;
        // The count of exact fits, found again from the file itself.
        FILE* in = std::fopen(name.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        std::fseek(in, 0, SEEK_END);
        file.resize(static_cast<std::size_t>(std::ftell(in)));
        std::fseek(in, 0, SEEK_SET);
        ASSERT_EQ(std::fread(file.data(), 1, file.size(), in), file.size());
        std::fclose(in);
        const std::size_t fits =
            hnd_exact_fits(file.data() + hnd_header_bytes, file.size() - hnd_header_bytes,
                           {fit_least_ndets, fit_most_ndets}, nullptr, 0);
        counts += (counts.empty() ? "" : " ") + std::to_string(fits);
      }
      for (std::size_t views = 1; views <= names.size(); ++views) {
        SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(w) + " x " + std::to_string(h) + ", " +
                     std::to_string(views) + " views");
        const series_fit f = fit_series(
            std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(views)), {});
        ASSERT_NE(f.verdict, fit_verdict::unreadable);
        const bool tried = w >= fit_least_ndets && w <= fit_most_ndets;
        if (kind.telling && tried) {
          EXPECT_EQ(f.verdict, fit_verdict::found);
        } else if (!kind.telling) {
          EXPECT_NE(f.verdict, fit_verdict::found);
        }
        if (f.verdict == fit_verdict::found) {
          EXPECT_EQ(f.found, truth);
          outcomes += (f.found == truth ? "found" : "WRONG");
        } else {
          outcomes += f.verdict == fit_verdict::no_fit ? "no fit" : "unclear";
        }
        if (views < names.size()) outcomes += ", ";
      }
      std::printf("%-17s %-11s %-16s %s\n", kind.name, (std::to_string(w) + "x" + std::to_string(h)).c_str(),
                  counts.c_str(), outcomes.c_str());
    }
  }
}

const image_kind& kind_named(const std::string& name) {
  return *std::find_if(std::begin(kinds), std::end(kinds),
                       [&](const image_kind& k) { return k.name == name; });
}

// A width or a height given, the other found; pairs that fit nothing given.
TEST_F(FitSeries, GivenOneDimension) {
  const std::vector<std::string> names = write_series(kind_named("phantom"), 512, 384, 2);
  struct row {
    fit_request request;
    fit_verdict verdict;
    std::string text;
  };
  const row rows[] = {
      {{}, fit_verdict::found, "the views fit -d 512 -z 384"},
      {{32, 4096, 512, 0}, fit_verdict::found, "the views fit -d 512 -z 384"},
      {{32, 4096, 0, 384}, fit_verdict::found, "the views fit -d 512 -z 384"},
      {{32, 4096, 512, 384}, fit_verdict::found, "the views fit -d 512 -z 384"},
      {{32, 4096, 500, 0}, fit_verdict::no_fit, "fits no -z from 2 to 16384 with -d 500 exactly"},
      {{32, 4096, 0, 100}, fit_verdict::no_fit, "fits no -d from 32 to 4096 with -z 100 exactly"},
      {{32, 4096, 512, 383}, fit_verdict::no_fit, "does not fit -d 512 -z 383 exactly"},
      {{600, 4096, 0, 0}, fit_verdict::no_fit, "fits no -d from 600 to 4096 and -z from 2 to 16384 exactly"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const series_fit f = fit_series(names, r.request);
    EXPECT_EQ(f.verdict, r.verdict);
    EXPECT_EQ(fit_outcome_text(f, r.request), r.text);
    EXPECT_EQ(f.file, r.verdict == fit_verdict::found ? names[1] : names[0]);
  }
  const series_fit one = fit_series({names[0]}, {});
  EXPECT_EQ(one.verdict, fit_verdict::found);
  EXPECT_EQ(one.views, 1);
  EXPECT_EQ(fit_outcome_text(one, {}), "the view fits -d 512 -z 384");
}

// What ends the choice, and the file that decided it.
TEST_F(FitSeries, Refusals) {
  const std::vector<std::string> phantom = write_series(kind_named("phantom"), 512, 384, 1);
  const std::string other = (folder_ / "other.hnd").string();
  const pixels image = kind_named("phantom").make(256, 192, 4);
  ASSERT_TRUE(write_hnd_file(other, image.data(), 256, 192));
  // A second view of other dimensions shares no pair with the first.
  const series_fit mixed = fit_series({phantom[0], other}, {});
  EXPECT_EQ(mixed.verdict, fit_verdict::no_fit);
  EXPECT_EQ(mixed.file, other);
  EXPECT_EQ(mixed.views, 2);
  ASSERT_FALSE(mixed.candidates.empty());
  EXPECT_EQ(fit_outcome_text(mixed, {}), "fits none of " + fit_pairs_text(fit_pairs(mixed.candidates)) +
                                             " exactly, which the views before it fit");

  // A view that is not there, or no file, stops the choice with its problem.
  const std::string missing = (folder_ / "missing.hnd").string();
  const series_fit gone = fit_series({phantom[0], missing}, {});
  EXPECT_EQ(gone.verdict, fit_verdict::unreadable);
  ASSERT_TRUE(gone.failure);
  EXPECT_EQ(gone.failure->kind, problem_kind::vanished);
  EXPECT_EQ(gone.failure->file, missing);
  const series_fit folder = fit_series({folder_.string()}, {});
  EXPECT_EQ(folder.verdict, fit_verdict::unreadable);
  ASSERT_TRUE(folder.failure);
  EXPECT_EQ(folder.failure->kind, problem_kind::not_regular);
  EXPECT_EQ(plausible_fits(missing, {}).failure->kind, problem_kind::vanished);

  // No view, a header alone, a file shorter than one.
  EXPECT_EQ(fit_series({}, {}).verdict, fit_verdict::no_fit);
  EXPECT_EQ(fit_series({}, {}).views, 0);
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{1024}, std::size_t{1032}}) {
    const std::string name = (folder_ / ("short" + std::to_string(size) + ".hnd")).string();
    FILE* out = std::fopen(name.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const bytes zeros(size, 0);
    ASSERT_EQ(std::fwrite(zeros.data(), 1, zeros.size(), out), zeros.size());
    std::fclose(out);
    const series_fit f = fit_series({name}, {});
    EXPECT_EQ(f.verdict, fit_verdict::no_fit) << size;
    EXPECT_EQ(fit_outcome_text(f, {}), "fits no -d from 32 to 4096 and -z from 2 to 16384 exactly") << size;
  }

  // Many smooth pairs: the text names six of them. Full 32-bit values: none
  // plausible. Both examine every view they may, and no more.
  const std::vector<std::string> zero = write_series(kind_named("zero"), 333, 257, 6);
  const series_fit flat = fit_series(zero, {});
  EXPECT_EQ(flat.verdict, fit_verdict::unclear);
  EXPECT_EQ(flat.views, fit_first_views);
  EXPECT_EQ(flat.file, zero[fit_first_views - 1]);
  ASSERT_EQ(flat.candidates.size(), 12u);
  std::vector<hnd_fit> six = fit_pairs(flat.candidates);
  six.resize(6);
  EXPECT_EQ(fit_outcome_text(flat, {}),
            "fits " + fit_pairs_text(six) +
                " and 6 more exactly and not one of them clearly: the image is flat under each");
  const std::vector<hnd_fit> pairs = fit_pairs(flat.candidates);
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), hnd_fit{333, 257}), pairs.end())
      << "the true pair among them";
  const std::vector<std::string> random = write_series(kind_named("random 32-bit"), 1024, 768, 1);
  const series_fit wide = fit_series(random, {});
  EXPECT_EQ(wide.verdict, fit_verdict::unclear);
  EXPECT_EQ(fit_outcome_text(wide, {}),
            "fits only -d 1024 -z 768 exactly, and not as an image of 16-bit pixels");
}

// Projections whose first rows are flat under any pair: collimator blades
// at the top and bottom twelfth, air saturated at 65535, the top 40 rows
// blanked, a zero border of 24 rows and columns; each is a phantom's view
// otherwise. Each series of 3 views must be found; the table is printed.
pixels flat_start(const std::string& kind, std::int32_t w, std::int32_t h, std::int32_t view) {
  pixels v(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  phantom_projection(v.data(), w, h, view * 7, 360, 1);
  for (std::int64_t r = 0; r < h; ++r)
    for (std::int64_t c = 0; c < w; ++c) {
      std::uint32_t& p = v[static_cast<std::size_t>(r * w + c)];
      if (kind == "collimated" && (r < h / 12 || r >= h - h / 12)) p = 0;
      if (kind == "saturated" && p > 30000) p = 65535;
      if (kind == "blanked" && r < 40) p = 0;
      if (kind == "bordered" && (r < 24 || r >= h - 24 || c < 24 || c >= w - 24)) p = 0;
    }
  return v;
}

TEST_F(FitSeries, FlatFirstRowsFound) {
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{2048, 1536}, {1280, 1024}, {1024, 768}, {512, 384}};
  std::printf("%-11s %-10s %-7s %s\n", "kind", "size", "fits", "outcome");
  for (const char* kind : {"collimated", "saturated", "blanked", "bordered"}) {
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(w) + " x " + std::to_string(h));
      std::vector<std::string> names;
      for (std::int32_t i = 0; i < 3; ++i) {
        const pixels image = flat_start(kind, w, h, i);
        names.push_back(
            (folder_ / (std::string(kind) + std::to_string(w) + "_" + std::to_string(i) + ".hnd")).string());
        ASSERT_TRUE(write_hnd_file(names.back(), image.data(), w, h));
      }
      const series_fit f = fit_series(names, {});
      EXPECT_EQ(f.verdict, fit_verdict::found) << fit_outcome_text(f, {});
      if (f.verdict == fit_verdict::found) {
        EXPECT_EQ(f.found, (hnd_fit{w, h}));
      }
      // Where the whole stream may not be read, the sample's flat rows are
      // the reason given.
      if (std::string(kind) == "collimated" && w == 2048) {
        std::uintmax_t shortest = UINTMAX_MAX;
        for (const std::string& name : names) shortest = std::min(shortest, std::filesystem::file_size(name));
        const fit_request bounded{.most_read = shortest - hnd_header_bytes - 1};
        EXPECT_EQ(fit_outcome_text(fit_series(names, bounded), bounded),
                  "fits only -d 2048 -z 1536 exactly, and not clearly: the first 16 rows are flat");
      }
      std::printf("%-11s %-10s %-7zu %s\n", kind, (std::to_string(w) + "x" + std::to_string(h)).c_str(),
                  f.candidates.size(),
                  f.verdict != fit_verdict::found ? fit_outcome_text(f, {}).c_str()
                  : f.found == hnd_fit{w, h}      ? "found"
                                                  : "WRONG");
    }
  }
}

// One odd view among views that agree: the pair is taken and the odd view
// named, where three or more are examined; with two, the refusal names the
// second, the one that breaks the agreement.
TEST_F(FitSeries, OddViewOutvoted) {
  const std::vector<std::string> good = write_series(kind_named("phantom"), 512, 384, 6);
  std::vector<std::uint8_t> file;
  {
    FILE* in = std::fopen(good[0].c_str(), "rb");
    ASSERT_NE(in, nullptr);
    file.resize(200000);
    file.resize(std::fread(file.data(), 1, file.size(), in));
    std::fclose(in);
  }
  struct row {
    const char* name;
    bytes odd;
  };
  bytes padded = file;
  padded.resize(file.size() + 4096, 0);
  const pixels other = kind_named("phantom").make(256, 192, 0);
  const std::vector<std::uint8_t> other_file = hnd_file_bytes(other.data(), 256, 192);
  const row rows[] = {{"zero bytes", bytes(file.size(), 0)},
                      {"padded", padded},
                      {"cut short", bytes(file.begin(), file.end() - 1000)},
                      {"other dimensions", other_file}};
  for (const row& r : rows) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE(std::string(r.name) + " as view " + std::to_string(at));
      std::vector<std::string> names = good;
      names[at] = (folder_ / ("odd_" + std::to_string(at) + ".hnd")).string();
      FILE* out = std::fopen(names[at].c_str(), "wb");
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(std::fwrite(r.odd.data(), 1, r.odd.size(), out), r.odd.size());
      std::fclose(out);
      const series_fit f = fit_series(names, {});
      EXPECT_EQ(f.verdict, fit_verdict::found);
      EXPECT_EQ(f.found, (hnd_fit{512, 384}));
      // A later odd view is met only where the first ones did not agree already.
      EXPECT_EQ(f.left_out, at < 2 ? std::vector<std::string>{names[at]} : std::vector<std::string>{});
      EXPECT_EQ(fit_outcome_text(f, {}),
                at < 2 ? "the views fit -d 512 -z 384, all but " + names[at] : "the views fit -d 512 -z 384");
      if (at == 0) {
        const series_fit two = fit_series({names[0], names[1]}, {});
        EXPECT_NE(two.verdict, fit_verdict::found);
        if (two.verdict == fit_verdict::no_fit) {
          EXPECT_EQ(two.file, names[1]);
        }
      }
    }
  }
}

// First views that disagree beyond one odd view: where one of them told a
// pair, more are read, and the pair more than half of those examined tell is
// taken, the views it does not fit named; no pair told by more than half, or
// none told among the first views, is refused, and no view past
// fit_most_views is read.
TEST_F(FitSeries, MostViewsWhereTheFirstDisagree) {
  // Views of 256 x 192, those marked c cut to 60 % of their length, o of
  // 512 x 384, f flat (all zero pixels); x is a folder, unreadable if read.
  const auto series = [&](const std::string& marks) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      names.push_back((folder_ / ("View_" + std::to_string(10000 + i) + ".hnd")).string());
      if (marks[i] == 'x') {
        std::filesystem::create_directory(names.back());
        continue;
      }
      const bool other = marks[i] == 'o';
      const std::int32_t w = other ? 512 : 256, h = other ? 384 : 192;
      pixels image = kind_named("phantom").make(w, h, static_cast<std::int32_t>(i));
      if (marks[i] == 'f') std::fill(image.begin(), image.end(), 0);
      std::vector<std::uint8_t> file = hnd_file_bytes(image.data(), w, h);
      if (marks[i] == 'c') file.resize(file.size() * 6 / 10);
      FILE* out = std::fopen(names.back().c_str(), "wb");
      EXPECT_NE(out, nullptr);
      EXPECT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
      std::fclose(out);
    }
    return names;
  };
  struct row {
    std::string marks;
    fit_verdict verdict;
    std::int32_t views;                 // examined, on found
    std::vector<std::size_t> left_out;  // on found
  };
  const row rows[] = {
      // Two cut short, then good: three of five tell the pair.
      {"ccgggggggggg", fit_verdict::found, 5, {0, 1}},
      {"cgcggggggggg", fit_verdict::found, 5, {0, 2}},
      {"cccggggggggg", fit_verdict::found, 7, {0, 1, 2}},
      // One of other dimensions and one cut short among the first.
      {"ogcggggg", fit_verdict::found, 5, {0, 2}},
      // Two and two, then no more to read; the first views' refusal as before.
      {"ccgg", fit_verdict::no_fit, 0, {}},
      {"ocgc", fit_verdict::no_fit, 0, {}},
      // Two pairs in equal numbers: never more than half.
      {"ocgcogogogog", fit_verdict::no_fit, 0, {}},
      // None of the first views tells a pair: no more are read.
      {"ccffgggggggx", fit_verdict::no_fit, 0, {}},
      // Seven cut short of fifteen leave eight that tell, and no later view
      // is read; eight of sixteen do not, and the seventeenth is never read.
      {"gcccccccgggggggx", fit_verdict::found, 15, {1, 2, 3, 4, 5, 6, 7}},
      {"gccccccccgggggggx", fit_verdict::no_fit, 0, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.marks);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    const std::vector<std::string> names = series(r.marks);
    const series_fit f = fit_series(names, {});
    ASSERT_EQ(f.verdict, r.verdict) << fit_outcome_text(f, {});
    if (r.verdict != fit_verdict::found) continue;
    EXPECT_EQ(f.found, (hnd_fit{256, 192}));
    EXPECT_EQ(f.views, r.views);
    std::vector<std::string> left_out;
    std::string named;
    for (const std::size_t k : r.left_out) {
      left_out.push_back(names[k]);
      named += (named.empty() ? ", all but " : k == r.left_out.back() ? " and " : ", ") + names[k];
    }
    EXPECT_EQ(f.left_out, left_out);
    EXPECT_EQ(fit_outcome_text(f, {}), "the views fit -d 256 -z 192" + named);
  }
}

// A view read at the pair found that does not fit it: a problem of its own
// where it fits another pair or leaves bytes that are not all zero; padding
// and a view that fits pass.
TEST_F(FitSeries, HeldToFit) {
  const std::vector<std::string> small = write_series(kind_named("phantom"), 512, 384, 1);
  const std::string large = (folder_ / "large.hnd").string();
  const pixels image = kind_named("phantom").make(1024, 768, 2);
  ASSERT_TRUE(write_hnd_file(large, image.data(), 1024, 768));
  const std::string padded = (folder_ / "padded.hnd").string();
  const std::string junk = (folder_ / "junk.hnd").string();
  {
    std::vector<std::uint8_t> file = hnd_file_bytes(kind_named("phantom").make(512, 384, 3).data(), 512, 384);
    file.resize(file.size() + 4096, 0);
    FILE* out = std::fopen(padded.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
    std::fill(file.end() - 4096, file.end(), 0x55);
    out = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
  }
  struct row {
    std::string name;
    std::int32_t w, h;
    std::optional<problem_kind> kind;
    std::vector<hnd_fit> fits;
    bool zeros_left;
  };
  const row rows[] = {{small[0], 512, 384, std::nullopt, {}, false},
                      {large, 512, 384, problem_kind::not_fitting, {{1024, 768}}, false},
                      {small[0], 1024, 768, problem_kind::not_fitting, {{512, 384}}, false},
                      {padded, 512, 384, std::nullopt, {}, true},
                      {junk, 512, 384, problem_kind::not_fitting, {}, false}};
  std::vector<std::uint8_t> buffer;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name + " at " + std::to_string(r.w) + " x " + std::to_string(r.h));
    pixels out(static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h));
    const projection_read read =
        held_to_fit(r.name, read_projection(r.name, r.w, r.h, out.data(), buffer), {}, r.w, r.h);
    EXPECT_EQ(read.zeros_left, r.zeros_left);
    ASSERT_EQ(read.failure.has_value(), r.kind.has_value());
    if (!r.kind) continue;
    EXPECT_EQ(read.failure->kind, *r.kind);
    EXPECT_EQ(read.failure->fits, r.fits);
  }
}

TEST_F(FitSeries, HintTexts) {
  const std::vector<std::string> names = write_series(kind_named("phantom"), 1024, 768, 1);
  const view_fits v = plausible_fits(names[0], {});
  EXPECT_FALSE(v.failure);
  EXPECT_EQ(v.plausible, (std::vector<hnd_fit>{{1024, 768}}));
  const hnd_fit defaults{.ndets = 1024, .nslices = 768};
  EXPECT_EQ(fit_hint_text(v.plausible, {.ndets = 60, .nslices = 768}, false),
            "fits -d 1024 -z 768 exactly; -fit takes them");
  EXPECT_EQ(fit_hint_text(v.plausible, {.ndets = 1024, .nslices = 700}, true),
            "fits -d 1024 -z 768 exactly; give them, or -fit without -d and -z");
  EXPECT_EQ(fit_hint_text({{1393, 564}, {1024, 768}}, defaults, false),
            "fits -d 1393 -z 564 or -d 1024 -z 768 exactly");
  EXPECT_EQ(fit_hint_text({{3, 4}, {2, 5}, {1, 9}}, defaults, true),
            "fits -d 3 -z 4, -d 2 -z 5 or -d 1 -z 9 exactly");
  EXPECT_EQ(fit_hint_text({}, defaults, false), "");
  // The pair given the other way round is called so, alone or among others.
  EXPECT_EQ(fit_hint_text(v.plausible, {.ndets = 768, .nslices = 1024}, true),
            "fits -d 1024 -z 768 (-d and -z swapped) exactly; give them, or -fit without -d and -z");
  EXPECT_EQ(fit_hint_text({{3, 4}, {2, 6}}, {.ndets = 6, .nslices = 2}, true),
            "fits -d 3 -z 4 or -d 2 -z 6 (-d and -z swapped) exactly");
  // A square pair swapped is the pair itself.
  EXPECT_EQ(fit_hint_text({{8, 8}}, {.ndets = 8, .nslices = 8}, true),
            "fits -d 8 -z 8 exactly; give them, or -fit without -d and -z");
  EXPECT_EQ(fit_pairs_text({{1024, 768}, {1393, 564}}), "-d 1024 -z 768, -d 1393 -z 564");
  EXPECT_EQ(fit_pairs_text({}), "");
  // No more read than most_read allows: the fits of the view need its
  // code table and samples.
  EXPECT_EQ(plausible_fits(names[0], {.most_read = 1000}).plausible, (std::vector<hnd_fit>{}));
  EXPECT_EQ(plausible_fits(names[0], {.most_read = hnd_longest_stream(1024, 768)}).plausible,
            (std::vector<hnd_fit>{{1024, 768}}));
  // The smooth pairs of a flat view are no hint.
  const std::vector<std::string> flat = write_series(kind_named("flat"), 512, 384, 1);
  EXPECT_EQ(plausible_fits(flat[0], {}).plausible, (std::vector<hnd_fit>{}));
}
}  // namespace
