// The dimensions found from a stream, over arbitrary bytes.
//
// The input is read as the decode target reads it: two 16-bit little-endian
// fields, then the stream. The first gives W = 1 + field % 2048, and the exact
// fits are sought among the widths W - 64 .. W + 64, so that the decode seeds,
// made for W, hold their own pair; the second gives H = 2 + field % 2047, the
// fits are sought among the heights 2 .. H + 64, and the sample of the W x H
// pair is decoded.
//
// The fits are found from a copy of only the bytes hnd_fit_reads allows for
// those ranges, into
// an array of exactly the capacity the stream's last byte chooses, so that a
// read or write past either is an address sanitizer report. They must be the
// fits worked out by the definition: the widths of the codes summed one by one
// up to the first code 3 or the end of the data, and for each W every H whose
// stream ends at the end of the data, widest first. Each fit's sample must
// decode. The W x H sample must stop where decoding the whole image does when
// that falls inside the sample, and otherwise give the whole image's first
// rows and their counts, the first change counted as hnd_count_pixels does.
#include "check.h"
#include "hnd.h"
#include "hnd_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

// The fits by the definition.
std::vector<hnd_fit> fits_by_definition(const std::uint8_t* stream, std::size_t length, std::int32_t least,
                                        std::int32_t most, std::uint64_t tallest) {
  // g[n]: the bytes of the table and differences that n codes take.
  std::vector<std::uint64_t> g{0};
  std::uint64_t widths = 0;
  for (std::uint64_t k = 0; k / 4 < length; ++k) {
    const unsigned code = (stream[k / 4] >> (2 * (k % 4))) & 3u;
    if (code == 3) break;
    widths += 1u << code;
    g.push_back((k + 1 + 3) / 4 + widths);
  }
  std::vector<hnd_fit> fits;
  for (std::int32_t w = most; w >= least; --w) {
    for (std::uint64_t h = 2; h <= tallest; ++h) {
      const std::uint64_t n = (h - 1) * static_cast<std::uint64_t>(w) - 1;
      if (n >= g.size()) break;
      const std::uint64_t end = g[n] + 4 * static_cast<std::uint64_t>(w) + 4;
      if (end == length) fits.push_back({w, static_cast<std::int32_t>(h)});
      if (end >= length) break;
    }
  }
  return fits;
}

hnd_counts count(const std::uint32_t* v, std::uint64_t pixels, std::uint64_t w) {
  hnd_counts c{0, 0, static_cast<std::int64_t>(pixels)};
  for (std::uint64_t p = 0; p < pixels; ++p) {
    if (v[p] > 0xFFFFu) ++c.wide;
    if (p <= w) continue;
    if (v[p] - v[p - 1] - v[p - w] + v[p - w - 1] == 0) ++c.zeros;
    else if (c.first_change == static_cast<std::int64_t>(pixels))
      c.first_change = static_cast<std::int64_t>(p);
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::int32_t w = 1 + static_cast<std::int32_t>((data[0] | data[1] << 8) % 2048);
  const std::int32_t h = 2 + static_cast<std::int32_t>((data[2] | data[3] << 8) % 2047);
  const std::uint8_t* const stream = data + 4;
  const std::size_t length = size - 4;
  const std::int32_t least = std::max(1, w - 64), most = w + 64;

  const hnd_fit_range range{
      .least_ndets = least, .most_ndets = most, .least_nslices = 2, .most_nslices = h + 64};
  const std::size_t readable = hnd_fit_reads(length, range);
  require(readable <= length, "hnd_fit_reads stays within the stream");
  const auto head = std::make_unique<std::uint8_t[]>(readable);
  std::memcpy(head.get(), stream, readable);
  const std::size_t capacity = length == 0 ? 0 : stream[length - 1] % 9;
  const auto fits = std::make_unique<hnd_fit[]>(capacity);
  const std::size_t found = hnd_exact_fits(head.get(), length, range, fits.get(), capacity);
  const std::vector<hnd_fit> expected =
      fits_by_definition(stream, length, least, most, static_cast<std::uint64_t>(h) + 64);
  require(found == expected.size(), "as many fits as the definition gives");
  require(std::equal(fits.get(), fits.get() + std::min(found, capacity), expected.begin()),
          "the fits the definition gives, widest first");

  // The whole stream, in a block of exactly its size.
  const auto whole = std::make_unique<std::uint8_t[]>(length);
  std::memcpy(whole.get(), stream, length);
  for (std::size_t i = 0; i < expected.size() && i < 4; ++i) {
    const hnd_fit& f = expected[i];
    const std::size_t room_size = hnd_sample_room(f.ndets);
    const auto room = std::make_unique_for_overwrite<std::uint32_t[]>(room_size);
    const hnd_sample s = hnd_sample_rows(whole.get(), length, f.ndets, f.nslices, room.get(), room_size);
    require(s.status == hnd_status::ok, "the sample of an exact fit decodes");
  }

  const std::int32_t rows = hnd_sample_row_count(w, h);
  require(rows >= 2 && rows <= h, "the sample has 2 to H rows");
  const std::uint64_t sampled = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(rows);
  const std::size_t room_size = hnd_sample_room(w);
  const auto room = std::make_unique_for_overwrite<std::uint32_t[]>(room_size);
  const hnd_sample s = hnd_sample_rows(whole.get(), length, w, h, room.get(), room_size);
  const std::uint64_t pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  const std::span<const std::uint8_t> bytes(stream, length);
  const hnd_result r =
      hnd_layout_result(bytes, hnd_pixel_starts(bytes, w, h), w, static_cast<std::int64_t>(pixels), length);
  if (r.status != hnd_status::ok && r.pixel < static_cast<std::int64_t>(sampled)) {
    require(s == hnd_sample{r.status, r.pixel, 0, 0, 0}, "the sample stops where the whole decode does");
    return 0;
  }
  require(s.status == hnd_status::ok && s.pixels == static_cast<std::int64_t>(sampled),
          "the sample decodes when the whole image does as far");
  const hnd_counts c = count(room.get(), sampled, static_cast<std::uint64_t>(w));
  require(s.wide == c.wide && s.zeros == c.zeros, "the sample's counts");
  require(hnd_count_pixels(room.get(), sampled, w) == c, "the counts of hnd_count_pixels");
  if (r.status == hnd_status::ok) {
    const auto image = std::make_unique_for_overwrite<std::uint32_t[]>(pixels);
    require(decompress_hnd_into(whole.get(), length, w, h, image.get(), pixels).status == hnd_status::ok,
            "the whole image decodes");
    require(std::equal(image.get(), image.get() + sampled, room.get()), "the sample is the first rows");
  }
  return 0;
}
