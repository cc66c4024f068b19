// The threaded series reader and the outcome of each view, called as a
// library: the order in which views are done and told, the stop asked for
// between views, and a wrong pair of dimensions told as that.
#include "read_series.h"
#include "in_order.h"
#include "words.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A new empty folder under the temporary folder, removed with the fixture.
class folder : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const fs::path dir = fs::temp_directory_path() / ("hnddc_read_series." + std::to_string(random()));
      std::error_code error;
      if (fs::create_directory(dir, error)) dir_ = dir;
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  // Lays down view `index`: a header and the stream of an image of detector
  // values whose last `zero_columns` bins are 0, then `tail`.
  std::string view(int index, std::int32_t ndets, std::int32_t nslices, std::int32_t zero_columns = 0,
                   const std::string& tail = "") {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(ndets) * nslices);
    std::mt19937 random(static_cast<unsigned>(index));
    for (std::size_t p = 0; p < pixels.size(); ++p)
      pixels[p] = static_cast<std::int32_t>(p % static_cast<std::size_t>(ndets)) >= ndets - zero_columns
                      ? 0
                      : 20000 + random() % 80;
    const std::vector<std::uint8_t> stream = compress_hnd(pixels.data(), ndets, nslices);
    char name[32];
    std::snprintf(name, sizeof name, "P_%05d.hnd", index);
    std::string path = (dir_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out << std::string(1024, '\0');
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    out << tail;
    return path;
  }

  fs::path dir_;
};

using ReadViews = folder;

// Each row: the views (a tail of bytes after the stream, or a cut), and what
// is told, in order, with one thread and with four.
struct told_row {
  const char* name;
  std::vector<std::string> tails;  // one a view; "cut" cuts the view short
  std::vector<problem_kind> told;
  std::vector<int> told_views;
  std::int32_t read;
};

TEST_F(ReadViews, TellsInTheOrderOfTheViews) {
  const std::vector<told_row> rows = {
      {"all_good", {"", "", "", "", "", ""}, {}, {}, 6},
      {"bytes_after_then_cut",
       {"", "x", "", "cut", "", "x"},
       {problem_kind::bytes_after_stream, problem_kind::stream_failed},
       {1, 3},
       3},
      {"cut_first", {"cut", "x", "", "", "", ""}, {problem_kind::stream_failed}, {0}, 0},
      {"cut_last", {"", "", "", "", "", "cut"}, {problem_kind::stream_failed}, {5}, 5},
  };
  for (const told_row& row : rows) {
    for (const std::int64_t threads : {1, 4}) {
      SCOPED_TRACE(std::string(row.name) + " on " + std::to_string(threads) + " threads");
      std::vector<std::string> names;
      for (std::size_t k = 0; k < row.tails.size(); ++k) {
        const bool cut = row.tails[k] == "cut";
        names.push_back(view(static_cast<int>(k), 64, 48, 0, cut ? "" : row.tails[k]));
        if (cut) fs::resize_file(names.back(), fs::file_size(names.back()) - 1);
      }
      std::vector<std::uint32_t> images(names.size() * 64 * 48);
      const series_views read = read_views(names, 64, 48, images.data(), threads, {});
      EXPECT_FALSE(read.stopped);
      EXPECT_EQ(read.read, row.read);
      ASSERT_EQ(read.told.size(), row.told.size());
      for (std::size_t k = 0; k < row.told.size(); ++k) {
        EXPECT_EQ(read.told[k].kind, row.told[k]);
        EXPECT_EQ(read.told[k].file, names[static_cast<std::size_t>(row.told_views[k])]);
      }
    }
  }
}

TEST_F(ReadViews, GoOnStopsTheReadingBetweenViews) {
  std::vector<std::string> names;
  names.reserve(8);
  for (int k = 0; k < 8; ++k) names.push_back(view(k, 64, 48));
  std::vector<std::uint32_t> images(names.size() * 64 * 48);
  int asked = 0;
  const series_views read = read_views(names, 64, 48, images.data(), 1, [&] { return ++asked < 3; });
  EXPECT_TRUE(read.stopped);
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(read.told.empty());
}

