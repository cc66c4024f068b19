// hnd_floor PREFIX [VIEWS] [NDETS] [NSLICES] [-sync]
//
// The file work of an hnddc run with a memcpy where the decoder would be: the
// program's own scan into the same names table, and for each file found the
// same opening, size rules and capped read into one reused buffer (the
// program's read_stream), one image
// filled by a memcpy of its size, and the same output through the program's
// own write_output (temporary name, one write, rename over NAME.hnddc). What
// a whole run costs beyond this is the decoder's share.
//
// With -sync, the durable floor: the same outputs, then one flush of the
// whole filesystem for all of them (syncfs), the least a run can do to have
// every output on stable storage.
#include "files.h"
#include "series.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool copy_file(const std::string& name, std::int32_t ndets, std::int32_t nslices,
               std::vector<std::uint8_t>& buffer, const std::vector<std::uint32_t>& source,
               std::vector<std::uint32_t>& image) {
  if (read_stream(name, ndets, nslices, buffer).failure) return false;
  std::memcpy(image.data(), source.data(), image.size() * 4);
  return write_output(name + "dc", image.data(), image.size() * 4, false).stage == write_stage::done;
}

std::int32_t argument(int argc, char** argv, int i, std::int32_t fallback) {
  return i < argc ? static_cast<std::int32_t>(std::strtol(argv[i], nullptr, 10)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const bool durable = argc > 2 && std::string_view(argv[argc - 1]) == "-sync";
  if (durable) --argc;
  if (argc < 2) {
    std::fprintf(stderr, "usage: hnd_floor PREFIX [VIEWS] [NDETS] [NSLICES] [-sync]\n");
    return 2;
  }
  run_settings settings = default_settings(argv[1], prefix_defaults);
  settings.nviews = argument(argc, argv, 2, 1000);
  settings.ndets = argument(argc, argv, 3, 1024);
  settings.nslices = argument(argc, argv, 4, 768);
  if (settings.nviews < 1 || settings.ndets < 1 || settings.nslices < 2) {
    std::fprintf(stderr, "hnd_floor: views, width and height must be at least 1, 1 and 2\n");
    return 2;
  }
  guard_interruptions();
  names_table names = make_names_table(settings.fn_proj);
  scan_series(settings, names);

  // The memcpy's source, filled once, as the decoder's output would be.
  const std::size_t pixels =
      static_cast<std::size_t>(settings.ndets) * static_cast<std::size_t>(settings.nslices);
  const std::vector<std::uint32_t> source(pixels, 0x5A5A5A5A);
  std::vector<std::uint32_t> image(pixels);
  std::vector<std::uint8_t> buffer;
  int status = 0;
  for (std::int32_t i = 0; i < names.count && status == 0; ++i) {
    if (!copy_file(names.rows[i], settings.ndets, settings.nslices, buffer, source, image)) {
      std::printf("hnd_floor: %s failed\n", names.rows[i]);
      status = 1;
    }
  }
  if (status == 0 && durable) {
    const std::string folder = output_folder(settings);
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) {
      std::perror("hnd_floor: syncfs");
      status = 1;
    }
    if (fd >= 0) close(fd);
  }
  if (status == 0) std::printf("\tTotal file %d\n", static_cast<int>(names.count));
  free_names_table(names);
  return status;
}
