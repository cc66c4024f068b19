// The signs of views never written, measured: how often they tell damaged
// offset and dark frames and views read while a writer fills them, how often
// they raise a false alarm on good ones, and what they cost beside the reading
// and decoding of a view.
//
//   unwritten_signs FOLDER [RUNS]
//
// Lays its files down in FOLDER (which must exist and should be empty; they
// are removed at the end) and reads each as the program does, through
// read_projection. Damaged: dark frames of 1024 x 768 zeroed from 5, 30, 50,
// 70 and 90 % of their length, from byte 101024, made of zero bytes alone,
// cut in half; a view counts as told when the read fails or has an unwritten
// sign. Tails: a dark frame whose last 1 byte to 3.5 rows were never
// written, from a row's first pixel, its second and well inside it, zeroed,
// extended by ftruncate or set aside by posix_fallocate, old and new; each
// case that converts wrong is told or silent. Live: RUNS reads (30 by default) of a dark frame and of a flood
// field while another process fills the file in 16 KiB pieces after setting its length (ftruncate,
// posix_fallocate), each started at a random moment of the writing; a read counts as silent and wrong when it
// converts to an image other than the view's with no sign. Good: phantom views, dark frames with saturated,
// blanked or dead last rows, saturated from inside a row, or flat top rows, projections clipped at 65535, and
// each kind of view with one or two last rows repeated, of several sizes, each read as written an hour ago
// and just now; a sign is a false alarm.
// Cost: the signs' own work (the file system's query, the zero runs and the
// tail) against a whole read_projection of a good view, medians of many.
#include "files.h"
#include "hnd.h"
#include "phantom.h"
#include "series.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t ndets = 1024;
constexpr std::int32_t nslices = 768;

std::vector<std::uint32_t> dark_frame(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  std::mt19937 noise(seed);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  const std::uint32_t offset = 2000 + seed % 2000;
  for (std::uint32_t& v : pixels) v = offset + noise() % (4 + seed % 12);
  return pixels;
}

std::vector<std::uint32_t> phantom_view(std::int32_t width, std::int32_t height, std::int32_t view) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  phantom_projection(pixels.data(), width, height, view, 360, 7);
  return pixels;
}

std::vector<std::uint8_t> file_of(const std::vector<std::uint32_t>& pixels, std::int32_t width,
                                  std::int32_t height) {
  std::vector<std::uint8_t> bytes(hnd_header_bytes, 0);
  const std::vector<std::uint8_t> stream = compress_hnd(pixels.data(), width, height);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}

// The file's times set an hour back, as a view written long before the run.
void make_an_hour_old(const std::string& name) {
  const timespec then{std::time(nullptr) - 3600, 0};
  const timespec times[2] = {then, then};
  utimensat(AT_FDCWD, name.c_str(), times, 0);
}

void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes, bool hour_ago) {
  FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(name.c_str());
    std::exit(2);
  }
  if (hour_ago) make_an_hour_old(name);
}

struct read_outcome {
  bool failed;
  bool signed_;  // an unwritten sign
  bool changed;  // the sign that the file changed while it was read
  bool right;    // converted to the view's own image
};

read_outcome read_view(const std::string& name, std::int32_t width, std::int32_t height,
                       const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint32_t> image(static_cast<std::size_t>(width) * height);
  std::vector<std::uint8_t> buffer;
  const projection_read r = read_projection(name, width, height, image.data(), buffer);
  return {r.failure.has_value(), r.unwritten.sign != unwritten_sign::none,
          r.unwritten.sign == unwritten_sign::changed_while_read, !r.failure && image == pixels};
}

// The damaged dark frames: told of how many.
void damaged(const std::string& folder) {
  std::printf("damaged dark frames, 1024 x 768, 20 frames of each kind:\n");
  struct kind {
    const char* what;
    double share;  // zeroed from this share of the length; -1 for byte 101024, -2 for cut in half
  };
  const kind kinds[] = {{"zeroed from 5 %", 0.05},  {"zeroed from 30 %", 0.30},
                        {"zeroed from 50 %", 0.50}, {"zeroed from 70 %", 0.70},
                        {"zeroed from 90 %", 0.90}, {"zeroed from byte 101024", -1},
                        {"all zero bytes", 0},      {"cut in half", -2}};
  const std::string name = folder + "/damaged_00000.hnd";
  for (const kind& k : kinds) {
    int told = 0;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
      const std::vector<std::uint32_t> pixels = dark_frame(ndets, nslices, seed);
      std::vector<std::uint8_t> bytes = file_of(pixels, ndets, nslices);
      if (k.share == -2) {
        bytes.resize(bytes.size() / 2);
      } else {
        const std::size_t from = k.share == -1 ? 101024 : static_cast<std::size_t>(k.share * bytes.size());
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), 0);
      }
      write_file(name, bytes, true);
      const read_outcome r = read_view(name, ndets, nslices, pixels);
      told += r.failed || r.signed_ ? 1 : 0;
    }
    std::printf("  %-26s told %2d of 20\n", k.what, told);
  }
  std::remove(name.c_str());
}

