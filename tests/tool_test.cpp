#include "arrays.h"
#include "driver.h"
#include "hnd.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
      ASSERT_EQ(d.status, hnd_status::ok) << pat.name << " " << w << " x " << h;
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

void expect_settings(const run_settings& got, const run_settings& want) {
  EXPECT_EQ(got.fn_proj, want.fn_proj);
  EXPECT_EQ(got.nviews, want.nviews);
  EXPECT_EQ(got.ndets, want.ndets);
  EXPECT_EQ(got.nslices, want.nslices);
  EXPECT_EQ(got.ist, want.ist);
  EXPECT_EQ(got.npxls, want.npxls);
  EXPECT_EQ(got.fov, want.fov);
  EXPECT_EQ(got.pxlz, want.pxlz);
  EXPECT_EQ(got.hscan, want.hscan);
  EXPECT_EQ(got.ext, want.ext);
  EXPECT_EQ(got.mhd, want.mhd);
}

command_line read(const std::vector<const char*>& args) {
  return read_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, HelpAndVersionOnlyFirst) {
  struct row {
    std::vector<const char*> args;
    command_kind kind;
  };
  const row rows[] = {{{"hnddc", "?"}, command_kind::help},
                      {{"hnddc", "-h", "-s", "3"}, command_kind::help},
                      {{"hnddc", "--help"}, command_kind::help},
                      {{"hnddc", "-V"}, command_kind::version},
                      {{"hnddc", "--version", "-s", "3"}, command_kind::version},
                      {{"hnddc", "p", "?"}, command_kind::convert},
                      {{"hnddc", "p", "-V"}, command_kind::convert}};
  for (const row& r : rows) EXPECT_EQ(read(r.args).kind, r.kind) << r.args[1];
}

TEST(CommandLine, NoArgumentIsTheBuiltInSeries) {
  const command_line c = read({"hnddc"});
  EXPECT_EQ(c.kind, command_kind::convert);
  expect_settings(c.settings, {"G:\\Kestrovandel\\Proj_", "G:\\Kestrovandel\\", 300, 1024, 768, 0, 256,
                               256.0f, 1.0f, false, "NULL", false});
}

// Argument vectors after a prefix, each with how it changes the prefix's defaults.
TEST(CommandLine, Settings) {
  struct row {
    std::vector<const char*> args;
    void (*change)(run_settings&);
  };
  const row rows[] = {
      {{"hnddc", "p"}, [](run_settings&) {}},
      {{"hnddc", "p", "-s", "450"}, [](run_settings& s) { s.nviews = 450; }},
      {{"hnddc", "p", "-d", "5", "-z", "7", "-st", "-3", "-p", "9", "-fov", "2.5", "-pz", "0.25", "-hscan",
        "-ext", "raw", "-mhd"},
       [](run_settings& s) {
         s.ndets = 5;
         s.nslices = 7;
         s.ist = -3;
         s.npxls = 9;
         s.fov = 2.5f;
         s.pxlz = 0.25f;
         s.hscan = true;
         s.ext = "raw";
         s.mhd = true;
       }},
      // The value of -ext is itself met as an option afterwards.
      {{"hnddc", "p", "-ext", "-s", "12"},
       [](run_settings& s) {
         s.ext = "-s";
         s.nviews = 12;
       }},
      // Strays, misspellings and case are ignored; unreadable values keep the setting.
      {{"hnddc", "p", "stray", "-S", "5", "-s", "x12", "-d", " 12abc"},
       [](run_settings& s) { s.ndets = 12; }},
      {{"hnddc", "p", "-s", "-d", "9"}, [](run_settings& s) { s.ndets = 9; }},
      // An option in the last place has no value and keeps its setting.
      {{"hnddc", "p", "-z"}, [](run_settings&) {}},
      {{"hnddc", "p", "-ext"}, [](run_settings&) {}},
      // Integers beyond 32 bits saturate.
      {{"hnddc", "p", "-s", "99999999999", "-st", "-99999999999"},
       [](run_settings& s) {
         s.nviews = INT32_MAX;
         s.ist = INT32_MIN;
       }},
  };
  for (const row& r : rows) {
    std::string line;
    for (const char* a : r.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    run_settings want{"p", "G:\\Kestrovandel\\", 1000, 1024, 768, 0, 256, 400.0f, 1.0f, false, "NULL", false};
    r.change(want);
    const command_line c = read(r.args);
    EXPECT_EQ(c.kind, command_kind::convert);
    expect_settings(c.settings, want);
  }
}

// Every decoder path this CPU has, over one table of images: widths 1 to 40
// and around the vector groups, every mix of codes, each stream placed to end
// at a page the process may not read. Each path must rebuild the image, and on
// a cut or damaged stream stop at the pixel the layout says, as the scalar
// reference does.
std::vector<hnd_path> supported_paths() {
  std::vector<hnd_path> paths;
  for (const hnd_path path : {hnd_path::scalar, hnd_path::avx2, hnd_path::avx512})
    if (hnd_path_supported(path)) paths.push_back(path);
  return paths;
}

// Decodes a copy of the stream whose last byte lies just before a page with
// no access, in pages made read-only, so that a read past the end or a write
// into the stream faults at once.
decode_outcome decode_at_guard(hnd_path path, const bytes& stream, std::int32_t w, std::int32_t h) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t data_pages = (stream.size() + page - 1) / page * page;
  void* map = mmap(nullptr, data_pages + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) ADD_FAILURE() << "mmap: " << std::strerror(errno);
  auto* const base = static_cast<std::uint8_t*>(map);
  std::uint8_t* const data = base + data_pages - stream.size();
  std::copy(stream.begin(), stream.end(), data);
  mprotect(base, data_pages, PROT_READ);
  mprotect(base + data_pages, page, PROT_NONE);
  const hnd_decoded d = decompress_hnd_path(path, data, stream.size(), w, h);
  munmap(map, data_pages + page);
  decode_outcome out{d.status, d.pixel, {}};
  if (d.image != nullptr) {
    out.image.assign(d.image[0], d.image[0] + static_cast<std::ptrdiff_t>(w) * h);
    free_usimatrix(d.image, 0, h - 1, 0, w - 1);
  }
  return out;
}

