// hnd_floor PREFIX [VIEWS] [NDETS] [NSLICES] [-j THREADS] [-sync]
//
// The file work of an hnddc run with a memcpy where the decoder would be: the
// program's own scan into the same names table, and for each file found the
// same opening, size rules and capped read into one reused buffer (the
// program's read_stream), one image
// filled by a memcpy of its size, and the same output through the program's
// own write_output (temporary name, one write, rename over NAME.hnddc). What
// a whole run costs beyond this is the decoder's share.
//
// With -j, the threaded floor: THREADS threads, each taking the next file from
// a shared count and doing its file work with a buffer and an image of its
// own, every output renamed into place as soon as it is written; what hnddc
// -j does beyond it is the decoder's share and the putting of the outputs in
// place in the order of the views.
//
// With -sync, the durable floor: the same outputs, then one flush of the
// whole filesystem for all of them (syncfs), the least a run can do to have
// every output on stable storage.
#include "files.h"
#include "series.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

bool copy_file(const std::string& name, std::int32_t ndets, std::int32_t nslices,
               std::vector<std::uint8_t>& buffer, const std::vector<std::uint32_t>& source,
               std::vector<std::uint32_t>& image) {
  if (read_stream(name, ndets, nslices, buffer).failure) return false;
  std::memcpy(image.data(), source.data(), image.size() * 4);
  return write_output(name + "dc", image.data(), image.size() * 4, false).kind == file_kind::ok;
}

std::int32_t argument(int argc, char** argv, int i, std::int32_t fallback) {
  return i < argc ? static_cast<std::int32_t>(std::strtol(argv[i], nullptr, 10)) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const bool durable = argc > 2 && std::string_view(argv[argc - 1]) == "-sync";
  if (durable) --argc;
  int threads = 1;
  if (argc > 3 && std::string_view(argv[argc - 2]) == "-j") {
    threads = static_cast<int>(std::strtol(argv[argc - 1], nullptr, 10));
    argc -= 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: hnd_floor PREFIX [VIEWS] [NDETS] [NSLICES] [-j THREADS] [-sync]\n");
    return 2;
  }
  run_settings settings = default_settings(argv[1], prefix_defaults);
  settings.nviews = argument(argc, argv, 2, 1000);
  settings.ndets = argument(argc, argv, 3, 1024);
  settings.nslices = argument(argc, argv, 4, 768);
  if (settings.nviews < 1 || settings.ndets < 1 || settings.nslices < 2 || threads < 1) {
    std::fprintf(stderr, "hnd_floor: views, width, height and threads must be at least 1, 1, 2 and 1\n");
    return 2;
  }
  guard_interruptions();
  names_table names = make_names_table(settings.fn_proj);
  scan_series(settings, names);

  // The memcpy's source, filled once, as the decoder's output would be.
  const std::size_t pixels =
      static_cast<std::size_t>(settings.ndets) * static_cast<std::size_t>(settings.nslices);
  const std::vector<std::uint32_t> source(pixels, 0x5A5A5A5A);
  std::atomic<std::int32_t> next{0};
  std::atomic<bool> failed{false};
  const auto copy_files = [&] {
    std::vector<std::uint32_t> image(pixels);
    std::vector<std::uint8_t> buffer;
    for (std::int32_t i = next++; i < names.count && !failed; i = next++) {
      if (!copy_file(names.rows[i], settings.ndets, settings.nslices, buffer, source, image)) {
        std::printf("hnd_floor: %s failed\n", names.rows[i]);
        failed = true;
      }
    }
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) helpers.emplace_back(copy_files);
  copy_files();
  for (std::thread& t : helpers) t.join();
  int status = failed ? 1 : 0;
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
