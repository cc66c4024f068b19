// Views read into a caller's memory, called as a library: the rules of
// dimensions, threads and rows, the two steps of a view's read, and a strict
// run that ends at the first view with bytes after its stream.
#include "read_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t ndets = 16;
// A row's pixels, as a count and as a step between iterators.
constexpr std::size_t row_pixels = ndets;
constexpr std::ptrdiff_t row_step = ndets;
constexpr std::int32_t nslices = 6;

std::vector<std::uint32_t> image_of(int seed) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(ndets) * nslices);
  std::mt19937 random(static_cast<unsigned>(seed));
  for (std::uint32_t& p : pixels) p = 20000 + random() % 80;
  return pixels;
}

// A whole file: a header and the stream of image_of(seed), then `tail`.
std::string file_bytes(int seed, const std::string& tail = "") {
  const std::vector<std::uint32_t> pixels = image_of(seed);
  const std::vector<std::uint8_t> stream = compress_hnd(pixels.data(), ndets, nslices);
  return std::string(hnd_header_bytes, 'h') + std::string(stream.begin(), stream.end()) + tail;
}

TEST(ReadView, DimensionsOfTheFormat) {
  struct row {
    std::int64_t ndets, nslices;
    bool usable;
  };
  for (const row& r : std::vector<row>{
           {1, 2, true},
           {0, 2, false},
           {1, 1, false},
           {std::int64_t{1} << 31, 2, false},
           {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(), false},
           {1024, 768, true}})
    EXPECT_EQ(stream_dimensions_usable(r.ndets, r.nslices), r.usable) << r.ndets << " x " << r.nslices;
}

TEST(ReadView, ThreadsAsTheProgramsJobs) {
  run_settings s = default_settings("P_", prefix_defaults);
  s.jobs = 0;
  EXPECT_EQ(read_threads(s, 1000), std::min(usable_processors(), most_jobs));
  s.jobs = 3;
  EXPECT_EQ(read_threads(s, 2), 2);
  EXPECT_EQ(read_threads(s, 0), 1);
}

TEST(ReadView, RowsChosen) {
  EXPECT_FALSE(first_rows(0, 6));
  EXPECT_FALSE(first_rows(7, 6));
  const row_choice first = *first_rows(2, 6);
  EXPECT_TRUE(rows_direct(first));
  EXPECT_EQ(first.decoded, 2);
  // An empty slice still decodes the first row; a backward one decodes to
  // its start.
  EXPECT_EQ(slice_rows(3, 1, 0).decoded, 1);
  EXPECT_EQ(slice_rows(3, 1, 0).count, 0);
  const row_choice backward = slice_rows(4, -2, 3);
  EXPECT_EQ(backward.decoded, 5);
  EXPECT_FALSE(rows_direct(backward));
  const std::vector<std::uint32_t> pixels = image_of(1);
  std::vector<std::uint32_t> kept(3 * row_pixels);
  keep_rows(pixels.data(), kept.data(), 1, backward, ndets);
  for (int k = 0; k < 3; ++k)
    EXPECT_TRUE(std::equal(kept.begin() + k * row_step, kept.begin() + (k + 1) * row_step,
                           pixels.begin() + (4 - 2 * k) * row_step))
        << k;
}

TEST(ReadView, PixelsOutsideUint32) {
  const std::vector<std::int64_t> signed_values = {0, 4294967295, -1, 4294967296};
  EXPECT_EQ(first_outside_uint32(signed_values.data(), 2), std::nullopt);
  EXPECT_EQ(first_outside_uint32(signed_values.data(), 4), 2u);
  const std::vector<std::uint64_t> wide = {7, std::uint64_t{1} << 32};
  EXPECT_EQ(first_outside_uint32(wide.data(), 2), 1u);
}