// Where the bytes of each pixel end in the stream: pixels 0 .. W are stored in
// four bytes after the code table, later ones take the width of their code.
std::vector<std::size_t> pixel_ends(const bytes& stream, std::int32_t w, std::int32_t h) {
  std::vector<std::size_t> ends;
  auto at = static_cast<std::size_t>(hnd_code_table_length(w, h));
  for (std::int64_t p = 0; p < static_cast<std::int64_t>(w) * h; ++p) {
    at += p <= w ? 4 : std::size_t{1} << code_of(stream, p - w - 1);
    ends.push_back(at);
  }
  return ends;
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

TEST(HndPaths, EveryPathAgreesWithTheLayout) {
  std::vector<std::pair<std::int32_t, std::int32_t>> sizes;
  for (std::int32_t w = 1; w <= 40; ++w) {
    sizes.emplace_back(w, 2);
    sizes.emplace_back(w, 7);
  }
  for (const std::int32_t w : {47, 48, 49, 63, 64, 65, 127, 128, 129, 1024}) sizes.emplace_back(w, 4);
  const char* const mixes[] = {"zeros", "bytes", "shorts", "words", "random", "runs", "wrap"};
  const std::vector<hnd_path> paths = supported_paths();

  for (const char* mix : mixes) {
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(std::string(mix) + " " + std::to_string(w) + " x " + std::to_string(h));
      std::mt19937 rng(static_cast<std::uint32_t>(w * 7919 + h));
      const std::int64_t coded = static_cast<std::int64_t>(w) * h - w - 1;
      std::vector<std::int32_t> d;
      for (std::int64_t k = 0; k < coded; ++k) d.push_back(mixed_difference(mix, k, rng));
      if (d.empty()) d.push_back(0);
      const pixels image = image_from_differences(d, w, h);
      const bytes stream = compress_hnd(image.data(), w, h);
      const std::vector<std::size_t> ends = pixel_ends(stream, w, h);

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
        const decode_outcome whole = decode_at_guard(path, stream, w, h);
        ASSERT_EQ(whole.status, hnd_status::ok);
        EXPECT_EQ(whole.image, image);
        for (const std::size_t size : cuts) {
          const auto missing =
              static_cast<std::int64_t>(std::upper_bound(ends.begin(), ends.end(), size) - ends.begin());
          const decode_outcome cut =
              decode_at_guard(path, bytes(stream.begin(), stream.begin() + size), w, h);
          ASSERT_EQ(cut.status, hnd_status::truncated) << size << " bytes";
          ASSERT_EQ(cut.pixel, missing) << size << " bytes";
        }
        for (const std::int64_t k : damaged) {
          bytes bad = stream;
          bad[k / 4] |= static_cast<std::uint8_t>(3u << (2 * (k % 4)));
          const decode_outcome d3 = decode_at_guard(path, bad, w, h);
          ASSERT_EQ(d3.status, hnd_status::invalid_code) << "code " << k;
          ASSERT_EQ(d3.pixel, w + 1 + k) << "code " << k;
        }
      }
    }
  }
}

}  // namespace
