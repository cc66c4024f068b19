// hnd_floor PREFIX [VIEWS] [NDETS] [NSLICES]
//
// The file work of an hnddc run with a memcpy where the decoder would be: the
// program's own scan (scan_series, from index 0 on) into the same names table,
// and for each file found the same open,
// size, buffer and single read loop, an image taken with usimatrix and filled
// by one memcpy of its size, then the same output through the program's own
// write_output (temporary name, one write, fdatasync, rename over NAME.hnddc).
// What a whole run costs beyond this is the decoder's share.
#include "arrays.h"
#include "driver.h"
#include "files.h"
#include "hnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool convert_file(const char* name, std::int32_t ndets, std::int32_t nslices, const std::uint32_t* source,
                  mode_t mode) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const std::int64_t threshold = static_cast<std::int64_t>(ndets) * nslices + hnd_header_bytes;
  if (fstat(fd, &info) != 0 || info.st_size < threshold) {
    close(fd);
    return false;
  }
  const std::int64_t count = info.st_size - hnd_header_bytes;
  auto* data = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(count)));
  if (data == nullptr) fatal_error("allocation failure of compressed data buffer");
  std::int64_t got = 0;
  const bool read_ok = read_fully(fd, data, count, hnd_header_bytes, got);
  close(fd);
  if (!read_ok) {
    std::free(data);
    return false;
  }

  std::uint32_t** image = usimatrix(0, nslices - 1, 0, ndets - 1);
  const std::size_t bytes = static_cast<std::size_t>(ndets) * static_cast<std::size_t>(nslices) * 4;
  std::memcpy(image[0], source, bytes);
  std::free(data);

  const std::string output = std::string(name) + "dc";
  const write_result written = write_output(output, image[0], bytes, mode);
  free_usimatrix(image, 0, nslices - 1, 0, ndets - 1);
  return written.stage == write_stage::done;
}

std::int32_t argument(int argc, char** argv, int i, std::int32_t fallback) {
  return i < argc ? static_cast<std::int32_t>(std::strtol(argv[i], nullptr, 10)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hnd_floor PREFIX [VIEWS] [NDETS] [NSLICES]\n");
    return 2;
  }
  const std::string prefix = argv[1];
  const std::int32_t nviews = argument(argc, argv, 2, 1000);
  const std::int32_t ndets = argument(argc, argv, 3, 1024);
  const std::int32_t nslices = argument(argc, argv, 4, 768);
  if (nviews < 1 || ndets < 1 || nslices < 2) {
    std::fprintf(stderr, "hnd_floor: views, width and height must be at least 1, 1 and 2\n");
    return 2;
  }
  const mode_t mode = creation_mode();

  run_settings settings{};
  settings.fn_proj = prefix;
  settings.nviews = nviews;
  const std::size_t width = name_width(prefix);
  const auto last_column = static_cast<std::int32_t>(width) - 1;
  char** view_names = cmatrix(0, nviews - 1, 0, last_column);
  std::string candidate(width, '\0');
  const std::int32_t found = scan_series(settings, view_names, candidate);

  // The memcpy's source, filled once, as the decoder's output would be.
  auto* source = static_cast<std::uint32_t*>(
      std::malloc(static_cast<std::size_t>(ndets) * static_cast<std::size_t>(nslices) * 4));
  if (source == nullptr) fatal_error("allocation failure of the copy source");
  std::memset(source, 0x5A, static_cast<std::size_t>(ndets) * static_cast<std::size_t>(nslices) * 4);

  for (std::int32_t i = 0; i < found; ++i) {
    if (!convert_file(view_names[i], ndets, nslices, source, mode)) {
      std::printf("hnd_floor: %s failed\n", view_names[i]);
      std::free(source);
      free_cmatrix(view_names, 0, nviews - 1, 0, last_column);
      return 1;
    }
  }
  std::printf("\tTotal file %d\n", static_cast<int>(found));
  std::free(source);
  free_cmatrix(view_names, 0, nviews - 1, 0, last_column);
  return 0;
}