// The last bytes of a dark frame never written, as a writer leaves them: the
// whole file written and its tail made zero, the file written short and its
// length then set (ftruncate), or its length set aside first (posix_fallocate)
// and the file written short; each changed an hour ago and just now. The
// tails are 1 byte to a few rows, beginning at a row's first pixel, at its
// second (where a detector's repeated or mended rows begin their zero
// differences) and well inside it.
void tails(const std::string& folder) {
  std::printf("dark frames, 1024 x 768, their last bytes unwritten (told of those that convert wrong):\n");
  std::printf("  %-44s %-15s %-15s %-15s\n", "tail", "zeroed", "ftruncate", "posix_fallocate");
  std::printf("  %-44s %-15s %-15s %-15s\n", "", "old    new", "old    new", "old    new");
  constexpr std::int64_t row = ndets;
  struct tail {
    const char* where;
    std::int64_t bytes;
  };
  const tail kinds[] = {
      {"1 byte", 1},
      {"15 bytes inside the last row", 15},
      {"16 bytes inside the last row", 16},
      {"100 bytes inside the last row", 100},
      {"half the last row", row / 2},
      {"the last row from its 25th pixel", row - 24},
      {"the last row from its second pixel", row - 1},
      {"the last row", row},
      {"1 row and 11 pixels (10 of the row before)", row + 11},
      {"1 row and 21 pixels (20 of the row before)", row + 21},
      {"1.5 rows", row + row / 2},
      {"2 rows from the second pixel", 2 * row - 1},
      {"2 rows", 2 * row},
      {"2.5 rows", 2 * row + row / 2},
      {"3 rows from the second pixel", 3 * row - 1},
      {"3 rows", 3 * row},
      {"3.5 rows", 3 * row + row / 2},
  };
  const std::vector<std::uint32_t> pixels = dark_frame(ndets, nslices, 3);
  const std::vector<std::uint8_t> bytes = file_of(pixels, ndets, nslices);
  const std::string name = folder + "/tail_00000.hnd";
  int cases = 0;
  int wrong = 0;
  int told = 0;
  for (const tail& t : kinds) {
    std::printf("  %-44s", t.where);
    for (const int making : {0, 1, 2}) {
      for (const bool hour_ago : {true, false}) {
        const auto written = static_cast<off_t>(bytes.size() - static_cast<std::size_t>(t.bytes));
        std::remove(name.c_str());
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto length = static_cast<off_t>(bytes.size());
        std::vector<std::uint8_t> zeroed = bytes;
        std::fill(zeroed.begin() + written, zeroed.end(), 0);
        const bool laid =
            fd >= 0 && (making != 2 || posix_fallocate(fd, 0, length) == 0) &&
            (making == 0 ? pwrite(fd, zeroed.data(), zeroed.size(), 0) == length
                         : pwrite(fd, bytes.data(), static_cast<std::size_t>(written), 0) == written) &&
            (making != 1 || ftruncate(fd, length) == 0) && close(fd) == 0;
        if (!laid) {
          std::perror(name.c_str());
          std::exit(2);
        }
        if (hour_ago) make_an_hour_old(name);
        const read_outcome r = read_view(name, ndets, nslices, pixels);
        ++cases;
        if (r.right) {
          std::printf(" %-7s", "right");
          continue;
        }
        ++wrong;
        told += r.failed || r.signed_ ? 1 : 0;
        std::printf(" %-7s", r.failed || r.signed_ ? "told" : "SILENT");
      }
    }
    std::printf("\n");
  }
  std::printf("  told %d of the %d of %d cases that convert wrong\n", told, wrong, cases);
  std::remove(name.c_str());
}

