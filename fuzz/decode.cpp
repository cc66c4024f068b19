// The HND decoder over arbitrary bytes.
//
// The first four bytes choose the dimensions, two 16-bit little-endian fields,
// the first for W and the second for H; the rest is the stream. A field below
// 0x8000 gives a small dimension inside the format, W = 1 + field % 2048 or
// H = 2 + field % 2047: those bounds keep a run fast, since a stream long
// enough to reach the differences of a large image is longer than the inputs
// the fuzzer makes. A field from 0x8000 up gives a value at an edge: below the
// least the format allows and on into the negative, near either end of 32 bits,
// large multiples and powers of two, around 2^16, and around the tallest image
// whose longest stream a 64-bit size counts at the widest.
//
// Pairs outside the format must be refused by every path, and for every pair
// inside it an image a pixel short must be refused, both without a byte of the
// data or the image touched. Small pairs are then decoded through every path
// the CPU has into an image of exactly W * H pixels, and through the scalar one
// into an image of the decoder's own as well. The outcome is checked against a
// walk of the stream's layout alone (the code table, then the stored pixels,
// then one difference per code): the status, the pixel where decoding
// stopped, the bytes consumed and the first difference that is a 0 stored in
// two or four bytes. Every path must give the scalar path's outcome bit for
// bit. Every image decoded is encoded again and must decode to the same
// pixels, with no 0 stored wide, and that narrowest-width stream can never be
// longer than the bytes the input stream took.
#include "arrays.h"
#include "check.h"
#include "hnd.h"
#include "hnd_layout.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr hnd_path paths[] = {hnd_path::scalar, hnd_path::avx2, hnd_path::avx512};

// The most pixels of an image that is decoded; the small dimensions stay
// within it.
constexpr std::uint64_t most_pixels = std::uint64_t{2048} * 2048;

// A dimension from its field as told above: `least` is the smallest the
// format allows, `range` how many small ones there are.
std::int32_t dimension(unsigned field, std::int32_t least, unsigned range) {
  if (field < 0x8000) return least + static_cast<std::int32_t>(field % range);
  const auto low = static_cast<std::int32_t>(field & 0xFFF);
  switch ((field >> 12) & 7) {
    case 0:
      return least - 1 - low;
    case 1:
      return std::numeric_limits<std::int32_t>::min() + low;
    case 2:
      return std::numeric_limits<std::int32_t>::max() - low;
    case 3:
      return low << 19;
    case 4:
      return -(low << 19);
    case 5:
      return std::int32_t{1} << (low % 31);
    case 6:
      return 65536 - 2048 + low;
    default:
      return 2021161081 - 2048 + low;
  }
}

// The longest stream of a W x H image when the format allows the pair, else 0,
// worked out in 128 bits so that no product or sum can wrap.
std::uint64_t longest_stream(std::int32_t w, std::int32_t h) {
  if (w < 1 || h < 2) return 0;
  using wide = unsigned __int128;
  const wide pixels = static_cast<wide>(w) * static_cast<wide>(h);
  const wide longest = (pixels - static_cast<wide>(w) + 2) / 4 + 4 * pixels;
  if (longest > std::numeric_limits<std::size_t>::max()) return 0;
  return static_cast<std::uint64_t>(longest);
}

// A page that faults at any access: given as the data and the image where
// nothing may be read or written.
void* untouchable() {
  static void* const page = [] {
    const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* const map = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    require(map != MAP_FAILED, "a page to guard with");
    return map;
  }();
  return page;
}

struct outcome {
  hnd_result result;
  std::vector<std::uint32_t> pixels;  // empty on failure
  bool operator==(const outcome&) const = default;
};

// Decodes through one path into `image`, exactly W * H pixels, and hands back
// the outcome with a copy of the pixels on success.
outcome decode(hnd_path path, const std::uint8_t* data, std::size_t size, std::int32_t w, std::int32_t h,
               std::uint32_t* image) {
  const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const hnd_result r = decompress_hnd_into_path(path, data, size, w, h, image, count);
  if (r.status != hnd_status::ok) return {r, {}};
  return {r, std::vector<std::uint32_t>(image, image + count)};
}

