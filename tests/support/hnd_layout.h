// The layout of an HND stream worked out from its code table alone, without
// decoding, for the tests and fuzz targets to check the decoder against: where
// each pixel's bytes begin, and what decoding a stream cut at any length must
// report.
#pragma once

#include "hnd.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

// Where each pixel's bytes begin in a W x H stream: entry p is the offset of
// pixel p's stored value or difference, and entry W * H, after the last pixel,
// is where the stream ends. The code table holds the (H - 1) * W - 1 codes in
// whole bytes; pixels 0 .. W take 4 bytes after it, later ones the width of
// their code. The walk stops at a pixel whose code is 3 or lies past the end
// of `stream`: the list then ends with that pixel's start. Needs dimensions in
// the format.
inline std::vector<std::int64_t> hnd_pixel_starts(std::span<const std::uint8_t> stream, std::int32_t ndets,
                                                  std::int32_t nslices) {
  const std::int64_t width = ndets;
  const std::int64_t pixels = width * nslices;
  std::int64_t at = ((nslices - 1) * width - 1 + 3) / 4;
  std::vector<std::int64_t> starts;
  for (std::int64_t p = 0; p <= width; ++p, at += 4) starts.push_back(at);
  starts.push_back(at);  // pixel W + 1, or the end of a stream without differences
  for (std::int64_t p = width + 1; p < pixels; ++p) {
    const std::int64_t k = p - width - 1;
    if (static_cast<std::uint64_t>(k / 4) >= stream.size()) return starts;
    const unsigned code = (stream[static_cast<std::size_t>(k / 4)] >> (2 * (k % 4))) & 3u;
    if (code == 3) return starts;
    at += std::int64_t{1} << code;
    starts.push_back(at);
  }
  return starts;
}

// The first pixel before `end` whose difference, where the layout places it,
// is a 0 stored in two or four bytes (all its bytes zero), -1 for none;
// `starts` is hnd_pixel_starts of the stream and reaches past every pixel
// before `end`.
inline std::int64_t hnd_layout_wide(std::span<const std::uint8_t> stream,
                                    const std::vector<std::int64_t>& starts, std::int32_t ndets,
                                    std::int64_t end) {
  for (std::int64_t p = std::int64_t{ndets} + 1; p < end; ++p) {
    const auto at = static_cast<std::size_t>(starts[static_cast<std::size_t>(p)]);
    const auto bytes = static_cast<std::size_t>(starts[static_cast<std::size_t>(p) + 1]) - at;
    if (bytes < 2) continue;
    if (std::all_of(stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(at + bytes),
                    [](std::uint8_t b) { return b == 0; }))
      return p;
  }
  return -1;
}

// What decoding the first `size` bytes of a W x H stream of `pixels` pixels
// must give, from hnd_pixel_starts over the whole stream (size at most its
// length): truncated at the first pixel whose bytes end past `size`, otherwise
// invalid_code at the pixel where the walk stopped early, otherwise ok; with
// the first 0 stored wide before that pixel, or in the whole image on ok.
inline hnd_result hnd_layout_result(std::span<const std::uint8_t> stream,
                                    const std::vector<std::int64_t>& starts, std::int32_t ndets,
                                    std::int64_t pixels, std::uint64_t size) {
  hnd_result r{hnd_status::ok, 0, static_cast<std::uint64_t>(starts.back())};
  // Each pixel takes at least one byte, so the starts rise.
  const auto past = std::upper_bound(starts.begin() + 1, starts.end(), static_cast<std::int64_t>(size));
  const auto last = static_cast<std::int64_t>(starts.size()) - 1;
  if (past != starts.end()) {
    const auto pixel = static_cast<std::int64_t>(past - starts.begin()) - 1;
    r = {hnd_status::truncated, pixel, static_cast<std::uint64_t>(starts[static_cast<std::size_t>(pixel)])};
  } else if (last != pixels) {
    r = {hnd_status::invalid_code, last, r.consumed};
  }
  r.wide_pixel = hnd_layout_wide(stream, starts, ndets, r.status == hnd_status::ok ? pixels : r.pixel);
  return r;
}

// For the messages of failed checks.
inline std::ostream& operator<<(std::ostream& out, hnd_status status) {
  return out << hnd_status_text(status);
}
inline std::ostream& operator<<(std::ostream& out, const hnd_result& r) {
  return out << r.status << " at pixel " << r.pixel << ", " << r.consumed << " bytes consumed, wide at "
             << r.wide_pixel;
}
