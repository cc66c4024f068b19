// hnd_sample <folder> [views] [width] [height]
//
// Writes a series of synthetic HND projections, <folder>/Proj_00000.hnd and on,
// that hnddc converts with the prefix <folder>/Proj_.
#include "phantom.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr std::uint64_t sample_seed = 1;

// A whole decimal argument no smaller than `least`, or nothing.
std::optional<std::int32_t> read_count(std::string_view text, std::int32_t least) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < least) return {};
  return value;
}

std::string projection_name(std::int32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "Proj_%05d.hnd", static_cast<int>(index));
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const usage = "usage: hnd_sample <folder> [views] [width] [height]\n";
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "-h" || first == "--help") {
    std::fputs(usage, stdout);
    return 0;
  }
  // No option is taken, and a mistyped one must not become a folder; a folder
  // whose name begins with '-' is written ./-name.
  if (first.starts_with('-')) {
    std::fprintf(stderr, "hnd_sample: there is no option %s; a folder named so is written ./%s\n%s", argv[1],
                 argv[1], usage);
    return 2;
  }
  if (argc < 2 || argc > 5) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const char* names[] = {"views", "width", "height"};
  const std::int32_t least[] = {1, 1, 2};
  std::int32_t settings[] = {20, 1024, 768};
  for (int i = 0; i < 3 && i + 2 < argc; ++i) {
    const std::optional<std::int32_t> value = read_count(argv[i + 2], least[i]);
    if (!value) {
      std::fprintf(stderr, "hnd_sample: %s must be a whole number of at least %d, not \"%s\"\n", names[i],
                   static_cast<int>(least[i]), argv[i + 2]);
      return 2;
    }
    settings[i] = *value;
  }
  const auto [views, width, height] = settings;

  // hnddc reads file sizes and positions as signed 32-bit values, and a stream
  // can take up to a code table plus four bytes a pixel.
  const std::int64_t largest_file = hnd_header_bytes + std::int64_t{5} * width * height;
  if (largest_file > std::numeric_limits<std::int32_t>::max()) {
    std::fprintf(stderr, "hnd_sample: %d x %d is too large for an HND file\n", static_cast<int>(width),
                 static_cast<int>(height));
    return 2;
  }

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "hnd_sample: cannot create folder %s: %s\n", folder.string().c_str(),
                 error.message().c_str());
    return 1;
  }

  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::int32_t v = 0; v < views; ++v) {
    phantom_projection(pixels.data(), width, height, v, views, sample_seed);
    const std::filesystem::path file = folder / projection_name(v);
    if (!write_hnd_file(file.string(), pixels.data(), width, height)) {
      std::fprintf(stderr, "hnd_sample: cannot write %s: %s\n", file.string().c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::printf("hnd_sample: wrote %d views of %d x %d to %s, %s .. %s\n", static_cast<int>(views),
              static_cast<int>(width), static_cast<int>(height), folder.string().c_str(),
              projection_name(0).c_str(), projection_name(views - 1).c_str());
  return 0;
}
