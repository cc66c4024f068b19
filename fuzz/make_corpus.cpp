// Writes the fuzz targets' seed corpus into DIR/decode, DIR/command_line and
// DIR/time_text, made if missing: small synthetic projections, streams
// made by hand to reach each code width, code 3 and every kind of early end,
// dimensions at the edges of the format, and the command lines and time texts the documentation names.
//
//   make_corpus fuzz/corpus
#include "hnd.h"
#include "phantom.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

void put_u32(bytes& out, std::uint32_t value, unsigned count = 4) {
  for (unsigned i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A decode input: the two dimension fields as the target reads them, then the
// stream.
bytes decode_fields(unsigned w_field, unsigned h_field, const bytes& stream) {
  bytes out;
  put_u32(out, w_field, 2);
  put_u32(out, h_field, 2);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// The same for small dimensions inside the format.
bytes decode_input(std::int32_t w, std::int32_t h, const bytes& stream) {
  return decode_fields(static_cast<unsigned>(w - 1), static_cast<unsigned>(h - 2), stream);
}

struct difference {
  unsigned code;
  std::uint32_t value;  // stored in the code's width
};

// A stream laid out by hand: stored pixels 1000 + p, then the difference of
// code number k given by `at`, whatever the width it would need.
bytes hand_stream(std::int32_t w, std::int32_t h, const std::function<difference(std::int64_t)>& at) {
  const std::int64_t codes = static_cast<std::int64_t>(w) * h - w - 1;
  bytes out(static_cast<std::size_t>(hnd_code_table_length(w, h)), 0);
  for (std::int32_t p = 0; p <= w; ++p) put_u32(out, 1000 + static_cast<std::uint32_t>(p));
  for (std::int64_t k = 0; k < codes; ++k) {
    const difference d = at(k);
    out[static_cast<std::size_t>(k / 4)] |= static_cast<std::uint8_t>(d.code << (2 * (k % 4)));
    if (d.code != 3) put_u32(out, d.value, 1u << d.code);
  }
  return out;
}

bytes phantom_stream(std::int32_t w, std::int32_t h, std::int32_t view) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
  phantom_projection(pixels.data(), w, h, view, 12, 7);
  return compress_hnd(pixels.data(), w, h);
}

bytes words(const std::vector<std::string>& argv) {
  bytes out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i != 0) out.push_back(0);
    out.insert(out.end(), argv[i].begin(), argv[i].end());
  }
  return out;
}