// Reads while another process fills the file in pieces after setting its
// length.
void live(const std::string& folder, long runs) {
  std::printf("live writers, 16 KiB pieces, 1024 x 768, %ld reads each:\n", runs);
  const std::string name = folder + "/live_00000.hnd";
  std::mt19937 moments(11);
  for (const bool flood : {false, true}) {
    const std::vector<std::uint32_t> pixels =
        flood ? phantom_view(ndets, nslices, 3) : dark_frame(ndets, nslices, 3);
    const std::vector<std::uint8_t> bytes = file_of(pixels, ndets, nslices);
    for (const bool allocate : {false, true}) {
      int whole = 0;
      int told = 0;
      int silent = 0;
      int changed = 0;
      int false_alarm = 0;
      for (long run = 0; run < runs; ++run) {
        std::remove(name.c_str());
        int ready[2];
        if (pipe(ready) != 0) std::exit(2);
        const pid_t writer = fork();
        if (writer == 0) {
          const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          const auto length = static_cast<off_t>(bytes.size());
          if (fd < 0 || (allocate ? posix_fallocate(fd, 0, length) : ftruncate(fd, length)) != 0) _exit(1);
          char token = 0;
          if (write(ready[1], &token, 1) != 1) _exit(1);
          for (std::size_t at = 0; at < bytes.size(); at += 16384) {
            const std::size_t n = std::min<std::size_t>(16384, bytes.size() - at);
            if (pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) _exit(1);
            usleep(2000);
          }
          _exit(close(fd) == 0 ? 0 : 1);
        }
        close(ready[1]);
        char token = 0;
        if (read(ready[0], &token, 1) != 1) std::exit(2);
        close(ready[0]);
        // Somewhere in the writing, which takes about 130 ms, or just after.
        usleep(static_cast<useconds_t>(moments() % 150000));
        const read_outcome r = read_view(name, ndets, nslices, pixels);
        waitpid(writer, nullptr, 0);
        if (r.right) {
          ++whole;
          changed += r.changed ? 1 : 0;
          false_alarm += r.signed_ && !r.changed ? 1 : 0;
        } else if (r.failed || r.signed_) {
          ++told;
        } else {
          ++silent;
        }
      }
      std::printf(
          "  %-5s after %-15s whole %2d (told it changed while read %d, told it looks unwritten %d), wrong "
          "and "
          "told %2d, wrong and silent %d\n",
          flood ? "flood" : "dark", allocate ? "posix_fallocate" : "ftruncate", whole, changed, false_alarm,
          told, silent);
    }
  }
  std::remove(name.c_str());
}

// Good views: how many raise a sign, of each kind.
void good(const std::string& folder) {
  const std::string name = folder + "/good_00000.hnd";
  struct size {
    std::int32_t width;
    std::int32_t height;
  };
  const size sizes[] = {{1024, 768}, {512, 384}, {1280, 1024}, {2048, 1536}, {640, 480}, {256, 192}};
  const char* const kinds[] = {"phantom views",
                               "dark frames",
                               "dark, 12 to 96 last rows saturated",
                               "dark, 12 to 96 last rows blanked",
                               "dark, 1 to 8 last rows dead",
                               "dark, 12 to 96 top rows flat",
                               "phantom views clipped at 65535",
                               "dark, saturated from inside a row",
                               "phantom, dark, clipped: 1 last row repeated",
                               "phantom, dark, clipped: 2 last rows repeated"};
  constexpr std::size_t kind_count = std::size(kinds);
  int views[kind_count] = {};
  int alarms[kind_count] = {};
  for (const size& z : sizes) {
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
      std::vector<std::pair<std::size_t, std::vector<std::uint32_t>>> images;
      const std::vector<std::uint32_t> phantom =
          phantom_view(z.width, z.height, static_cast<std::int32_t>(seed) * 40);
      const std::vector<std::uint32_t> dark = dark_frame(z.width, z.height, seed);
      images.emplace_back(0, phantom);
      images.emplace_back(1, dark);
      const std::size_t row = static_cast<std::size_t>(z.width);
      const std::size_t rows = row * (std::size_t{seed} * 12);
      std::size_t kind = 2;
      for (const std::uint32_t value : {65535u, 0u, 1234u}) {
        std::vector<std::uint32_t> tail = dark;
        std::fill(tail.end() - static_cast<std::ptrdiff_t>(value == 1234u ? row * seed : rows), tail.end(),
                  value);
        images.emplace_back(kind++, tail);
      }
      std::vector<std::uint32_t> top = dark;
      std::fill(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(rows), 0);
      images.emplace_back(5, top);
      std::vector<std::uint32_t> clipped = phantom;
      for (std::uint32_t& v : clipped) v = std::min<std::uint32_t>(v * 2, 65535);
      images.emplace_back(6, clipped);
      std::vector<std::uint32_t> inside = dark;
      std::fill(inside.end() - static_cast<std::ptrdiff_t>(row + row / 2 + seed), inside.end(), 65535);
      images.emplace_back(7, inside);
      // A row or two mended with a copy of the one above, or repeated by the
      // detector: exact copies, whose zero differences begin at the second
      // pixel of the first copy, or before it by chance.
      const std::vector<std::uint32_t>* const bases[] = {&phantom, &dark, &clipped};
      for (const std::size_t copies : {1u, 2u})
        for (const std::vector<std::uint32_t>* base : bases) {
          std::vector<std::uint32_t> repeated = *base;
          const auto last = repeated.end() - static_cast<std::ptrdiff_t>(row * (copies + 1));
          for (std::size_t k = 1; k <= copies; ++k)
            std::copy(last, last + static_cast<std::ptrdiff_t>(row),
                      last + static_cast<std::ptrdiff_t>(row * k));
          images.emplace_back(7 + copies, repeated);
        }
      for (const auto& [k, image] : images)
        for (const bool hour_ago : {true, false}) {
          write_file(name, file_of(image, z.width, z.height), hour_ago);
          const read_outcome r = read_view(name, z.width, z.height, image);
          ++views[k];
          alarms[k] += r.signed_ || !r.right ? 1 : 0;
        }
    }
  }
  std::printf("good views, six sizes, written an hour ago and just now:\n");
  int all_views = 0;
  int all_alarms = 0;
  for (std::size_t k = 0; k < kind_count; ++k) {
    std::printf("  %-46s %3d signs on %3d views\n", kinds[k], alarms[k], views[k]);
    all_views += views[k];
    all_alarms += alarms[k];
  }
  std::printf("  all: %d signs on %d views\n", all_alarms, all_views);
  std::remove(name.c_str());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The signs' own work against a whole read of a good view.
