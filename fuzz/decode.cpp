// The HND decoder over arbitrary bytes.
//
// The first four bytes choose the dimensions, W = 1 + (two bytes mod 2048) and
// H = 2 + (two bytes mod 2047), little-endian; the rest is the stream. Those
// bounds keep a run fast: a stream long enough to reach the differences of a
// large image is longer than the inputs the fuzzer makes.
//
// The outcome is checked against a walk of the stream's layout alone (the code
// table, then the stored pixels, then one difference per code): the status,
// the pixel where decoding stopped and, on success, the bytes the stream
// took. Every decoder path the CPU has must give the scalar path's outcome bit
// for bit. Every image decoded is encoded again and must decode to the same
// pixels, and that narrowest-width stream can never be longer than the bytes
// the input stream took.
#include "arrays.h"
#include "check.h"
#include "hnd.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct layout {
  hnd_status status;
  std::int64_t pixel;
  std::uint64_t consumed;  // on ok, the bytes up to the end of the last difference
};

layout walk(const std::uint8_t* data, std::size_t size, std::int32_t w, std::int32_t h) {
  // The table length as the format states it: the unsigned 32-bit product,
  // quartered in double, plus one half, truncated (the sum is never negative).
  const double quarter =
      static_cast<double>(static_cast<std::uint32_t>(h - 1) * static_cast<std::uint32_t>(w)) / 4;
  const auto table = static_cast<std::uint64_t>(std::floor(quarter + 0.5));
  const std::uint64_t stored = 4 * (static_cast<std::uint64_t>(w) + 1);
  if (size < table) return {hnd_status::truncated, 0, 0};
  if (size < table + stored) return {hnd_status::truncated, static_cast<std::int64_t>((size - table) / 4), 0};

  std::uint64_t pos = table + stored;
  const std::int64_t pixels = static_cast<std::int64_t>(w) * h;
  for (std::int64_t p = w + 1; p < pixels; ++p) {
    const std::int64_t k = p - w - 1;
    const unsigned code = (data[k / 4] >> (2 * (k % 4))) & 3u;
    if (code == 3) return {hnd_status::invalid_code, p, 0};
    const std::uint64_t bytes = 1u << code;
    if (size - pos < bytes) return {hnd_status::truncated, p, 0};
    pos += bytes;
  }
  return {hnd_status::ok, 0, pos};
}

struct outcome {
  hnd_status status;
  std::int64_t pixel;                 // where decoding stopped; 0 on success
  std::vector<std::uint32_t> pixels;  // empty on failure
  bool operator==(const outcome&) const = default;
};

// Decodes through one path, checks that an image comes back exactly on
// success, and gives it back.
outcome decode(hnd_path path, const std::uint8_t* data, std::size_t size, std::int32_t w, std::int32_t h) {
  const hnd_decoded d = decompress_hnd_path(path, data, size, w, h);
  require((d.image != nullptr) == (d.status == hnd_status::ok), "an image exactly on success");
  if (d.image == nullptr) return {d.status, d.pixel, {}};
  std::vector<std::uint32_t> pixels(d.image[0], d.image[0] + static_cast<std::ptrdiff_t>(w) * h);
  free_usimatrix(d.image, 0, h - 1, 0, w - 1);
  return {d.status, 0, std::move(pixels)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::int32_t w = 1 + (data[0] | data[1] << 8) % 2048;
  const std::int32_t h = 2 + (data[2] | data[3] << 8) % 2047;
  const std::uint8_t* const stream = data + 4;
  const std::size_t length = size - 4;

  const layout expected = walk(stream, length, w, h);
  const outcome scalar = decode(hnd_path::scalar, stream, length, w, h);
  require(scalar.status == expected.status, "the status the layout gives");
  if (scalar.status != hnd_status::ok)
    require(scalar.pixel == expected.pixel, "the pixel where the layout stops");

  // Every vector path this CPU has must agree with the scalar one bit for bit,
  // failures included.
  for (const hnd_path path : {hnd_path::avx2, hnd_path::avx512})
    if (hnd_path_supported(path))
      require(decode(path, stream, length, w, h) == scalar,
              path == hnd_path::avx2 ? "the AVX2 path agrees" : "the AVX-512 path agrees");
  if (scalar.status != hnd_status::ok) return 0;

  // Encoded again from a block of exactly its size, so that a read past its end
  // is an address sanitizer report.
  const std::vector<std::uint8_t> again = compress_hnd(scalar.pixels.data(), w, h);
  require(again.size() <= expected.consumed, "the narrowest stream is no longer than the input");
  const auto copy = std::make_unique<std::uint8_t[]>(again.size());
  std::memcpy(copy.get(), again.data(), again.size());
  require(decode(hnd_path::scalar, copy.get(), again.size(), w, h) == scalar,
          "the encoded image decodes to the same pixels");
  return 0;
}