bool write(const std::filesystem::path& path, const bytes& content) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  bool ok = true;
  const auto seed = [&](const std::string& target, const std::string& name, const bytes& content) {
    ok = write(dir / target / name, content) && ok;
  };

  // The format's worked example, W = 4, H = 3, and what can go wrong with it.
  const std::vector<std::uint32_t> example = {100, 110,  120, 130, 105,   116,
                                              127, 1000, 110, 100, 40000, 70000};
  const bytes stream = compress_hnd(example.data(), 4, 3);
  seed("decode", "example", decode_input(4, 3, stream));
  bytes first_code_3 = stream;
  first_code_3[0] |= 3;
  seed("decode", "example_first_code_3", decode_input(4, 3, first_code_3));
  bytes last_code_3 = stream;
  last_code_3[1] |= 3 << 4;
  seed("decode", "example_last_code_3", decode_input(4, 3, last_code_3));
  for (const std::size_t cut : {1u, 10u, 22u, 30u, 34u})
    seed("decode", "example_cut_" + std::to_string(cut),
         decode_input(4, 3, bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut))));
  bytes trailing = stream;
  trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04});
  seed("decode", "example_trailing", decode_input(4, 3, trailing));

  // Each code width alone, wider than needed as well as needed, and mixed.
  for (const unsigned code : {0u, 1u, 2u}) {
    const auto needed = [code](std::int64_t k) {
      const std::uint32_t magnitude[] = {100, 30000, 2000000000};
      return difference{code, k % 2 ? magnitude[code] : 0u - magnitude[code]};
    };
    seed("decode", "width_" + std::to_string(1u << code), decode_input(8, 4, hand_stream(8, 4, needed)));
    const auto small = [code](std::int64_t k) {
      return difference{code, static_cast<std::uint32_t>(k % 5) - 2};
    };
    seed("decode", "width_" + std::to_string(1u << code) + "_small",
         decode_input(8, 4, hand_stream(8, 4, small)));
  }
  const auto mixed = [](std::int64_t k) {
    return difference{static_cast<unsigned>(k % 3), 0x8000u + 77u * static_cast<std::uint32_t>(k)};
  };
  seed("decode", "mixed", decode_input(6, 5, hand_stream(6, 5, mixed)));
  const auto code_3_midway = [](std::int64_t k) { return difference{k == 9 ? 3u : 0u, 1}; };
  seed("decode", "code_3_midway", decode_input(6, 5, hand_stream(6, 5, code_3_midway)));

  // Shapes at the edges of the layout: no code table, a last table byte only
  // partly used, a single column.
  const auto zero = [](std::int64_t) { return difference{0, 0}; };
  seed("decode", "1x2", decode_input(1, 2, hand_stream(1, 2, zero)));
  seed("decode", "5x2", decode_input(5, 2, hand_stream(5, 2, zero)));
  seed("decode", "7x2", decode_input(7, 2, hand_stream(7, 2, mixed)));
  seed("decode", "1x9", decode_input(1, 9, hand_stream(1, 9, mixed)));

  // Rows wide enough for the vector decoder paths' groups of pixels.
  seed("decode", "mixed_64x6", decode_input(64, 6, hand_stream(64, 6, mixed)));
  seed("decode", "code_3_midway_40x4",
       decode_input(40, 4, hand_stream(40, 4, [](std::int64_t k) {
                      return difference{k == 70 ? 3u : k % 7 == 0 ? 1u : 0u, static_cast<std::uint32_t>(k)};
                    })));

  // Dimensions at the edges, with the example's bytes after them: outside the
  // format (W = 0, H = 1, W near INT32_MIN, H = INT32_MAX at W = INT32_MAX),
  // and inside it but too large for an image to be made (W = INT32_MAX with
  // H = 3, and the tallest image a 64-bit size allows at that width).
  const std::pair<const char*, std::pair<unsigned, unsigned>> edges[] = {{"width_0", {0x8000, 1}},
                                                                         {"height_1", {3, 0x8000}},
                                                                         {"width_negative", {0x9005, 1}},
                                                                         {"widest_tallest", {0xA000, 0xA000}},
                                                                         {"widest", {0xA000, 1}},
                                                                         {"widest_largest", {0xA000, 0xF800}},
                                                                         {"widest_beyond", {0xA000, 0xF801}}};
  for (const auto& [name, fields] : edges)
    seed("decode", std::string("dimensions_") + name, decode_fields(fields.first, fields.second, stream));

  // Synthetic projections at small sizes.
  seed("decode", "phantom_16x8", decode_input(16, 8, phantom_stream(16, 8, 0)));
  seed("decode", "phantom_32x16", decode_input(32, 16, phantom_stream(32, 16, 3)));
  seed("decode", "phantom_20x20", decode_input(20, 20, phantom_stream(20, 20, 7)));

  const std::vector<std::vector<std::string>> command_lines = {
      {"hnddc"},
      {"hnddc", "?"},
      {"hnddc", "--help"},
      {"hnddc", "proj", "-s", "450"},
      {"hnddc", "p", "-d", "5", "-z", "7", "-st", "-3", "-p", "9", "-fov", "2.5", "-pz", "0.25", "-hscan",
       "-ext", "raw"},
      {"hnddc", "p", "-ext", "-s", "12"},
      {"hnddc", "p", "stray", "-S", "5", "-s", "x12", "-d", " 12abc"},
      {"hnddc", "p", "-s", "99999999999", "-st", "-99999999999", "-z"},
      {"hnddc", "p", "-d", "0", "-z", "1", "-s", "-1"},
      {"hnddc", "p", "-d", "2147483647", "-z", "2147483647", "-fov", "1e40", "-pz", "nan"},
  };
  for (std::size_t i = 0; i < command_lines.size(); ++i)
    seed("command_line", "argv_" + std::to_string(i), words(command_lines[i]));

  const std::vector<std::string> texts = {
      "06:00:00", "01:02:03", "start 06:30:15", "12:34",    "01:02:03:04", "06:00:0012",
      "1a:2b:3c", "99:99:99", "no colon",       ":12",      "1:2",         "-1:-2:-3",
      " 1: 2: 3", " .:5.:.5", "12::",           "ab:cd:ef", "+9:\t9:1e",
  };
  for (std::size_t i = 0; i < texts.size(); ++i)
    seed("time_text", "text_" + std::to_string(i), bytes(texts[i].begin(), texts[i].end()));

  if (!ok) std::fprintf(stderr, "%s: could not write the corpus under %s\n", argv[0], argv[1]);
  return ok ? 0 : 1;
}
