#include "picture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace {

// The layout of picture.h, in pixels.
constexpr std::int32_t border = 8;
constexpr std::int32_t frame = 2;
constexpr std::int32_t cell_gap = 8;
constexpr std::int32_t label_gap = 4;
constexpr std::int32_t text_height = 10;
constexpr std::int32_t label_room = 88;  // an index of 11 characters, "-2147483648"
constexpr std::int32_t sheet_gap = 16;
constexpr std::int32_t strip = 6;
constexpr std::int32_t strip_gap = 2;
constexpr std::int32_t caption_gap = 8;
constexpr std::int32_t caption_pitch = 14;
constexpr std::int32_t sheet_columns = 4;
constexpr std::int32_t tile_box = 128;
constexpr std::int32_t least_tile = 64;
constexpr std::int32_t widest_line = 1024;
constexpr std::int32_t least_line = 128;

constexpr std::uint8_t white = 255;
// The outline of an unmarked tile, so that a dark view's tile stands out
// from the black ground.
constexpr std::uint8_t outline = 96;

// The font: 3 x 5 dots a character, row 0 first, '#' for a dot; drawn with
// each dot 2 x 2 pixels and 2 pixels between characters.
constexpr std::int32_t dot = 2;
constexpr std::int32_t advance = 4 * dot;

struct glyph {
  char c;
  std::string_view dots;
};

constexpr std::array<glyph, 41> font{{
    {'0', "####.##.##.####"}, {'1', ".#.##..#..#.###"}, {'2', "###..#####..###"}, {'3', "###..####..####"},
    {'4', "#.##.####..#..#"}, {'5', "####..###..####"}, {'6', "####..####.####"}, {'7', "###..#..#..#..#"},
    {'8', "####.#####.####"}, {'9', "####.####..####"}, {'A', ".#.#.#####.##.#"}, {'B', "##.#.###.#.###."},
    {'C', "####..#..#..###"}, {'D', "##.#.##.##.###."}, {'E', "####..##.#..###"}, {'F', "####..##.#..#.."},
    {'G', "####..#.##.####"}, {'H', "#.##.#####.##.#"}, {'I', "###.#..#..#.###"}, {'J', "..#..#..##.####"},
    {'K', "#.##.###.#.##.#"}, {'L', "#..#..#..#..###"}, {'M', "#.########.##.#"}, {'N', "##.#.##.##.##.#"},
    {'O', ".#.#.##.##.#.#."}, {'P', "####.#####..#.."}, {'Q', "####.##.####..#"}, {'R', "##.#.###.#.##.#"},
    {'S', ".###...#...###."}, {'T', "###.#..#..#..#."}, {'U', "#.##.##.##.####"}, {'V', "#.##.##.##.#.#."},
    {'W', "#.##.########.#"}, {'X', "#.##.#.#.#.##.#"}, {'Y', "#.##.#.#..#..#."}, {'Z', "###..#.#.#..###"},
    {'-', "......###......"}, {':', "....#.....#...."}, {',', "..........#.#.."}, {'.', ".............#."},
    {' ', "..............."},
}};
static_assert(std::all_of(font.begin(), font.end(), [](const glyph& g) { return g.dots.size() == 15; }));

std::int32_t text_width(std::string_view text) {
  return text.empty() ? 0 : static_cast<std::int32_t>(text.size()) * advance - dot * 2;
}

std::int32_t ceil_div(std::int64_t a, std::int64_t b) { return static_cast<std::int32_t>((a + b - 1) / b); }

// The slot of the k-th of `kept` views spread evenly over `found`:
// round(k * (found - 1) / (kept - 1)).
std::int64_t even_slot(std::int64_t k, std::int64_t found, std::int64_t kept) {
  return (2 * k * (found - 1) + (kept - 1)) / (2 * (kept - 1));
}

struct canvas {
  std::int32_t width;
  std::int32_t height;
  std::vector<std::uint8_t>& pixels;

  void fill(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint8_t value) {
    for (std::int32_t r = y; r < y + h; ++r)
      std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(r) * width + x, w, value);
  }

  void text(std::int32_t x, std::int32_t y, std::string_view words) {
    for (const char c : words) {
      const auto found = std::find_if(font.begin(), font.end(), [c](const glyph& g) { return g.c == c; });
      if (found != font.end())
        for (std::int32_t r = 0; r < 5; ++r)
          for (std::int32_t col = 0; col < 3; ++col)
            if (found->dots[static_cast<std::size_t>(r * 3 + col)] == '#')
              fill(x + col * dot, y + r * dot, dot, dot, white);
      x += advance;
    }
  }
};

// The grey of a value through the window [low, high].
std::uint8_t grey_of(std::uint32_t v, std::uint32_t low, std::uint64_t span) {
  if (v <= low) return 0;
  const std::uint64_t above = v - low;
  if (above >= span) return white;
  return static_cast<std::uint8_t>((above * white + span / 2) / span);
}

}  // namespace

