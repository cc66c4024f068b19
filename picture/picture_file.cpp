// The picture's PNG file on every platform: the encoder's file with the
// comment's text chunk added, written as any output is.
#include "files.h"
#include "picture_encoder.h"

#include <array>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// The CRC-32 of PNG chunks (ISO 3309, reflected, polynomial 0xEDB88320).
constexpr std::array<std::uint32_t, 256> crc_table = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}();

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < size; ++i) c = crc_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

void put_be32(std::vector<std::uint8_t>& to, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t be32(const std::uint8_t* from) {
  return std::uint32_t{from[0]} << 24 | std::uint32_t{from[1]} << 16 | std::uint32_t{from[2]} << 8 | from[3];
}

// The iTXt chunk of `text`: its length, its type, the keyword "Comment"
// and its null, no compression (flag and method 0), an empty language tag
// and translated keyword, each ended by a null, the UTF-8 text, and the CRC
// of all but the length.
std::vector<std::uint8_t> comment_chunk(const std::string& text) {
  constexpr std::string_view keyword = "Comment";
  std::vector<std::uint8_t> chunk;
  put_be32(chunk, static_cast<std::uint32_t>(keyword.size() + 5 + text.size()));
  chunk.insert(chunk.end(), {'i', 'T', 'X', 't'});
  chunk.insert(chunk.end(), keyword.begin(), keyword.end());
  chunk.insert(chunk.end(), {0, 0, 0, 0, 0});
  chunk.insert(chunk.end(), text.begin(), text.end());
  put_be32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
  return chunk;
}

// Where the first IDAT chunk of the PNG file begins, or 0 when it has none.
std::size_t first_data_chunk(const std::vector<std::uint8_t>& png) {
  constexpr std::size_t signature = 8;
  for (std::size_t at = signature; png.size() - at >= 12;) {
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) return at;
    const std::uint64_t length = be32(png.data() + at);
    if (length > png.size() - at - 12) return 0;
    at += 12 + length;
  }
  return 0;
}

}  // namespace

picture_status encode_png(const grey_picture& picture, std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> pixels;
  picture_status encoded = encode_pixels(picture, pixels);
  png.clear();
  if (encoded.stage != picture_stage::done) return encoded;
  const std::size_t at = first_data_chunk(pixels);
  if (at == 0) return {.stage = picture_stage::encode, .message = "the encoder's file holds no image data"};
  try {
    const std::vector<std::uint8_t> chunk = comment_chunk(picture.comment);
    png.reserve(pixels.size() + chunk.size());
    png.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(at));
    png.insert(png.end(), chunk.begin(), chunk.end());
    png.insert(png.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at), pixels.end());
  } catch (const std::bad_alloc&) {
    png.clear();
    return {.stage = picture_stage::memory};
  }
  return {};
}

picture_status write_picture(const std::string& name, const series_picture& p, const picture_facts& facts,
                             bool durable) {
  std::vector<std::uint8_t> png;
  try {
    picture_status encoded = encode_png(draw_picture(p, facts), png);
    if (encoded.stage != picture_stage::done) return encoded;
  } catch (const std::bad_alloc&) {
    return {.stage = picture_stage::memory};
  }
  const file_status written = write_output(name, png.data(), png.size(), durable);
  if (succeeded(written)) return {};
  const bool created = written.kind == file_kind::cannot_create;
  return {.stage = created ? picture_stage::create : picture_stage::write,
          .error = written.error,
          .only_owner_replaces = !created && only_owner_replaces(name),
          .held_open = written.kind == file_kind::held_open};
}
