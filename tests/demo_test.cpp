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
      }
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