// The views taken in order on 1, 2 and 8 threads: each thread holds one view
// at a time, a view that says stop hands out none after it, and what a step
// throws comes out of take for its view, with every view before it taken.
TEST(InOrderPool, ViewsComeInOrderUpToTheFirstThatStops) {
  for (const std::size_t threads : {1, 2, 8}) {
    for (const bool throws : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (throws ? ", view 37 throws" : ""));
      std::vector<std::atomic<bool>> read(100);
      std::vector<std::atomic<std::int64_t>> held(threads);
      for (auto& h : held) h = -1;
      in_order_pool pool(
          100, threads,
          [&](std::int64_t view, std::size_t) {
            read[static_cast<std::size_t>(view)] = true;
            return view != 37;
          },
          [&](std::int64_t view, std::size_t k) {
            EXPECT_EQ(held[k].exchange(view), -1) << "thread " << k << " holds two views";
            if (throws && view == 37) throw std::runtime_error("view 37");
            return true;
          });
      std::int64_t taken = 0;
      try {
        for (std::int64_t i = 0; i < 100; ++i) {
          if (i == 1) pool.start();
          const std::optional<std::size_t> k = pool.take(i);
          if (!k) break;
          EXPECT_EQ(held[*k].exchange(-1), i);
          pool.give_back(i);
          ++taken;
        }
        EXPECT_FALSE(throws);
      } catch (const std::runtime_error& e) {
        EXPECT_TRUE(throws);
        EXPECT_STREQ(e.what(), "view 37");
      }
      pool.stop();
      EXPECT_EQ(taken, throws ? 37 : 38);
      for (std::size_t k = 0; k < 38; ++k) EXPECT_TRUE(read[k]) << k;
    }
  }
}

// Views of 256 x 8 whose last eighth of bins is 0, read one pixel too narrow:
// the zero bytes after the stream look like a view never written in full,
// but the stream fits 256 x 8 exactly, so they are the mark of the width.
TEST_F(ReadViews, AWidthOnePixelNarrowIsToldAsThatWithThePairThatFits) {
  const std::vector<std::string> names = {view(0, 256, 8, 32), view(1, 256, 8, 32)};
  std::vector<std::uint32_t> images(names.size() * 255 * 8);
  const series_views read = read_views(names, 255, 8, images.data(), 2, {});
  EXPECT_EQ(read.with_unwritten, 0);
  EXPECT_EQ(read.with_bytes_left, 2);
  ASSERT_EQ(read.told.size(), 1u);
  EXPECT_EQ(read.told[0].kind, problem_kind::bytes_after_stream);
  EXPECT_EQ(read.told[0].fits, (std::vector<hnd_fit>{{256, 8}}));
  run_settings s = default_settings("P_", prefix_defaults);
  s.ndets = 255;
  s.nslices = 8;
  EXPECT_EQ(
      problem_text(read.told[0], s, speaker::module),
      "File: " + names[0] + " has " + std::to_string(read.told[0].count) +
          " bytes after its stream: ndets 255 and nslices 8 do not fit it; ndets 256 and nslices 8 fit it");
  EXPECT_EQ(problem_text(read.told[0], s, speaker::module_shape),
            "File: " + names[0] + " has " + std::to_string(read.told[0].count) +
                " bytes after its stream: shape=(8, 255) does not fit it; shape=(8, 256) fits it");
}

TEST(Words, APairAsEachSpeakerNamesIt) {
  const struct {
    speaker who;
    const char* words;
  } rows[] = {{speaker::program, "-d 256 -z 8"},
              {speaker::module, "ndets 256 and nslices 8"},
              {speaker::module_shape, "shape=(8, 256)"}};
  for (const auto& row : rows) EXPECT_EQ(pair_words({256, 8}, row.who), row.words);
  EXPECT_EQ(message_of("hnddc: a note\n"), "a note");
  EXPECT_EQ(message_of("File: x is not a regular file\n"), "File: x is not a regular file");
}

}  // namespace