// The same through the form that makes its own image, which must come back
// exactly on success.
outcome decode_own(hnd_path path, const std::uint8_t* data, std::size_t size, std::int32_t w,
                   std::int32_t h) {
  const hnd_decoded d = decompress_hnd_path(path, data, size, w, h);
  require((d.image != nullptr) == (d.status == hnd_status::ok), "an image exactly on success");
  const hnd_result r{d.status, d.pixel, d.consumed, d.wide_pixel};
  if (d.image == nullptr) return {r, {}};
  std::vector<std::uint32_t> pixels(d.image[0], d.image[0] + static_cast<std::ptrdiff_t>(w) * h);
  free_usimatrix(d.image, 0, h - 1, 0, w - 1);
  return {r, std::move(pixels)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::int32_t w = dimension(static_cast<unsigned>(data[0] | data[1] << 8), 1, 2048);
  const std::int32_t h = dimension(static_cast<unsigned>(data[2] | data[3] << 8), 2, 2047);
  const std::uint8_t* const stream = data + 4;
  const std::size_t length = size - 4;
  const auto* const no_data = static_cast<const std::uint8_t*>(untouchable());
  auto* const no_image = static_cast<std::uint32_t*>(untouchable());

  const std::uint64_t longest = longest_stream(w, h);
  require(hnd_longest_stream(w, h) == longest, "the longest stream, 0 exactly outside the format");
  if (longest == 0) {
    require(hnd_code_table_length(w, h) == 0, "no code table outside the format");
    require(compress_hnd(no_image, w, h).empty(), "no stream outside the format");
    const hnd_result refused{hnd_status::bad_dimensions, 0, 0};
    for (const hnd_path path : paths) {
      require(decompress_hnd_into_path(path, no_data, length, w, h, no_image,
                                       std::numeric_limits<std::size_t>::max()) == refused,
              "every path refuses dimensions outside the format, into the caller's image");
      const hnd_decoded d = decompress_hnd_path(path, stream, length, w, h);
      require(d.image == nullptr && hnd_result{d.status, d.pixel, d.consumed, d.wide_pixel} == refused,
              "every path refuses dimensions outside the format, into its own image");
    }
    return 0;
  }

  // A pixel short of the image, whatever its size, is refused untouched.
  const std::uint64_t count = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  for (const hnd_path path : paths)
    require(decompress_hnd_into_path(path, no_data, length, w, h, no_image, count - 1) ==
                hnd_result{hnd_status::buffer_too_small, 0, 0},
            "every path refuses an image a pixel short");
  if (count > most_pixels) return 0;

  const std::span<const std::uint8_t> bytes(stream, length);
  const hnd_result expected =
      hnd_layout_result(bytes, hnd_pixel_starts(bytes, w, h), w, static_cast<std::int64_t>(count), length);
  // Exactly the image's size, so that a write past its end is an address
  // sanitizer report.
  const auto image = std::make_unique_for_overwrite<std::uint32_t[]>(count);
  const outcome scalar = decode(hnd_path::scalar, stream, length, w, h, image.get());
  require(scalar.result == expected, "the outcome the layout gives");
  require(decode_own(hnd_path::scalar, stream, length, w, h) == scalar,
          "decoding into an image of its own gives the same outcome");

  // Every vector path this CPU has must agree with the scalar one bit for bit,
  // failures included.
  for (const hnd_path path : {hnd_path::avx2, hnd_path::avx512})
    if (hnd_path_supported(path))
      require(decode(path, stream, length, w, h, image.get()) == scalar,
              path == hnd_path::avx2 ? "the AVX2 path agrees" : "the AVX-512 path agrees");
  if (scalar.result.status != hnd_status::ok) return 0;

  // The signs of bytes never written read inside the stream and the image
  // alone, whatever the bytes hold, and count no more of the tail than asked.
  const std::uint64_t zeros = hnd_unwritten_tail(stream, length, w, h, scalar.result.consumed);
  require(zeros <= length, "the zero bytes begin inside the data");
  const std::int64_t most = 2 * std::int64_t{w} + 1;
  const hnd_tail tail =
      hnd_zero_tail(stream, length, w, h, scalar.result.consumed, scalar.pixels.data(), most);
  require(tail.pixels >= 0 && tail.pixels <= most && tail.start <= length, "the tail lies inside the stream");
  require(tail.changes >= 0 && tail.changes <= tail.pixels && tail.rows >= 0 &&
              tail.rows * std::int64_t{w} <= tail.pixels + 1,
          "the tail's rows and changes are among its pixels");
  require(scalar.result.consumed == length || tail == hnd_tail{.start = length},
          "a stream with bytes after it has no tail");

  // Encoded again from a block of exactly its size, so that a read past its end
  // is an address sanitizer report.
  const std::vector<std::uint8_t> again = compress_hnd(scalar.pixels.data(), w, h);
  require(again.size() <= expected.consumed, "the narrowest stream is no longer than the input");
  const auto copy = std::make_unique<std::uint8_t[]>(again.size());
  std::memcpy(copy.get(), again.data(), again.size());
  const outcome decoded_again = decode(hnd_path::scalar, copy.get(), again.size(), w, h, image.get());
  require(decoded_again == outcome{{hnd_status::ok, 0, again.size(), -1}, scalar.pixels},
          "the encoded image decodes to the same pixels, with no difference stored wide");
  return 0;
}
