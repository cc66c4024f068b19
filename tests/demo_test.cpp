#include "phantom.h"

#include "arrays.h"
#include "hnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint32_t> projection(std::int32_t width, std::int32_t height, std::int32_t view,
                                      std::uint64_t seed = 7) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  phantom_projection(pixels.data(), width, height, view, 20, seed);
  return pixels;
}

TEST(Phantom, SameArgumentsSameImageOtherViewsDiffer) {
  const std::vector<std::uint32_t> first = projection(64, 48, 3);
  EXPECT_EQ(projection(64, 48, 3), first);
  EXPECT_NE(projection(64, 48, 4), first);
  EXPECT_NE(projection(64, 48, 3, 8), first);
}

TEST(Phantom, StaysInSixteenBitsAtEverySize) {
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1, 1}, {1, 2}, {7, 3}, {3, 200}, {160, 120}};
  for (const auto& [width, height] : sizes) {
    const std::vector<std::uint32_t> pixels = projection(width, height, 0);
    EXPECT_LE(*std::max_element(pixels.begin(), pixels.end()), 65535u) << width << " x " << height;
  }
}

// Dead and saturated pixels belong to the panel: every view has them at the same places.
TEST(Phantom, FaultyPixelsAreTheSameInEveryView) {
  const std::vector<std::uint32_t> a = projection(200, 150, 0);
  const std::vector<std::uint32_t> b = projection(200, 150, 9);
  int faulty = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0 || a[i] == 65535) {
      ++faulty;
      EXPECT_EQ(b[i], a[i]) << "pixel " << i;
    }
  }
  EXPECT_GE(faulty, 2);
}

// The series exercises every width of difference, and mostly the narrowest.
TEST(Phantom, StreamUsesEveryDifferenceWidth) {
  const std::int32_t width = 1024;
  const std::int32_t height = 768;
  const std::vector<std::uint8_t> stream = compress_hnd(projection(width, height, 0).data(), width, height);
  std::int64_t counts[4] = {};
  for (std::int64_t k = 0; k < std::int64_t{width} * height - width - 1; ++k)
    ++counts[(stream[static_cast<std::size_t>(k / 4)] >> (2 * (k % 4))) & 3];
  EXPECT_GT(counts[0], 3 * counts[1]);
  EXPECT_GT(counts[1], 0);
  EXPECT_GT(counts[2], 0);
}

TEST(HndFile, HeaderThenStreamThatDecodesToTheImage) {
  const std::int32_t width = 33;
  const std::int32_t height = 17;
  const std::vector<std::uint32_t> pixels = projection(width, height, 2);
  const std::vector<std::uint8_t> file = hnd_file_bytes(pixels.data(), width, height);
  const std::vector<std::uint8_t> stream = compress_hnd(pixels.data(), width, height);

  ASSERT_EQ(file.size(), hnd_header_bytes + stream.size());
  EXPECT_EQ(std::string(file.begin(), file.begin() + 50),
            "HND synthetic projection HND synthetic projection ");
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), file.begin() + hnd_header_bytes));

  const hnd_decoded decoded =
      decompress_hnd(file.data() + hnd_header_bytes, file.size() - hnd_header_bytes, width, height);
  ASSERT_EQ(decoded.status, hnd_status::ok);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), &decoded.image[0][0]));
  free_usimatrix(decoded.image, 0, height - 1, 0, width - 1);
}

// A folder of its own among the temporary files, made anew; empty when none
// could be made.
std::filesystem::path fresh_folder() {
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("demo_test_" + std::to_string(seed()));
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) return folder;
  }
  return {};
}

TEST(HndFile, WritesTheBytesAndReportsAFileItCannotCreate) {
  const std::filesystem::path folder = fresh_folder();
  ASSERT_FALSE(folder.empty());
  const std::vector<std::uint32_t> pixels = projection(16, 4, 1);

  const std::filesystem::path file = folder / "Proj_00000.hnd";
  ASSERT_TRUE(write_hnd_file(file.string(), pixels.data(), 16, 4));
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
  // Windows removes no file that is still open.
  in.close();
  EXPECT_EQ(written, hnd_file_bytes(pixels.data(), 16, 4));

  EXPECT_FALSE(write_hnd_file((folder / "missing" / "Proj_00000.hnd").string(), pixels.data(), 16, 4));
  std::filesystem::remove_all(folder);
}

