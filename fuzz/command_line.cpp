// The command line over arbitrary argument vectors.
//
// The input is split at zero bytes into the words of argv, argv[0] first (an
// empty input is argc 0). read_command_line must return without touching
// anything outside the words, and what it returns must follow from them: a
// request for help or the version comes from the first argument alone, the
// prefix is that argument as it stands, and every text setting is a word of
// the vector or a default. settings_problem must accept or refuse whatever settings come out.
#include "command_line.h"
#include "check.h"
#include "words.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool is_word(const std::vector<std::string>& words, const std::string& text) {
  for (const std::string& word : words)
    if (word == text) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start < size;) {
    const std::size_t end = std::min(input.find('\0', start), size);
    words.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  // Each word in a block of its own size, so that a read past a word's end is
  // an address sanitizer report; argv[argc] is null as the host leaves it.
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<const char*> argv;
  for (const std::string& word : words) {
    blocks.push_back(std::make_unique<char[]>(word.size() + 1));
    word.copy(blocks.back().get(), word.size());
    blocks.back()[word.size()] = '\0';
    argv.push_back(blocks.back().get());
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  // Help and version are asked for by the first argument alone.
  const command_line c = read_command_line(argc, argv.data());
  if (c.kind != command_kind::convert) {
    require(argc >= 2 && read_command_line(2, argv.data()).kind == c.kind, "a request by the first argument");
    return 0;
  }
  const run_settings& s = c.settings;
  require(argc >= 2 ? s.fn_proj == words[1] : s.fn_proj == s.dir + "Proj_", "the prefix");
  require(s.ext == "NULL" || is_word(words, s.ext), "ext is a word or the default");
  require(s.hscan == (argc >= 2 && std::find(words.begin() + 2, words.end(), "-hscan") != words.end()),
          "hscan");
  if (argc < 2)
    require(s.nviews == built_in_defaults.nviews && s.ndets == built_in_defaults.ndets &&
                s.nslices == built_in_defaults.nslices && s.ist == built_in_defaults.ist,
            "the built-in series' settings");

  // A run may start only with usable dimensions whose image, in bytes and with
  // the header, fits 64-bit arithmetic, threads from 0 to most_jobs, an output
  // folder (-o) that is one, with -follow its seconds in their range, and
  // with -mhd a stem free of line ends; it must
  // start for any image of a size a machine can hold.
  const std::string problem = settings_problem(s);
  std::error_code error;
  const std::string stem = s.fn_proj.substr(s.fn_proj.rfind('/') + 1);
  const bool usable =
      s.nviews >= 1 && s.ndets >= 1 && s.nslices >= 2 && s.jobs >= 0 && s.jobs <= most_jobs &&
      (s.out_dir.empty() || std::filesystem::is_directory(s.out_dir, error)) &&
      (!s.follow || (*s.follow >= follow_least_seconds && *s.follow <= follow_most_seconds)) &&
      !(s.mhd && stem.find_first_of("\n\r") != std::string::npos);
  const double image_bytes = 4.0 * s.ndets * s.nslices;
  if (problem.empty()) require(usable && image_bytes + 1024 < 0x1p63, "only usable settings are accepted");
  else
    require(problem.back() == '\n' && !(usable && image_bytes < 0x1p48), "usable settings are not refused");
  return 0;
}
