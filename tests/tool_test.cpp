#include "arrays.h"
#include "driver.h"
#include "hnd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
using pixels = std::vector<std::uint32_t>;

// The image and the stream of the format's worked example.
const pixels example_image = {100, 110, 120, 130, 105, 116, 127, 1000, 110, 100, 40000, 70000};
const bytes example_stream = {0x50, 0x18, 0x64, 0, 0, 0, 0x6E, 0, 0, 0, 0x78, 0, 0, 0, 0x82, 0, 0, 0,
                              0x69, 0, 0, 0, 0x01, 0x01, 0x5F, 0x03, 0x9F, 0xFC, 0xEB, 0xD1, 0x9B,
                              0x00, 0x00, 0xC7, 0x71};

// Decodes and hands back the pixels, or the failure; the data is copied into a
// block of exactly its size, so that any read past it is caught by the
// address sanitizer.
struct decode_outcome {
  hnd_status status;
  std::int64_t pixel;
  pixels image;
};

decode_outcome decode(const bytes& stream, std::int32_t w, std::int32_t h) {
  const auto copy = std::make_unique<std::uint8_t[]>(stream.size());
  std::copy(stream.begin(), stream.end(), copy.get());
  const hnd_decoded d = decompress_hnd(copy.get(), stream.size(), w, h);
  decode_outcome out{d.status, d.pixel, {}};
  if (d.image != nullptr) {
    out.image.assign(d.image[0], d.image[0] + static_cast<std::ptrdiff_t>(w) * h);
    free_usimatrix(d.image, 0, h - 1, 0, w - 1);
  }
  return out;
}

unsigned code_of(const bytes& stream, std::int64_t k) { return (stream[k / 4] >> (2 * (k % 4))) & 3u; }

TEST(HndStream, WorkedExampleBothWays) {
  EXPECT_EQ(compress_hnd(example_image.data(), 4, 3), example_stream);
  const decode_outcome d = decode(example_stream, 4, 3);
  ASSERT_EQ(d.status, hnd_status::ok);
  EXPECT_EQ(d.image, example_image);
}

TEST(HndStream, CodeTableLength) {
  struct row {
    std::int32_t w, h;
    std::int64_t length;
  };
  for (const row r : {row{4, 3, 2}, row{5, 2, 1}, row{7, 2, 2}, row{1, 2, 0}, row{1, 3, 1}, row{2, 2, 1},
                      row{1024, 768, 767 * 1024 / 4}, row{65536, 65537, 1LL << 30}}) {
    EXPECT_EQ(hnd_code_table_length(r.w, r.h), r.length) << r.w << " x " << r.h;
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
  const std::vector<row> rows = {{0, 0},      {-128, 0},   {127, 0},   {128, 1},        {-129, 1},
                                 {32767, 1},  {-32768, 1}, {32768, 2}, {-32769, 2},     {INT32_MAX, 2},
                                 {INT32_MIN, 2}};
  std::vector<std::int32_t> d;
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
      {"horizontal ramp", [](std::int64_t, std::int64_t c, std::mt19937&) { return static_cast<std::uint32_t>(c); }},
      {"vertical ramp", [](std::int64_t r, std::int64_t, std::mt19937&) { return static_cast<std::uint32_t>(r); }},
      {"projection-like noise",
       [](std::int64_t r, std::int64_t c, std::mt19937& rng) {
         return static_cast<std::uint32_t>(30000 + 40 * r - 25 * c + rng() % 64);
       }},
      {"full range", [](std::int64_t, std::int64_t, std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }},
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
      ASSERT_EQ(d.status, hnd_status::ok) << pat.name << " " << w << " x " << h;
      EXPECT_EQ(d.image, image) << pat.name << " " << w << " x " << h;
    }
  }
}

TEST(HndStream, RampsAndZerosTakeOneByteEach) {
  const std::int32_t w = 6, h = 4;
  pixels ramp(w * h), zeros(w * h, 0);
  for (std::int32_t p = 0; p < w * h; ++p) ramp[p] = static_cast<std::uint32_t>(p % w);
  for (const pixels& image : {ramp, zeros}) {
    const bytes stream = compress_hnd(image.data(), w, h);
    EXPECT_EQ(stream.size(), static_cast<std::size_t>(hnd_code_table_length(w, h) + 4 * w + 4 + (w * h - w - 1)));
  }
}

TEST(HndStream, InvalidCodeStopsAtItsPixel) {
  struct row {
    std::int64_t code;  // which code becomes 3
    std::int64_t pixel;
  };
  for (const row r : {row{0, 5}, row{3, 8}, row{6, 11}}) {
    bytes stream = example_stream;
    stream[r.code / 4] |= static_cast<std::uint8_t>(3u << (2 * (r.code % 4)));
    const decode_outcome d = decode(stream, 4, 3);
    EXPECT_EQ(d.status, hnd_status::invalid_code) << "code " << r.code;
    EXPECT_EQ(d.pixel, r.pixel) << "code " << r.code;
  }
}

