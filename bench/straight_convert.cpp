// straight_convert PREFIX [VIEWS] [NDETS] [NSLICES]
//
// The yardstick a user compares hnddc with: the conversion written the
// straightforward way. The scan tries each name with fopen; each file found is
// measured with fseek and ftell, its data after the header read into a buffer
// of its own with one fread, decoded one pixel at a time with a code taken
// from the table for each, and written with one fwrite into NAME.hnddc, opened
// with "wb" over the output of an earlier run. Nothing is flushed, checked or
// renamed. Prints the summary line hnddc prints.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::uint32_t load(const unsigned char* p, unsigned code) {
  switch (code) {
    case 0:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(p[0])));
    case 1:
      return static_cast<std::uint32_t>(
          static_cast<std::int32_t>(static_cast<std::int16_t>(p[0] | p[1] << 8)));
    default:
      return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
}

bool convert(const std::string& name, long ndets, long nslices) {
  std::FILE* in = std::fopen(name.c_str(), "rb");
  if (in == nullptr) return false;
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::fseek(in, 1024, SEEK_SET);
  auto* data = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size - 1024)));
  const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(size - 1024), in);
  std::fclose(in);

  const long pixels = ndets * nslices;
  auto* v = static_cast<std::uint32_t*>(std::malloc(static_cast<std::size_t>(pixels) * 4));
  const long table = ((nslices - 1) * ndets + 2) / 4;
  long pos = table;
  for (long p = 0; p <= ndets; ++p, pos += 4) v[p] = load(data + pos, 2);
  bool ok = true;
  for (long p = ndets + 1; p < pixels && ok; ++p) {
    const long k = p - ndets - 1;
    const unsigned code = (data[k / 4] >> (2 * (k % 4))) & 3u;
    ok = code != 3 && pos + (1 << code) <= static_cast<long>(got);
    if (!ok) break;
    v[p] = load(data + pos, code) + v[p - 1] + v[p - ndets] - v[p - ndets - 1];
    pos += 1 << code;
  }
  if (ok) {
    std::FILE* out = std::fopen((name + "dc").c_str(), "wb");
    ok = out != nullptr &&
         std::fwrite(v, 4, static_cast<std::size_t>(pixels), out) == static_cast<std::size_t>(pixels);
    if (out != nullptr) std::fclose(out);
  }
  std::free(v);
  std::free(data);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: straight_convert PREFIX [VIEWS] [NDETS] [NSLICES]\n");
    return 2;
  }
  const std::string prefix = argv[1];
  const long views = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000;
  const long ndets = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 1024;
  const long nslices = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 768;
  long found = 0;
  for (long index = 0, last = 0; found < views && index - last <= 100; ++index) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%5.5ld", index);
    const std::string name = prefix + digits + ".hnd";
    if (std::FILE* probe = std::fopen(name.c_str(), "rb")) {
      std::fclose(probe);
      if (!convert(name, ndets, nslices)) {
        std::printf("straight_convert: %s failed\n", name.c_str());
        return 1;
      }
      ++found;
      last = index + 1;
    }
  }
  std::printf("\tTotal file %ld\n", found);
  return 0;
}
