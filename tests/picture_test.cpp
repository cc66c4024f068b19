// The picture's PNG file as every platform's build writes it: its chunks, the
// comment's text chunk before the image data, and each way making it fails
// told as the picture's status record.
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct png_chunk {
  std::string type;
  std::vector<std::uint8_t> data;
  bool crc_holds;
};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The CRC of a chunk's type and data, bit by bit: not the library's table.
std::uint32_t slow_crc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1)));
  }
  return ~c;
}

// The chunks of a PNG file, or none when its signature or a chunk's length is wrong.
std::vector<png_chunk> chunks_of(const std::vector<std::uint8_t>& png) {
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) return {};
  std::vector<png_chunk> chunks;
  for (std::size_t at = 8; at < png.size();) {
    if (png.size() - at < 12) return {};
    const std::size_t length = be32(png.data() + at);
    if (length > png.size() - at - 12) return {};
    const std::uint8_t* type = png.data() + at + 4;
    chunks.push_back({.type = std::string(type, type + 4),
                      .data = std::vector<std::uint8_t>(type + 4, type + 4 + length),
                      .crc_holds = slow_crc(type, length + 4) == be32(type + 4 + length)});
    at += 12 + length;
  }
  return chunks;
}

grey_picture gradient(std::int32_t width, std::int32_t height, std::string comment) {
  grey_picture g{
      .width = width, .height = height, .pixels = {}, .caption = {}, .comment = std::move(comment)};
  for (std::int32_t i = 0; i < width * height; ++i) g.pixels.push_back(static_cast<std::uint8_t>(i * 7));
  return g;
}

// A drawn picture of three views of a ramp.
grey_picture drawn() {
  std::vector<std::uint32_t> view(std::size_t{64} * 48);
  for (std::size_t i = 0; i < view.size(); ++i) view[i] = static_cast<std::uint32_t>(i * 1000);
  series_picture p = start_picture(3);
  for (std::int32_t i = 0; i < 3; ++i) add_view(p, i, view.data(), 64, 48, i == 1 ? mark_unwritten : 0);
  return draw_picture(p, {.prefix = "scans/run 7/Proj_",
                          .stopped_at = "scans/run 7/Proj_00003.hnd",
                          .stop_reason = "too small for the dimensions"});
}

struct chunk_row {
  const char* name;
  grey_picture picture;
};

class png_file : public testing::TestWithParam<chunk_row> {};