// The signs of bytes never written, on whole phantom views and on views whose
// stream was zeroed from a point on.
struct decoded_signs {
  hnd_result result;
  std::uint64_t zeros;  // hnd_unwritten_tail, the stream's size when no sign
};

decoded_signs signs_of(const std::vector<std::uint8_t>& stream, std::int32_t width, std::int32_t height,
                       std::vector<std::uint32_t>& image) {
  image.resize(static_cast<std::size_t>(width) * height);
  const hnd_result r =
      decompress_hnd_into(stream.data(), stream.size(), width, height, image.data(), image.size());
  return {r, hnd_unwritten_tail(stream.data(), stream.size(), width, height, r.consumed)};
}

TEST(UnwrittenSigns, NoPhantomViewShowsOne) {
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{1024, 768}, {768, 1024}, {512, 384}, {256, 192},
                                                         {160, 120},  {64, 48},    {7, 3},     {3, 200}};
  std::vector<std::uint32_t> image;
  for (const auto& [width, height] : sizes)
    for (std::int32_t view = 0; view < (width >= 512 ? 3 : 20); ++view)
      for (const std::uint64_t seed : {1u, 7u}) {
        const std::vector<std::uint8_t> stream =
            compress_hnd(projection(width, height, view, seed).data(), width, height);
        const decoded_signs s = signs_of(stream, width, height, image);
        ASSERT_EQ(s.result.status, hnd_status::ok);
        EXPECT_EQ(s.result.wide_pixel, -1) << width << " x " << height << " view " << view;
        EXPECT_EQ(s.zeros, stream.size()) << width << " x " << height << " view " << view;
        const hnd_tail tail = hnd_zero_tail(stream.data(), stream.size(), width, height, s.result.consumed,
                                            image.data(), 2 * std::int64_t{width} + 1);
        EXPECT_TRUE(tail.flat || tail.pixels < 16) << width << " x " << height << " view " << view;
      }
}

// An offset or dark frame: a few counts of noise over a constant, so that
// every difference fits one byte and the code table is zero bytes.
std::vector<std::uint32_t> dark_frame(std::int32_t width, std::int32_t height) {
  std::mt19937 noise(5);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::uint32_t& v : pixels) v = 3000 + noise() % 8;
  return pixels;
}