// A held file read in its two steps: its rows, its header, and a tail told.
TEST(ReadView, HeldFileInTwoSteps) {
  struct row {
    const char* name;
    std::string bytes;
    std::optional<problem_kind> failure;
    std::optional<problem_kind> going_on;
  };
  const std::string whole = file_bytes(2);
  const std::vector<row> rows = {
      {"whole", whole, {}, {}},
      {"bytes_after", file_bytes(2, "xyz"), {}, problem_kind::bytes_after_stream},
      {"too_small", whole.substr(0, 1024 + ndets * nslices - 1), problem_kind::too_small, {}},
  };
  for (const row& r : rows) {
    run_settings s = default_settings("held", prefix_defaults);
    s.ndets = ndets;
    s.nslices = nslices;
    s.ndets_given = s.nslices_given = true;
    const view_source view{.name = "held",
                           .held = reinterpret_cast<const std::uint8_t*>(r.bytes.data()),
                           .size = r.bytes.size()};
    const opened_view opened = open_view(view, s, true);
    ASSERT_EQ(opened.failure.has_value(), r.failure.has_value()) << r.name;
    if (r.failure) {
      EXPECT_EQ(opened.failure->kind, *r.failure) << r.name;
      continue;
    }
    EXPECT_EQ(opened.header[0], 'h') << r.name;
    const row_choice picked = slice_rows(1, 2, 3);
    std::vector<std::uint32_t> image(3 * row_pixels);
    const decoded_view decoded = decode_view(view, opened, picked, image.data());
    ASSERT_FALSE(decoded.failure) << r.name;
    EXPECT_EQ(decoded.going_on ? std::optional(decoded.going_on->kind) : std::nullopt, r.going_on) << r.name;
    if (decoded.going_on) {
      EXPECT_EQ(decoded.going_on->file, "held");
    }
    const std::vector<std::uint32_t> pixels = image_of(2);
    for (int k = 0; k < 3; ++k)
      EXPECT_TRUE(std::equal(image.begin() + k * row_step, image.begin() + (k + 1) * row_step,
                             pixels.begin() + (1 + 2 * k) * row_step))
          << r.name << " row " << k;
  }
}

// A run of four views, view 1 with bytes after its stream and view 2 with
// zero padding: one kind told once, or when strict, the run ended at view 1
// before its output is placed, its problem the run's.
TEST(ReadView, StrictRunEndsAtTheFirstViewThatGoesOn) {
  std::random_device random;
  const fs::path dir = fs::temp_directory_path() / ("hnddc_read_view." + std::to_string(random()));
  ASSERT_TRUE(fs::create_directory(dir));
  const std::vector<std::string> tails = {"", "xyz", std::string(3, '\0'), ""};
  for (std::size_t k = 0; k < tails.size(); ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "P_%05zu.hnd", k);
    std::ofstream(dir / name, std::ios::binary) << file_bytes(static_cast<int>(k), tails[k]);
  }
  for (const bool strict : {false, true}) {
    run_settings s = default_settings((dir / "P_").string(), prefix_defaults);
    s.ndets = ndets;
    s.nslices = nslices;
    s.nviews = 4;
    s.out_dir = (dir / (strict ? "strict" : "not")).string();
    fs::create_directory(s.out_dir);
    const told_run told = run_told(s, strict, {});
    EXPECT_FALSE(told.interrupted);
    ASSERT_EQ(told.going_on.size(), strict ? 0u : 1u) << strict;
    const std::optional<problem>& stop = told.outcome.stop;
    ASSERT_EQ(stop.has_value(), strict);
    const problem& first = strict ? *stop : told.going_on[0];
    EXPECT_EQ(first.kind, problem_kind::bytes_after_stream);
    EXPECT_EQ(fs::path(first.file).filename(), "P_00001.hnd");
    EXPECT_EQ(told.outcome.converted, strict ? 1 : 4) << strict;
    EXPECT_EQ(fs::exists(fs::path(s.out_dir) / "P_00001.hnddc"), !strict) << strict;
  }
  fs::remove_all(dir);
}

}  // namespace