TEST_P(png_file, has_its_comment_in_an_itxt_chunk_before_the_first_idat) {
  const grey_picture& g = GetParam().picture;
  std::vector<std::uint8_t> png;
  const picture_status s = encode_png(g, png);
  ASSERT_EQ(s.stage, picture_stage::done) << s.message;
  const std::vector<png_chunk> chunks = chunks_of(png);
  ASSERT_GE(chunks.size(), 4U);
  for (const png_chunk& c : chunks) EXPECT_TRUE(c.crc_holds) << c.type;
  ASSERT_EQ(chunks.front().type, "IHDR");
  ASSERT_EQ(chunks.front().data.size(), 13U);
  EXPECT_EQ(be32(chunks.front().data.data()), static_cast<std::uint32_t>(g.width));
  EXPECT_EQ(be32(chunks.front().data.data() + 4), static_cast<std::uint32_t>(g.height));
  EXPECT_EQ(chunks.front().data[8], 8);  // bits a sample
  EXPECT_EQ(chunks.front().data[9], 0);  // grey
  EXPECT_EQ(chunks.back().type, "IEND");
  std::size_t first_data = 0;
  while (first_data < chunks.size() && chunks[first_data].type != "IDAT") ++first_data;
  ASSERT_LT(first_data, chunks.size());
  const png_chunk& text = chunks[first_data - 1];
  EXPECT_EQ(text.type, "iTXt");
  const std::string keyword = "Comment";
  std::vector<std::uint8_t> expected(keyword.begin(), keyword.end());
  expected.insert(expected.end(), {0, 0, 0, 0, 0});
  expected.insert(expected.end(), g.comment.begin(), g.comment.end());
  EXPECT_EQ(text.data, expected);
  int texts = 0;
  for (const png_chunk& c : chunks) texts += c.type == "iTXt" || c.type == "tEXt" || c.type == "zTXt";
  EXPECT_EQ(texts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    chunks, png_file,
    testing::Values(chunk_row{"one_pixel", gradient(1, 1, "one")}, chunk_row{"odd_width", gradient(3, 2, "")},
                    chunk_row{"utf8_text",
                              gradient(5, 4, "grey \xCE\xB5\xCE\xB9\xCE\xBA\xCF\x8C\xCE\xBD\xCE\xB1")},
                    chunk_row{"drawn", drawn()}),
    [](const testing::TestParamInfo<chunk_row>& row) { return std::string(row.param.name); });

// The window of a picture of `views` ramps, those in `damaged` wrapped
// round to near 2^32 and marked as the run would have told them.
std::pair<std::uint32_t, std::uint32_t> window_of(std::int32_t views,
                                                  const std::vector<std::int32_t>& damaged) {
  series_picture p = start_picture(views);
  for (std::int32_t i = 0; i < views; ++i) {
    const bool bad = std::find(damaged.begin(), damaged.end(), i) != damaged.end();
    std::vector<std::uint32_t> view(std::size_t{16} * 12);
    for (std::size_t k = 0; k < view.size(); ++k)
      view[k] = bad ? 4294960000U + static_cast<std::uint32_t>(k) : 1000 + static_cast<std::uint32_t>(k * 10);
    add_view(p, i, view.data(), 16, 12, bad ? mark_unwritten : 0);
  }
  const grey_picture g = draw_picture(p, {});
  return {g.low, g.high};
}

TEST(picture_window, is_that_of_the_views_nothing_was_told_of) {
  const auto sound = window_of(30, {});
  EXPECT_EQ(window_of(30, {12}), sound);
  EXPECT_EQ(window_of(30, {0, 12, 29}), sound);
  // Where every view was told of, the window is theirs.
  EXPECT_GT(window_of(3, {0, 1, 2}).first, 4294960000U);
}

// A short series' lines are repeated to make a sinogram of 256 rows or more,
// ceil(256 / views) rows a view: taller than a sheet of 4 tiles or fewer
// (66 rows), and than one of 16 (288) past 288 views.
TEST(picture_sinogram, of_a_short_series_is_no_strip) {
  for (const auto& [views, rows] :
       {std::pair{1, 256}, std::pair{3, 258}, std::pair{4, 256}, std::pair{300, 300}}) {
    const std::vector<std::uint32_t> view(std::size_t{4} * 3, 5);
    series_picture p = start_picture(views);
    for (std::int32_t i = 0; i < views; ++i) add_view(p, i, view.data(), 4, 3, 0);
    const grey_picture g = draw_picture(p, {});
    // The border, the sinogram, the caption's gap and lines, the border.
    EXPECT_EQ(g.height, 8 + rows + 8 + static_cast<std::int32_t>(g.caption.size()) * 14 - 4 + 8)
        << views << " views";
  }
}

// A picture of `views` ramps of 16 x 12, with the marks `marked` gives each
// (a marked view wrapped round to near 2^32, as a damaged one may be), and
// the caption's facts.
grey_picture marked_picture(std::int32_t views,
                            const std::vector<std::pair<std::int32_t, picture_marks>>& marked,
                            const picture_facts& facts = {}) {
  series_picture p = start_picture(views);
  std::vector<std::uint32_t> view(std::size_t{16} * 12);
  for (std::size_t k = 0; k < view.size(); ++k) view[k] = static_cast<std::uint32_t>(k * 10);
  for (std::int32_t i = 0; i < views; ++i) {
    picture_marks marks = 0;
    for (const auto& [at, m] : marked) marks = at == i ? m : marks;
    std::vector<std::uint32_t> damaged = view;
    for (std::uint32_t& v : damaged) v += marks == 0 ? 0 : 4294960000U;
    add_view(p, 100 + i, damaged.data(), 16, 12, marks);
  }
  return draw_picture(p, facts);
}

// Each kind of mark in a column of its own left of the sinogram, its letter
// under it, and after the index under its tile: views 101 to 104 one kind
// each, 105 two, 100 none.
TEST(picture_marks, each_kind_is_drawn_apart) {
  const std::vector<std::pair<std::int32_t, picture_marks>> marked = {{1, mark_bytes_after},
                                                                      {2, mark_unwritten},
                                                                      {3, mark_gap_before},
                                                                      {4, mark_repeated},
                                                                      {5, mark_gap_before | mark_repeated}};
  const grey_picture g = marked_picture(6, marked);
  // 6 tiles of 64 x 48 in cells of 92 x 66; lines of ceil(256 / 6) rows.
  const std::int32_t strip_x = 8 + 4 * 92 + 3 * 8 + 16;
  const std::int32_t repeat = 43;
  const auto at = [&](std::int32_t x, std::int32_t y) {
    return g.pixels[static_cast<std::size_t>(y) * g.width + x];
  };
  for (std::int32_t view = 0; view < 6; ++view)
    for (std::int32_t kind = 0; kind < mark_kinds; ++kind) {
      picture_marks marks = 0;
      for (const auto& [i, m] : marked) marks = i == view ? m : marks;
      const bool white = (marks & (1 << kind)) != 0;
      for (const std::int32_t dx : {0, 5})
        for (const std::int32_t dy : {0, repeat - 1})
          EXPECT_EQ(at(strip_x + kind * 8 + dx, 8 + view * repeat + dy), white ? 255 : 0)
              << "view " << view << ", column " << kind;
      // Nothing between the columns.
      EXPECT_EQ(at(strip_x + kind * 8 + 6, 8 + view * repeat), 0);
    }
  // The letters under the columns: B's top row is "##.", U's "#.#", G's and R's "###" and "##.".
  const std::int32_t letters_y = 8 + 6 * repeat + 4;
  EXPECT_EQ(at(strip_x + 2, letters_y), 255);
  EXPECT_EQ(at(strip_x + 8 + 2, letters_y), 0);
  EXPECT_EQ(at(strip_x + 16 + 4, letters_y), 255);
  EXPECT_EQ(at(strip_x + 24 + 4, letters_y), 0);
  // A frame of white around every marked tile, grey around the other.
  for (std::int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(at(8 + i % 4 * 100, 8 + i / 4 * 74), i == 0 ? 96 : 255) << "tile " << i;
}

// On lines of one row, a mark runs 5 rows down from its line, within the
// sinogram: the last line's runs to its end.
TEST(picture_marks, show_on_lines_of_one_row) {
  const grey_picture g = marked_picture(300, {{140, mark_unwritten}, {299, mark_repeated}});
  const std::int32_t strip_x = 8 + 4 * 92 + 3 * 8 + 16;
  const auto at = [&](std::int32_t x, std::int32_t y) {
    return g.pixels[static_cast<std::size_t>(y) * g.width + x];
  };
  for (std::int32_t line = 138; line < 147; ++line)
    EXPECT_EQ(at(strip_x + 8, 8 + line), line >= 140 && line < 145 ? 255 : 0) << "line " << line;
  EXPECT_EQ(at(strip_x + 24, 8 + 298), 0);
  EXPECT_EQ(at(strip_x + 24, 8 + 299), 255);
  EXPECT_EQ(at(strip_x + 24, 8 + 300), 0);
}

// The facts of a run as the caption and the text chunk tell them.
struct caption_row {
  const char* name;
  std::int32_t views;
  std::vector<std::pair<std::int32_t, picture_marks>> marked;
  picture_facts facts;
  std::vector<std::string> caption;
  std::string comment_after_window;
};

void PrintTo(const caption_row& row, std::ostream* os) { *os << row.name; }

class picture_caption : public testing::TestWithParam<caption_row> {};

TEST_P(picture_caption, says_what_the_run_found) {
  const caption_row& row = GetParam();
  const grey_picture g = marked_picture(row.views, row.marked, row.facts);
  EXPECT_EQ(g.caption, row.caption);
  EXPECT_EQ(g.comment.substr(g.comment.find(", as black and white") + 20), row.comment_after_window);
}

INSTANTIATE_TEST_SUITE_P(
    rows, picture_caption,
    testing::Values(
        caption_row{
            "a_run_to_its_end",
            30,
            {{12, mark_unwritten}, {15, mark_gap_before}, {16, mark_repeated}},
            {.prefix = "scans/run7/Proj_",
             .ndets = 16,
             .nslices = 12,
             .fitted = true,
             .asked = 1000,
             .converted = 30,
             .gaps = 1,
             .missing = 5,
             .repeated = 1},
            {"SERIES scans/run7/Proj_", "VIEWS OF 16 X 12 PIXELS, FOUND BY -fit",
             "CONVERTED 30 VIEWS OF 1000 ASKED FOR", "1 GAP, 5 INDICES MISSING, 1 REPEATED VIEW",
             "THE RUN WENT TO ITS END", "TILES: 16 OF 30 VIEWS, EVERY SECOND", "SINOGRAM: ROW 6, 30 VIEWS",
             "MARKED, NO TILE: 116 R", "MARKS: U LOOKS UNWRITTEN, G GAP BEFORE, R REPEATED"},
            "\nseries scans/run7/Proj_"},
        caption_row{
            "a_run_stopped",
            10,
            {},
            {.prefix = "G:\\scans\\Proj_",
             .ndets = 16,
             .nslices = 12,
             .asked = 450,
             .converted = 10,
             .stopped_at = "G:\\scans\\Proj_00010.hnd",
             .stop_reason = "too small for the dimensions"},
            {"SERIES G:\\scans\\Proj_", "VIEWS OF 16 X 12 PIXELS", "CONVERTED 10 VIEWS OF 450 ASKED FOR",
             "NO GAP, NO REPEATED VIEW", "STOPPED AT Proj_00010.hnd: TOO SMALL FOR THE DIMENSIONS",
             "TILES: ALL 10 VIEWS", "SINOGRAM: ROW 6, 10 VIEWS"},
            "\nseries G:\\scans\\Proj_\nstopped at G:\\scans\\Proj_00010.hnd: too small for the dimensions"},
        // Past 16 marked views without a tile, eight named and the rest
        // counted; a prefix in letters the font has not, in the text chunk alone.
        caption_row{
            "names_the_font_cannot_draw",
            400,
            {{1, mark_bytes_after},
             {2, mark_bytes_after},
             {3, mark_bytes_after},
             {4, mark_bytes_after},
             {5, mark_bytes_after},
             {6, mark_bytes_after},
             {7, mark_bytes_after},
             {8, mark_bytes_after},
             {9, mark_bytes_after},
             {10, mark_bytes_after},
             {11, mark_bytes_after}},
            {.prefix = "\xCF\x80\xCF\x81\xCE\xBF/Proj_", .converted = 400},
            {"SERIES: ITS NAME IN THE TEXT CHUNK", "CONVERTED 400 VIEWS", "NO GAP, NO REPEATED VIEW",
             "THE RUN WENT TO ITS END", "TILES: 16 OF 400 VIEWS, EVERY 27TH", "SINOGRAM: ROW 6, 400 VIEWS",
             "MARKED, NO TILE: 101 B, 102 B, 103 B, 104 B, 105 B, 106 B, 107 B, 108 B, AND 3 MORE TO 111",
             "MARKS: B BYTES AFTER STREAM"},
            "\nseries \xCF\x80\xCF\x81\xCE\xBF/Proj_"},
        caption_row{
            "no_views",
            0,
            {},
            {.asked = 1000, .stopped_at = "a/Proj_00000.hnd", .stop_reason = "-fit found no dimensions"},
            {"CONVERTED 0 VIEWS OF 1000 ASKED FOR", "NO GAP, NO REPEATED VIEW",
             "STOPPED AT Proj_00000.hnd: -FIT FOUND NO DIMENSIONS", "NO VIEWS"},
            "\nstopped at a/Proj_00000.hnd: -fit found no dimensions"}),
    [](const testing::TestParamInfo<caption_row>& row) { return std::string(row.param.name); });

// Views told of for a gap or a repeat keep the good views' grey, as any mark does.
TEST(picture_window, leaves_out_every_kind_of_mark) {
  const grey_picture sound = marked_picture(30, {});
  for (const picture_marks kind : {mark_bytes_after, mark_unwritten, mark_gap_before, mark_repeated}) {
    const grey_picture g = marked_picture(30, {{3, kind}});
    EXPECT_EQ(std::pair(g.low, g.high), std::pair(sound.low, sound.high)) << int{kind};
  }
}

fs::path fresh_folder(const char* name) {
  // Named for the moment too, so that two runs of the suite at once do not meet.
  fs::path folder = fs::temp_directory_path() /
                    ("picture_test_" + std::string(name) + "_" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

series_picture one_view() {
  const std::vector<std::uint32_t> view(std::size_t{16} * 12, 7);
  series_picture p = start_picture(1);
  add_view(p, 0, view.data(), 16, 12, 0);
  return p;
}

TEST(picture_status, a_folder_at_the_name_fails_the_write_and_stays) {
  const fs::path folder = fresh_folder("blocked");
  fs::create_directory(folder / "series.png");
  const picture_status s = write_picture((folder / "series.png").string(), one_view(), {}, false);
  EXPECT_EQ(s.stage, picture_stage::write);
  EXPECT_NE(s.error, 0);
  EXPECT_TRUE(fs::is_directory(folder / "series.png"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  fs::remove_all(folder);
}

TEST(picture_status, a_missing_folder_fails_the_creation) {
  const fs::path folder = fresh_folder("missing");
  const picture_status s =
      write_picture((folder / "not there" / "series.png").string(), one_view(), {}, true);
  EXPECT_EQ(s.stage, picture_stage::create);
  EXPECT_NE(s.error, 0);
  fs::remove_all(folder);
}

TEST(picture_status, a_picture_written_is_done) {
  const fs::path folder = fresh_folder("written");
  const picture_status s = write_picture((folder / "series.png").string(), one_view(), {}, true);
  EXPECT_EQ(s.stage, picture_stage::done);
  std::error_code error;
  EXPECT_GT(fs::file_size(folder / "series.png", error), 0U);
  fs::remove_all(folder);
}

// A picture of no pixels is refused by the encoder, whose own code and
// words the status keeps.
TEST(picture_status, the_encoder_refusal_keeps_its_code_and_words) {
  std::vector<std::uint8_t> png;
  const picture_status s = encode_png(grey_picture{}, png);
  EXPECT_EQ(s.stage, picture_stage::encode);
  EXPECT_NE(s.code, 0);
  EXPECT_FALSE(s.message.empty());
  EXPECT_TRUE(png.empty());
}

}  // namespace