// A dark frame zeroed from a point on shows neither the wide difference nor
// bytes left. Zeroed from inside its code table, or from inside its first row
// after its first pixel, its zero bytes are told by hnd_unwritten_tail; from a
// difference on, by a tail of zero differences whose pixels are not flat,
// counted up to the most asked for. Flat rows at its end are a flat tail.
TEST(UnwrittenSigns, DarkFrameZeroedOrWithFlatRows) {
  constexpr std::int32_t width = 64;
  constexpr std::int32_t height = 48;
  constexpr std::size_t pixel_count = std::size_t{width} * height;
  const std::vector<std::uint32_t> dark = dark_frame(width, height);
  const std::vector<std::uint8_t> stream = compress_hnd(dark.data(), width, height);
  const auto table = static_cast<std::size_t>(hnd_code_table_length(width, height));
  const std::size_t first_difference = table + std::size_t{4} * width + 4;
  ASSERT_EQ(stream.size(), first_difference + pixel_count - width - 1);
  ASSERT_TRUE(std::all_of(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(table),
                          [](std::uint8_t b) { return b == 0; }));
  std::vector<std::uint32_t> image;
  struct row {
    const char* what;
    std::size_t at;
    std::int64_t tail_pixels;  // counted, up to two rows and one
    bool zeros_told;           // by hnd_unwritten_tail, from where the zero bytes begin
    bool flat;
  };
  const std::int64_t most = 2 * width + 1;
  const row rows[] = {
      {"whole stream", 0, most, true, true},
      {"inside the code table", table / 2, most, true, true},
      {"inside the first row", table + 5, most, true, false},
      {"from the first difference", first_difference, most, false, false},
      {"a third of the differences", first_difference + (stream.size() - first_difference) / 3, most, false,
       false},
      {"the last 20 differences", stream.size() - 20, 20, false, false},
  };
  for (const row& r : rows) {
    std::vector<std::uint8_t> zeroed = stream;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(r.at), zeroed.end(), 0);
    // The run of zero bytes reaches back over those before the point.
    std::size_t start = r.at;
    while (start > 0 && zeroed[start - 1] == 0) --start;
    const decoded_signs s = signs_of(zeroed, width, height, image);
    ASSERT_EQ(s.result.status, hnd_status::ok) << r.what;
    EXPECT_EQ(s.result.consumed, zeroed.size()) << r.what;
    EXPECT_EQ(s.result.wide_pixel, -1) << r.what;
    EXPECT_EQ(s.zeros, r.zeros_told ? start : zeroed.size()) << r.what;
    const hnd_tail tail =
        hnd_zero_tail(zeroed.data(), zeroed.size(), width, height, s.result.consumed, image.data(), most);
    // A flat tail's run is not looked for: its start is a bound.
    if (r.flat) {
      EXPECT_GE(tail.start, start) << r.what;
    } else {
      EXPECT_EQ(tail.start, start) << r.what;
    }
    EXPECT_GE(tail.pixels, r.tail_pixels - 2) << r.what;  // the zero differences before the point count too
    EXPECT_LE(tail.pixels, most) << r.what;
    EXPECT_EQ(tail.flat, r.flat) << r.what;
  }

  // Flat rows at the end: saturated, blanked, dead; and flat rows at the top.
  for (const std::uint32_t value : {65535u, 0u, 1234u}) {
    for (const std::int32_t flat_rows : {1, 3, 20}) {
      std::vector<std::uint32_t> pixels = dark;
      std::fill(pixels.end() - std::ptrdiff_t{flat_rows} * width, pixels.end(), value);
      const std::vector<std::uint8_t> flat = compress_hnd(pixels.data(), width, height);
      const decoded_signs s = signs_of(flat, width, height, image);
      ASSERT_EQ(s.result.status, hnd_status::ok);
      EXPECT_EQ(s.zeros, flat.size()) << value << " x " << flat_rows;
      const hnd_tail tail =
          hnd_zero_tail(flat.data(), flat.size(), width, height, s.result.consumed, image.data(), most);
      EXPECT_TRUE(tail.flat) << value << " x " << flat_rows;
      // Column 0 of the first flat row after the first takes the row before it.
      EXPECT_GE(tail.pixels, std::min<std::int64_t>(most, (flat_rows - 1) * width - 1))
          << value << " x " << flat_rows;
    }
  }
  std::vector<std::uint32_t> top = dark;
  std::fill(top.begin(), top.begin() + std::ptrdiff_t{10} * width, 0);
  const std::vector<std::uint8_t> flat_top = compress_hnd(top.data(), width, height);
  const decoded_signs s = signs_of(flat_top, width, height, image);
  EXPECT_EQ(s.zeros, flat_top.size());
  EXPECT_LT(
      hnd_zero_tail(flat_top.data(), flat_top.size(), width, height, s.result.consumed, image.data(), most)
          .pixels,
      16);

  // A stream with bytes after it has no tail.
  std::vector<std::uint8_t> padded = stream;
  padded.resize(padded.size() + 100, 0);
  const decoded_signs p = signs_of(padded, width, height, image);
  EXPECT_EQ(hnd_zero_tail(padded.data(), padded.size(), width, height, p.result.consumed, image.data(), most),
            (hnd_tail{.start = padded.size()}));
}

