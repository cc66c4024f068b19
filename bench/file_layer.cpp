// The file layer alone: COUNT outputs of BYTES each written into FOLDER
// through write_output, or with -sync through the durable batch, ROUNDS
// times, each round into a fresh set of names and each round's outputs
// removed after it; prints the median round in milliseconds. What the
// outputs' temporaries cost (unnamed or named, linked or renamed) shows here
// with no decoding beside it.
//
//   file_layer FOLDER [COUNT [BYTES [ROUNDS [-sync]]]]
#include "files.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: file_layer FOLDER [COUNT [BYTES [ROUNDS [-sync]]]]\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/";
  const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 300;
  const long bytes = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 3 << 20;
  const long rounds = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 9;
  const bool durable = argc > 5 && std::strcmp(argv[5], "-sync") == 0;
  const std::vector<unsigned char> data(static_cast<std::size_t>(bytes), 0x5a);
  std::vector<double> took;
  for (long round = 0; round < rounds; ++round) {
    std::vector<std::string> names;
    for (long i = 0; i < count; ++i) names.push_back(folder + "out" + std::to_string(i) + ".hnddc");
    const auto start = std::chrono::steady_clock::now();
    if (durable) {
      durable_batch batch;
      for (const std::string& name : names) {
        pending_output p;
        static_cast<void>(write_unplaced(p, name, data.data(), data.size(), true));
        static_cast<void>(add_pending(batch, std::move(p)));
      }
      static_cast<void>(place_pending(batch));
      static_cast<void>(sync_folder(folder));
    } else {
      for (const std::string& name : names)
        static_cast<void>(write_output(name, data.data(), data.size(), false));
    }
    took.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    for (const std::string& name : names) unlink(name.c_str());
  }
  std::sort(took.begin(), took.end());
  std::printf("%.2f\n", took[took.size() / 2]);
  return 0;
}