series_picture start_picture(std::int32_t found) { return {.found = std::max(found, 0)}; }

void add_view(series_picture& p, std::int32_t index, const std::uint32_t* image, std::int32_t ndets,
              std::int32_t nslices, bool marked) {
  if (p.seen >= p.found || ndets < 1 || nslices < 1) return;
  if (p.seen == 0) {
    p.ndets = ndets;
    p.nslices = nslices;
    p.shrink = ceil_div(std::max(ndets, nslices), tile_box);
    p.tile_width = ceil_div(ndets, p.shrink);
    p.tile_height = ceil_div(nslices, p.shrink);
    p.line_shrink = ceil_div(ndets, widest_line);
    p.line_width = ceil_div(ndets, p.line_shrink);
  }
  const std::int32_t slot = p.seen;
  const bool same = ndets == p.ndets && nslices == p.nslices;
  const bool tile =
      same && (p.found <= picture_most_tiles || slot == even_slot(p.next_tile, p.found, picture_most_tiles));
  const bool line =
      same && (p.found <= picture_most_lines || slot == even_slot(p.next_line, p.found, picture_most_lines));

  // Everything is made before the picture changes, so that a refusal of
  // memory leaves it as it was.
  picture_tile made{.slot = slot, .index = index, .marked = marked, .pixels = {}};
  if (tile) {
    const auto columns = static_cast<std::size_t>(p.tile_width);
    made.pixels.assign(columns * static_cast<std::size_t>(p.tile_height), 0);
    std::vector<std::uint64_t> sums(columns);
    for (std::int32_t ty = 0; ty < p.tile_height; ++ty) {
      std::fill(sums.begin(), sums.end(), 0);
      const std::int32_t top = ty * p.shrink;
      const std::int32_t bottom = std::min(top + p.shrink, nslices);
      for (std::int32_t r = top; r < bottom; ++r) {
        const std::uint32_t* row = image + static_cast<std::ptrdiff_t>(r) * ndets;
        for (std::int32_t tx = 0; tx < p.tile_width; ++tx) {
          const std::int32_t right = std::min((tx + 1) * p.shrink, ndets);
          std::uint64_t sum = 0;
          for (std::int32_t c = tx * p.shrink; c < right; ++c) sum += row[c];
          sums[static_cast<std::size_t>(tx)] += sum;
        }
      }
      for (std::int32_t tx = 0; tx < p.tile_width; ++tx) {
        const std::uint64_t count =
            static_cast<std::uint64_t>(bottom - top) *
            static_cast<std::uint64_t>(std::min((tx + 1) * p.shrink, ndets) - tx * p.shrink);
        made.pixels[static_cast<std::size_t>(ty) * columns + static_cast<std::size_t>(tx)] =
            static_cast<std::uint32_t>((sums[static_cast<std::size_t>(tx)] + count / 2) / count);
      }
    }
    p.tiles.reserve(picture_most_tiles);
  }
  if (line) {
    p.lines.reserve(static_cast<std::size_t>(std::min(p.found, picture_most_lines)) *
                    static_cast<std::size_t>(p.line_width));
    p.line_marks.reserve(static_cast<std::size_t>(std::min(p.found, picture_most_lines)));
  }

  ++p.seen;
  if (tile) {
    p.tiles.push_back(std::move(made));
    ++p.next_tile;
  }
  if (line) {
    const std::uint32_t* row = image + static_cast<std::ptrdiff_t>(nslices / 2) * ndets;
    for (std::int32_t x = 0; x < p.line_width; ++x) {
      const std::int32_t right = std::min((x + 1) * p.line_shrink, ndets);
      std::uint64_t sum = 0;
      for (std::int32_t c = x * p.line_shrink; c < right; ++c) sum += row[c];
      const auto count = static_cast<std::uint64_t>(right - x * p.line_shrink);
      p.lines.push_back(static_cast<std::uint32_t>((sum + count / 2) / count));
    }
    p.line_marks.push_back(marked ? 1 : 0);
    ++p.next_line;
  } else if (marked && !p.line_marks.empty()) {
    // A view skipped past the limit is told on the line before it.
    p.line_marks.back() = 1;
  }
}

