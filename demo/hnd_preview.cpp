// hnd_preview <file.hnddc> <width> <height> <out.pgm>
//
// Shows a decoded projection: its pixels' range [min, max] stretched over 0 .. 255
// and written as a binary greymap, which most image viewers open.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// The whole text must be one decimal number: from_chars skips no white space and takes no '+', and
// the end check refuses trailing characters. So "512" gives 512, while "", "12x", "0" and a number
// beyond 32 bits give nothing.
std::optional<std::int32_t> read_dimension(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 1) return {};
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: hnd_preview <file.hnddc> <width> <height> <out.pgm>\n");
    // Status 2 means unusable arguments, 1 a file that could not be read or written or has the
    // wrong size.
    return 2;
  }
  const char* input = argv[1];
  const char* output = argv[4];
  const std::optional<std::int32_t> width = read_dimension(argv[2]);
  const std::optional<std::int32_t> height = read_dimension(argv[3]);
  if (!width || !height) {
    std::fprintf(stderr, "hnd_preview: width and height must be whole numbers of at least 1\n");
    return 2;
  }

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "hnd_preview: cannot open %s\n", input);
    return 1;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Starting from a 64-bit 4 keeps the product from being formed in 32 bits: 30000 x 30000 pixels
  // need 3600000000 bytes.
  const std::int64_t expected = std::int64_t{4} * *width * *height;
  if (static_cast<std::int64_t>(bytes.size()) != expected) {
    std::fprintf(stderr, "hnd_preview: %s has %zu bytes, not the %lld of %d x %d pixels\n", input,
                 bytes.size(), static_cast<long long>(expected), static_cast<int>(*width),
                 static_cast<int>(*height));
    return 1;
  }

  std::vector<std::uint32_t> pixels(bytes.size() / 4);
  // Each pixel is put together low byte first, whatever the host's byte order. The top byte is
  // widened to unsigned before its shift, which could otherwise reach an int's sign bit.
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  // Both dimensions are at least 1 and the size matched, so there is a pixel to point at.
  const auto [low, high] = std::minmax_element(pixels.begin(), pixels.end());
  const std::uint32_t lo = *low;
  // A flat image would divide 0 by 0; a span of 1 turns it all black.
  const double span = *high > lo ? static_cast<double>(*high - lo) : 1.0;
  std::vector<char> grey(pixels.size());
  // With a range of 100 .. 300, pixel 200 gives 127.5, rounded to 128.
  for (std::size_t i = 0; i < pixels.size(); ++i)
    grey[i] = static_cast<char>(std::lround((pixels[i] - lo) * 255.0 / span));

  std::ofstream out(output, std::ios::binary);
  out << "P5\n" << *width << ' ' << *height << "\n255\n";
  out.write(grey.data(), static_cast<std::streamsize>(grey.size()));
  // Closing flushes what is still buffered, so the test below also sees a late write failure, as
  // well as a failed open.
  out.close();
  if (!out) {
    std::fprintf(stderr, "hnd_preview: cannot write %s\n", output);
    return 1;
  }
  std::printf("hnd_preview: wrote %s, range %u .. %u\n", output, static_cast<unsigned>(lo),
              static_cast<unsigned>(*high));
  return 0;
}