void cost(const std::string& folder) {
  std::printf("cost, medians of 200 reads of a 1024 x 768 view from the page cache:\n");
  const std::string name = folder + "/cost_00000.hnd";
  using clock = std::chrono::steady_clock;
  for (const int which : {0, 1, 2}) {
    std::vector<std::uint32_t> pixels =
        which == 0 ? phantom_view(ndets, nslices, 5) : dark_frame(ndets, nslices, 5);
    if (which == 2) std::fill(pixels.end() - std::ptrdiff_t{100} * ndets, pixels.end(), 65535);
    write_file(name, file_of(pixels, ndets, nslices), true);
    std::vector<std::uint32_t> image(pixels.size());
    std::vector<std::uint8_t> buffer;
    std::vector<double> whole;
    std::vector<double> signs;
    for (int i = 0; i < 200; ++i) {
      const auto t0 = clock::now();
      const projection_read r = read_projection(name, ndets, nslices, image.data(), buffer);
      const auto t1 = clock::now();
      if (r.failure) std::exit(2);
      whole.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      // What the signs add: the file system's query on the open file, the
      // zero runs and the tail of the stream read.
      const open_result opened = open_input(name);
      const std::size_t count = static_cast<std::size_t>(opened.file.size - hnd_header_bytes);
      const auto t2 = clock::now();
      volatile std::int64_t hole = trailing_hole(opened.file);
      volatile std::uint64_t zeros = hnd_unwritten_tail(buffer.data(), count, ndets, nslices, count);
      volatile std::int64_t tail =
          hnd_zero_tail(buffer.data(), count, ndets, nslices, count, image.data(),
                        std::max<std::int64_t>(std::int64_t{ndets} * (tail_sign_rows + 1), tail_sign_pixels))
              .pixels;
      const auto t3 = clock::now();
      static_cast<void>(hole);
      static_cast<void>(zeros);
      static_cast<void>(tail);
      close_input(opened.file);
      signs.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
    const double w = median(whole);
    const double s = median(signs);
    std::printf("  %-34s read_projection %8.1f us, the signs %6.2f us: %.3f %%\n",
                which == 0   ? "phantom view"
                : which == 1 ? "dark frame"
                             : "dark frame, last 100 rows saturated",
                w, s, 100 * s / w);
  }
  std::remove(name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const long runs = argc > 2 ? std::max(1L, std::strtol(argv[2], nullptr, 10)) : 30;
  damaged(folder);
  tails(folder);
  live(folder, runs);
  good(folder);
  cost(folder);
  return 0;
}