// Every length short of the whole example ends at the first pixel whose bytes
// it lacks: the code table (2 bytes), pixels 0 .. 4 (4 bytes each), then the
// differences of pixels 5 .. 11 (1, 1, 2, 2, 1, 4, 2 bytes).
TEST(HndStream, TruncationAtEveryLength) {
  const std::int64_t ends[] = {2, 6, 10, 14, 18, 22, 23, 24, 26, 28, 29, 33, 35};
  for (std::size_t size = 0; size < example_stream.size(); ++size) {
    std::int64_t pixel = 0;
    while (ends[pixel + 1] <= static_cast<std::int64_t>(size)) ++pixel;
    const decode_outcome d = decode(bytes(example_stream.begin(), example_stream.begin() + size), 4, 3);
    EXPECT_EQ(d.status, hnd_status::truncated) << size << " bytes";
    EXPECT_EQ(d.pixel, pixel) << size << " bytes";
  }
  bytes longer = example_stream;
  longer.push_back(0xAB);
  EXPECT_EQ(decode(longer, 4, 3).image, example_image);
}

// The command line, as a table of argument vectors and the settings they give.
TEST(CommandLine, Settings) {
  struct row {
    std::vector<const char*> args;
    command_kind kind;
    std::string fn_proj;
    std::int32_t nviews, ndets, nslices, ist, npxls;
    float fov, pxlz;
    bool hscan;
    std::string ext;
    bool mhd = false;
  };
  const std::string builtin = "G:\\Kestrovandel\\Proj_";
  const std::vector<row> rows = {
      {{"hnddc"}, command_kind::convert, builtin, 300, 1024, 768, 0, 256, 256.0f, 1.0f, false, "NULL"},
      {{"hnddc", "?"}, command_kind::help, "", 300, 1024, 768, 0, 256, 256.0f, 1.0f, false, "NULL"},
      {{"hnddc", "-h", "-s", "3"}, command_kind::help, "", 300, 1024, 768, 0, 256, 256.0f, 1.0f, false, "NULL"},
      {{"hnddc", "--help"}, command_kind::help, "", 300, 1024, 768, 0, 256, 256.0f, 1.0f, false, "NULL"},
      {{"hnddc", "-V"}, command_kind::version, "", 300, 1024, 768, 0, 256, 256.0f, 1.0f, false, "NULL"},
      {{"hnddc", "--version", "-s", "3"}, command_kind::version, "", 300, 1024, 768, 0, 256, 256.0f, 1.0f, false, "NULL"},
      {{"hnddc", "p"}, command_kind::convert, "p", 1000, 1024, 768, 0, 256, 400.0f, 1.0f, false, "NULL"},
      {{"hnddc", "p", "-s", "450"}, command_kind::convert, "p", 450, 1024, 768, 0, 256, 400.0f, 1.0f, false, "NULL"},
      {{"hnddc", "p", "-d", "5", "-z", "7", "-st", "-3", "-p", "9", "-fov", "2.5", "-pz", "0.25", "-hscan",
        "-ext", "raw"},
       command_kind::convert, "p", 1000, 5, 7, -3, 9, 2.5f, 0.25f, true, "raw"},
      // The value of -ext is itself met as an option afterwards.
      {{"hnddc", "p", "-ext", "-s", "12"}, command_kind::convert, "p", 12, 1024, 768, 0, 256, 400.0f, 1.0f, false, "-s"},
      // Strays, misspellings and case are ignored; unreadable values keep the setting.
      {{"hnddc", "p", "stray", "-S", "5", "-s", "x12", "-d", " 12abc"}, command_kind::convert, "p", 1000, 12, 768, 0,
       256, 400.0f, 1.0f, false, "NULL"},
      {{"hnddc", "p", "-s", "-d", "9"}, command_kind::convert, "p", 1000, 9, 768, 0, 256, 400.0f, 1.0f, false, "NULL"},
      // An option in the last place has no value and keeps its setting.
      {{"hnddc", "p", "-z"}, command_kind::convert, "p", 1000, 1024, 768, 0, 256, 400.0f, 1.0f, false, "NULL"},
      {{"hnddc", "p", "-ext"}, command_kind::convert, "p", 1000, 1024, 768, 0, 256, 400.0f, 1.0f, false, "NULL"},
      // Integers beyond 32 bits saturate.
      {{"hnddc", "p", "-s", "99999999999", "-st", "-99999999999"}, command_kind::convert, "p", INT32_MAX, 1024, 768,
       INT32_MIN, 256, 400.0f, 1.0f, false, "NULL"},
      {{"hnddc", "p", "-mhd", "-s", "4"}, command_kind::convert, "p", 4, 1024, 768, 0, 256, 400.0f, 1.0f, false, "NULL",
       true},
      // "?" is the help text only as the first argument.
      {{"hnddc", "p", "?"}, command_kind::convert, "p", 1000, 1024, 768, 0, 256, 400.0f, 1.0f, false, "NULL"},
  };
  for (const row& r : rows) {
    std::string line;
    for (const char* a : r.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    const command_line c = read_command_line(static_cast<int>(r.args.size()), r.args.data());
    EXPECT_EQ(c.kind, r.kind);
    if (c.kind != command_kind::convert) continue;
    const run_settings& s = c.settings;
    EXPECT_EQ(s.fn_proj, r.fn_proj);
    EXPECT_EQ(s.nviews, r.nviews);
    EXPECT_EQ(s.ndets, r.ndets);
    EXPECT_EQ(s.nslices, r.nslices);
    EXPECT_EQ(s.ist, r.ist);
    EXPECT_EQ(s.npxls, r.npxls);
    EXPECT_EQ(s.fov, r.fov);
    EXPECT_EQ(s.pxlz, r.pxlz);
    EXPECT_EQ(s.hscan, r.hscan);
    EXPECT_EQ(s.ext, r.ext);
    EXPECT_EQ(s.mhd, r.mhd);
  }
}

}  // namespace