grey_picture draw_picture(const series_picture& p) {
  grey_picture g;
  const auto n = static_cast<std::int32_t>(p.tiles.size());
  const auto lines = static_cast<std::int32_t>(p.line_marks.size());
  const std::int32_t magnify = n == 0 ? 1 : std::max(1, least_tile / std::max(p.tile_width, p.tile_height));
  const std::int32_t tile_w = p.tile_width * magnify;
  const std::int32_t tile_h = p.tile_height * magnify;
  const std::int32_t widen = lines == 0 ? 1 : std::max(1, least_line / p.line_width);

  const std::int32_t columns = std::min(n, sheet_columns);
  const std::int32_t rows = (n + sheet_columns - 1) / sheet_columns;
  const std::int32_t cell_w = std::max(tile_w, label_room) + 2 * frame;
  const std::int32_t cell_h = tile_h + 2 * frame + label_gap + text_height;
  const std::int32_t sheet_w = n == 0 ? 0 : columns * cell_w + (columns - 1) * cell_gap;
  const std::int32_t sheet_h = n == 0 ? 0 : rows * cell_h + (rows - 1) * cell_gap;
  const std::int32_t strip_x = border + (n == 0 ? 0 : sheet_w + sheet_gap);
  const std::int32_t line_x = strip_x + strip + strip_gap;
  const std::int32_t body_right = lines == 0 ? border + sheet_w : line_x + p.line_width * widen;
  const std::int32_t body_h = std::max(sheet_h, lines);

  std::vector<std::string> captions;
  char text[160];
  if (p.seen == 0) {
    captions.emplace_back("NO VIEWS");
  } else if (lines == p.seen) {
    std::snprintf(text, sizeof text, "SINOGRAM: ROW %d, %d VIEWS", p.nslices / 2, lines);
    captions.emplace_back(text);
  } else {
    std::snprintf(text, sizeof text, "SINOGRAM: ROW %d, %d OF %d VIEWS TAKEN EVENLY", p.nslices / 2, lines,
                  p.seen);
    captions.emplace_back(text);
  }
  if (std::find(p.line_marks.begin(), p.line_marks.end(), 1) != p.line_marks.end())
    captions.emplace_back("WHITE MARKS: BYTES AFTER STREAM OR LOOKS UNWRITTEN");
  std::int32_t caption_w = 0;
  for (const std::string& c : captions) caption_w = std::max(caption_w, text_width(c));
  const std::int32_t caption_y = border + body_h + (body_h == 0 ? 0 : caption_gap);

  g.width = std::max(body_right, border + caption_w) + border;
  g.height = caption_y + static_cast<std::int32_t>(captions.size()) * caption_pitch -
             (caption_pitch - text_height) + border;
  g.pixels.assign(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height), 0);
  canvas c{g.width, g.height, g.pixels};

  // One window for everything drawn from the views.
  std::vector<std::uint32_t> values(p.lines);
  for (const picture_tile& t : p.tiles) values.insert(values.end(), t.pixels.begin(), t.pixels.end());
  if (!values.empty()) {
    const std::size_t last = values.size() - 1;
    const std::size_t low_at = last * 5 / 1000;
    const std::size_t high_at = (last * 995 + 999) / 1000;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(low_at), values.end());
    g.low = values[low_at];
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(high_at), values.end());
    g.high = values[high_at];
  }
  const std::uint64_t span = std::max<std::uint64_t>(1, std::uint64_t{g.high} - g.low);
  std::snprintf(text, sizeof text,
                "grey window %u to %u: the 0.5 and 99.5 percentiles of the pixels drawn, as black and white",
                static_cast<unsigned>(g.low), static_cast<unsigned>(g.high));
  g.comment = text;

  for (std::int32_t i = 0; i < n; ++i) {
    const picture_tile& t = p.tiles[static_cast<std::size_t>(i)];
    const std::int32_t x = border + (i % sheet_columns) * (cell_w + cell_gap) + frame;
    const std::int32_t y = border + (i / sheet_columns) * (cell_h + cell_gap) + frame;
    c.fill(x - frame, y - frame, tile_w + 2 * frame, tile_h + 2 * frame, t.marked ? white : outline);
    for (std::int32_t r = 0; r < tile_h; ++r)
      for (std::int32_t col = 0; col < tile_w; ++col)
        g.pixels[static_cast<std::size_t>(y + r) * static_cast<std::size_t>(g.width) +
                 static_cast<std::size_t>(x + col)] =
            grey_of(t.pixels[static_cast<std::size_t>(r / magnify) * static_cast<std::size_t>(p.tile_width) +
                             static_cast<std::size_t>(col / magnify)],
                    g.low, span);
    c.text(x, y + tile_h + frame + label_gap, std::to_string(t.index));
  }
  for (std::int32_t k = 0; k < lines; ++k) {
    const std::int32_t y = border + k;
    if (p.line_marks[static_cast<std::size_t>(k)] != 0) c.fill(strip_x, y, strip, 1, white);
    for (std::int32_t x = 0; x < p.line_width * widen; ++x)
      g.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) +
               static_cast<std::size_t>(line_x + x)] =
          grey_of(p.lines[static_cast<std::size_t>(k) * static_cast<std::size_t>(p.line_width) +
                          static_cast<std::size_t>(x / widen)],
                  g.low, span);
  }
  for (std::size_t k = 0; k < captions.size(); ++k)
    c.text(border, caption_y + static_cast<std::int32_t>(k) * caption_pitch, captions[k]);
  return g;
}