// Where a dark frame's tail of zero differences begins tells bytes never
// written from rows a detector repeated or a dead row mended with a copy:
// those begin at the second pixel of the first copy, give or take chance
// zeros before it, and copy exactly; a writer stops anywhere, and the rows
// it leaves unwritten decode to the rows above plus a constant.
TEST(UnwrittenSigns, TailRowsChangesAndCopies) {
  constexpr std::int32_t width = 64;
  constexpr std::int32_t height = 48;
  constexpr std::int64_t row = width;
  constexpr std::int64_t pixels = row * height;
  const std::vector<std::uint32_t> dark = dark_frame(width, height);
  // A dark frame's differences are one byte each, pixel W + 1 first.
  const auto difference_of = [&](std::int64_t pixel) {
    return static_cast<std::size_t>(hnd_code_table_length(width, height) + 4 * row + 4 + pixel - row - 1);
  };
  // The last `copies` rows made copies of the row before them.
  const auto copied = [&](std::vector<std::uint32_t> v, std::int64_t copies) {
    const auto from = v.end() - static_cast<std::ptrdiff_t>((copies + 1) * row);
    for (std::int64_t k = 1; k <= copies; ++k)
      std::copy(from, from + row, from + static_cast<std::ptrdiff_t>(k * row));
    return v;
  };
  // And the last 30 pixels of the two rows before the copies one value, as
  // air: zero differences from there on, flat before the copies begin.
  std::vector<std::uint32_t> air = dark;
  for (const std::int64_t r : {height - 4, height - 3})
    std::fill(air.begin() + static_cast<std::ptrdiff_t>((r + 1) * row - 30),
              air.begin() + static_cast<std::ptrdiff_t>((r + 1) * row), 5000);
  struct tail_case {
    const char* what;
    std::vector<std::uint32_t> image;
    std::int64_t zeroed_from;  // the pixel whose difference on is made zero bytes; -1 for none
    std::int64_t rows;
    bool changes;  // at least 16 before the first pixel of a row's second column
    bool copies;
  };
  const tail_case cases[] = {
      {"zeroed from inside the last row", dark, pixels - 44, 0, true, false},
      {"zeroed from inside the row before", dark, pixels - row - 34, 1, true, false},
      {"zeroed from the second pixel of the row before", dark, pixels - 2 * row + 1, 2, false, false},
      {"zeroed from the first pixel of the row before", dark, pixels - 2 * row, 2, false, false},
      {"zeroed from the start of the third last row", dark, pixels - 3 * row, 3, false, false},
      {"the last row a copy", copied(dark, 1), -1, 1, false, true},
      {"the last two rows copies", copied(dark, 2), -1, 2, false, true},
      {"the last two rows copies after 30 flat pixels", copied(air, 2), -1, 2, false, true},
  };
  std::vector<std::uint32_t> image;
  for (const tail_case& c : cases) {
    std::vector<std::uint8_t> stream = compress_hnd(c.image.data(), width, height);
    if (c.zeroed_from >= 0)
      std::fill(stream.begin() + static_cast<std::ptrdiff_t>(difference_of(c.zeroed_from)), stream.end(), 0);
    const decoded_signs s = signs_of(stream, width, height, image);
    ASSERT_EQ(s.result.status, hnd_status::ok) << c.what;
    ASSERT_EQ(s.zeros, stream.size()) << c.what;
    const hnd_tail tail =
        hnd_zero_tail(stream.data(), stream.size(), width, height, s.result.consumed, image.data(), 3 * row);
    EXPECT_FALSE(tail.flat) << c.what;
    EXPECT_EQ(tail.rows, c.rows) << c.what;
    EXPECT_EQ(tail.changes >= 16, c.changes) << c.what << ": " << tail.changes;
    EXPECT_EQ(tail.copies, c.copies) << c.what;
    if (c.zeroed_from >= 0) {
      EXPECT_LE(tail.start, difference_of(c.zeroed_from)) << c.what;
    }
  }

  // Counted up to the most asked for, a longer tail has at least the rows
  // from there.
  std::vector<std::uint8_t> long_tail = compress_hnd(dark.data(), width, height);
  std::fill(long_tail.begin() + static_cast<std::ptrdiff_t>(difference_of(pixels - 10 * row - 7)),
            long_tail.end(), 0);
  const decoded_signs s = signs_of(long_tail, width, height, image);
  const hnd_tail tail = hnd_zero_tail(long_tail.data(), long_tail.size(), width, height, s.result.consumed,
                                      image.data(), 3 * row);
  EXPECT_EQ(tail.pixels, 3 * row);
  EXPECT_GE(tail.rows, 3);
}

// Zeroed from any byte of the differences on, a view decodes to another image
// and shows a sign, unless the zero bytes are fewer than a sign needs and lie
// under one-byte differences alone.
TEST(UnwrittenSigns, ZeroedTailShowsOne) {
  constexpr std::int32_t width = 64;
  constexpr std::int32_t height = 48;
  const std::vector<std::uint32_t> pixels = projection(width, height, 5);
  const std::vector<std::uint8_t> stream = compress_hnd(pixels.data(), width, height);
  const std::size_t first_difference =
      static_cast<std::size_t>(hnd_code_table_length(width, height)) + 4 * std::size_t{width} + 4;
  std::vector<std::uint32_t> image;
  for (std::size_t at = first_difference; at < stream.size(); ++at) {
    std::vector<std::uint8_t> zeroed = stream;
    std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(at), zeroed.end(), 0);
    const decoded_signs s = signs_of(zeroed, width, height, image);
    ASSERT_EQ(s.result.status, hnd_status::ok);
    if (image == pixels) continue;
    const bool told = s.result.wide_pixel >= 0 || s.zeros < zeroed.size();
    EXPECT_TRUE(told || zeroed.size() - at < hnd_zero_run_sign)
        << "zeroed from " << at << " of " << stream.size();
  }
}

}  // namespace
