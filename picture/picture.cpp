#include "picture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <tuple>
#include <utility>

namespace {

// The layout of picture.h, in pixels.
constexpr std::int32_t border = 8;
constexpr std::int32_t frame = 2;
constexpr std::int32_t cell_gap = 8;
constexpr std::int32_t label_gap = 4;
constexpr std::int32_t text_height = 10;
constexpr std::int32_t label_room = 88;  // an index of 11 characters, "-2147483648"
constexpr std::int32_t sheet_gap = 16;
constexpr std::int32_t strip = 6;      // a column of marks, as wide as a character
constexpr std::int32_t strip_gap = 2;  // between the columns, and before the lines
constexpr std::int32_t marks_gap = 4;  // above the columns' letters
// The rows a mark is drawn at least, from its line down within the sinogram,
// so that a mark on a line of one row still shows.
constexpr std::int32_t least_mark = 5;
constexpr std::int32_t caption_gap = 8;
constexpr std::int32_t caption_pitch = 14;
constexpr std::int32_t sheet_columns = 4;
constexpr std::int32_t tile_box = 128;
constexpr std::int32_t least_tile = 64;
constexpr std::int32_t widest_line = 1024;
constexpr std::int32_t least_line = 128;
constexpr std::int32_t least_sinogram = 256;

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

// Every printable ASCII character, so that a prefix in ASCII is drawn as it
// is written.
constexpr std::array<glyph, 95> font{{
    {'0', "####.##.##.####"},  {'1', ".#.##..#..#.###"}, {'2', "###..#####..###"}, {'3', "###..####..####"},
    {'4', "#.##.####..#..#"},  {'5', "####..###..####"}, {'6', "####..####.####"}, {'7', "###..#..#..#..#"},
    {'8', "####.#####.####"},  {'9', "####.####..####"}, {'A', ".#.#.#####.##.#"}, {'B', "##.#.###.#.###."},
    {'C', "####..#..#..###"},  {'D', "##.#.##.##.###."}, {'E', "####..##.#..###"}, {'F', "####..##.#..#.."},
    {'G', "####..#.##.####"},  {'H', "#.##.#####.##.#"}, {'I', "###.#..#..#.###"}, {'J', "..#..#..##.####"},
    {'K', "#.##.###.#.##.#"},  {'L', "#..#..#..#..###"}, {'M', "#.########.##.#"}, {'N', "##.#.##.##.##.#"},
    {'O', ".#.#.##.##.#.#."},  {'P', "####.#####..#.."}, {'Q', "####.##.####..#"}, {'R', "##.#.###.#.##.#"},
    {'S', ".###...#...###."},  {'T', "###.#..#..#..#."}, {'U', "#.##.##.##.####"}, {'V', "#.##.##.##.#.#."},
    {'W', "#.##.########.#"},  {'X', "#.##.#.#.#.##.#"}, {'Y', "#.##.#.#..#..#."}, {'Z', "###..#.#.#..###"},
    {'-', "......###......"},  {':', "....#.....#...."}, {',', "..........#.#.."}, {'.', ".............#."},
    {' ', "..............."},  {'a', "...##..###.####"}, {'b', "#..#..##.#.###."}, {'c', ".......###...##"},
    {'d', "..#..#.###.#.##"},  {'e', "....######...##"}, {'f', ".###..####..#.."}, {'g', "....###.#.####."},
    {'h', "#..#..##.#.##.#"},  {'i', ".#.....#..#..#."}, {'j', "..#.....##.#.#."}, {'k', "#..#.###.##.#.#"},
    {'l', "#..#..#..#...##"},  {'m', "......#######.#"}, {'n', "......##.#.##.#"}, {'o', ".......#.#.#.#."},
    {'p', "...##.#.###.#.."},  {'q', "....###.#.##..#"}, {'r', "......#.###.#.."}, {'s', "....##.#...###."},
    {'t', ".#.###.#..#...#"},  {'u', "......#.##.#.##"}, {'v', "......#.##.#.#."}, {'w', "......#.#######"},
    {'x', "......#.#.#.#.#"},  {'y', "...#.##.#.#.#.."}, {'z', "......##..#..##"}, {'/', "..#..#.#.#..#.."},
    {'\\', "#..#...#...#..#"}, {'_', "............###"}, {'(', ".#.#..#..#...#."}, {')', ".#...#..#..#.#."},
    {'+', "....#.###.#...."},  {'=', "...###...###..."}, {'~', ".......####...."}, {'\'', ".#..#.........."},
    {'#', "#.#####.#####.#"},  {'%', "#.#..#.#.#..#.#"}, {'@', ".#.#.#####...##"}, {'&', ".#.#.#.#.#.#.##"},
    {'!', ".#..#..#.....#."},  {'?', "##...#.#.....#."}, {';', "....#.....#.#.."}, {'[', "##.#..#..#..##."},
    {']', ".##..#..#..#.##"},  {'$', ".####..#..####."}, {'^', ".#.#.#........."}, {'`', "#...#.........."},
    {'{', ".##.#.#...#..##"},  {'}', "##..#...#.#.##."}, {'|', ".#..#..#..#..#."}, {'"', "#.##.#........."},
    {'<', "..#.#.#...#...#"},  {'>', "#...#...#.#.#.."}, {'*', "...#.#.#.#.#..."},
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

// The means of row[0 .. ndets) taken `shrink` at a time, rounded, into
// means[0 .. ceil(ndets / shrink)).
void block_means(const std::uint32_t* row, std::int32_t ndets, std::int32_t shrink, std::uint32_t* means) {
  if (shrink == 1) {
    std::copy(row, row + ndets, means);
    return;
  }
  // A multiplication a mean, where a 64-bit division would be most of the
  // sheet's cost.
  const double whole = 1.0 / shrink;
  for (std::int32_t left = 0; left < ndets; left += shrink) {
    const std::int32_t right = std::min(left + shrink, ndets);
    std::uint64_t sum = 0;
    for (std::int32_t c = left; c < right; ++c) sum += row[c];
    const double share = right - left == shrink ? whole : 1.0 / (right - left);
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): never negative; a half may go either way
    *means++ = static_cast<std::uint32_t>(static_cast<double>(sum) * share + 0.5);
  }
}

// The values of ranks `low` and `high` (0 the least) among those `each`
// gives, exactly, by two passes of a 16-bit histogram: the high halves, then
// the low halves of the values in the two high halves found.
template <class Each>
std::pair<std::uint32_t, std::uint32_t> ranked(std::uint64_t low, std::uint64_t high, const Each& each) {
  std::vector<std::uint32_t> counts(65536);
  each([&](std::uint32_t v) { ++counts[v >> 16]; });
  const auto bin_of = [&](std::uint64_t& rank) {
    std::uint32_t bin = 0;
    for (; rank >= counts[bin]; ++bin) rank -= counts[bin];
    return bin;
  };
  const std::uint32_t low_bin = bin_of(low);
  const std::uint32_t high_bin = bin_of(high);
  std::vector<std::uint32_t> low_counts(65536);
  std::vector<std::uint32_t> high_counts(65536);
  each([&](std::uint32_t v) {
    if (v >> 16 == low_bin) ++low_counts[v & 0xFFFF];
    if (v >> 16 == high_bin) ++high_counts[v & 0xFFFF];
  });
  counts.swap(low_counts);
  const std::uint32_t low_value = low_bin << 16 | bin_of(low);
  counts.swap(high_counts);
  return {low_value, high_bin << 16 | bin_of(high)};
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
            if (found->dots[static_cast<std::size_t>(r) * 3 + static_cast<std::size_t>(col)] == '#')
              fill(x + col * dot, y + r * dot, dot, dot, white);
      x += advance;
    }
  }
};

// The window [low, low + span] as black to white: a multiplication a pixel,
// where a division would cost a run a tenth of the picture's time.
struct grey_window {
  std::uint32_t low;
  std::uint64_t span;
  double scale;

  std::uint8_t operator()(std::uint32_t v) const {
    if (v <= low) return 0;
    const std::uint64_t above = v - low;
    if (above >= span) return white;
    // NOLINTNEXTLINE(bugprone-incorrect-roundings): never negative; a half may go either way
    return static_cast<std::uint8_t>(static_cast<double>(above) * scale + 0.5);
  }
};

}  // namespace

series_picture start_picture(std::int32_t found) { return {.found = std::max(found, 0)}; }

namespace {

void add_view_or_throw(series_picture& p, std::int32_t index, const std::uint32_t* image, std::int32_t ndets,
                       std::int32_t nslices, picture_marks marks) {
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
  picture_tile made{.slot = slot, .index = index, .marks = marks, .pixels = {}};
  if (tile) {
    const auto columns = static_cast<std::size_t>(p.tile_width);
    made.pixels.assign(columns * static_cast<std::size_t>(p.tile_height), 0);
    // The block's middle row alone: a tile is made of a sixteenth of the
    // view's pixels at 1024 x 768, so that the sheet costs a run next to
    // nothing, and each tile pixel still averages the noise of f pixels.
    for (std::int32_t ty = 0; ty < p.tile_height; ++ty) {
      const std::int32_t top = ty * p.shrink;
      const std::int32_t middle = (top + std::min(top + p.shrink, nslices) - 1) / 2;
      block_means(image + static_cast<std::ptrdiff_t>(middle) * ndets, ndets, p.shrink,
                  made.pixels.data() + static_cast<std::ptrdiff_t>(ty) * p.tile_width);
    }
    p.tiles.reserve(picture_most_tiles);
  }
  if (line) {
    p.lines.reserve(static_cast<std::size_t>(std::min(p.found, picture_most_lines)) *
                    static_cast<std::size_t>(p.line_width));
    p.line_marks.reserve(static_cast<std::size_t>(std::min(p.found, picture_most_lines)));
  }
  if (!tile && marks != 0 && p.untiled.size() < untiled_named) p.untiled.reserve(untiled_named);

  ++p.seen;
  if (tile) {
    p.tiles.push_back(std::move(made));
    ++p.next_tile;
  }
  if (line) {
    p.lines.resize(p.lines.size() + static_cast<std::size_t>(p.line_width));
    block_means(image + static_cast<std::ptrdiff_t>(nslices / 2) * ndets, ndets, p.line_shrink,
                p.lines.data() + p.lines.size() - p.line_width);
    p.line_marks.push_back(marks);
    ++p.next_line;
  } else if (!p.line_marks.empty()) {
    // A view skipped past the limit is told on the line before it.
    p.line_marks.back() |= static_cast<std::uint8_t>(marks << line_skipped_shift);
  }
  if (!tile && marks != 0) {
    if (p.untiled.size() < untiled_named) {
      p.untiled.push_back({.index = index, .marks = marks});
    } else {
      ++p.untiled_more;
      p.untiled_last = index;
    }
  }
}

}  // namespace

picture_status add_view(series_picture& p, std::int32_t index, const std::uint32_t* image, std::int32_t ndets,
                        std::int32_t nslices, picture_marks marks) {
  try {
    add_view_or_throw(p, index, image, ndets, nslices, marks);
  } catch (const std::bad_alloc&) {
    return {.stage = picture_stage::memory};
  }
  return {};
}

namespace {

// The letters of the kinds of mark, in the order of their bits and columns.
constexpr std::string_view mark_letters = "BUGR";
constexpr std::array<std::string_view, mark_kinds> mark_words = {"BYTES AFTER STREAM", "LOOKS UNWRITTEN",
                                                                 "GAP BEFORE", "REPEATED"};
constexpr picture_marks own_marks = (1 << mark_kinds) - 1;

// The letters of a view's marks: "BG".
std::string letters_of(picture_marks marks) {
  std::string letters;
  for (std::int32_t k = 0; k < mark_kinds; ++k)
    if ((marks & (1 << k)) != 0) letters += mark_letters[static_cast<std::size_t>(k)];
  return letters;
}

// What is written under a tile, and in the list of views without one: the
// index, and the letters of its marks after a space.
std::string label_of(std::int32_t index, picture_marks marks) {
  return marks == 0 ? std::to_string(index) : std::to_string(index) + " " + letters_of(marks);
}

// Whether the font draws every character of `text` as it is.
bool drawable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

std::string counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// How the tiles are spread, at a step of round((found - 1) / 15) views:
// "EVERY SECOND" for 2; at a step below 2, "SPREAD EVENLY".
std::string every(std::int64_t step) {
  constexpr std::array<const char*, 11> ordinals = {"",      "",        "SECOND", "THIRD", "FOURTH", "FIFTH",
                                                    "SIXTH", "SEVENTH", "EIGHTH", "NINTH", "TENTH"};
  if (step < 2) return "SPREAD EVENLY";
  if (step < static_cast<std::int64_t>(ordinals.size()))
    return std::string("EVERY ") + ordinals[static_cast<std::size_t>(step)];
  const std::int64_t last = step % 100 / 10 == 1 ? 0 : step % 10;
  return "EVERY " + std::to_string(step) + (last == 1 ? "ST" : last == 2 ? "ND" : last == 3 ? "RD" : "TH");
}

// The longest name the caption draws in full; of a longer one its end.
constexpr std::size_t longest_shown = 96;

std::string shown_name(const std::string& name) {
  return name.size() <= longest_shown ? name : "..." + name.substr(name.size() - (longest_shown - 3));
}

// The caption's lines, top first: the series, its dimensions, what the run
// converted, bridged and repeated, where it stopped, how the tiles are
// spread, the sinogram, the marked views without a tile and the marks' legend.
std::vector<std::string> caption_of(const series_picture& p, const picture_facts& f, picture_marks used) {
  std::vector<std::string> lines;
  char text[256];
  if (!f.prefix.empty())
    lines.push_back(drawable(f.prefix) ? "SERIES " + shown_name(f.prefix)
                                       : "SERIES: ITS NAME IN THE TEXT CHUNK");
  if (f.ndets > 0 && f.nslices > 0) {
    std::snprintf(text, sizeof text, "VIEWS OF %d X %d PIXELS%s", f.ndets, f.nslices,
                  f.fitted ? ", FOUND BY -fit" : "");
    lines.emplace_back(text);
  }
  lines.push_back("CONVERTED " + counted(f.converted, "VIEW", "VIEWS") +
                  (f.asked > 0 ? " OF " + std::to_string(f.asked) + " ASKED FOR" : ""));
  lines.push_back((f.gaps == 0 ? std::string("NO GAP")
                               : counted(f.gaps, "GAP", "GAPS") + ", " +
                                     counted(f.missing, "INDEX MISSING", "INDICES MISSING")) +
                  ", " +
                  (f.repeated == 0 ? std::string("NO REPEATED VIEW")
                                   : counted(f.repeated, "REPEATED VIEW", "REPEATED VIEWS")));
  if (f.stop_reason.empty()) {
    lines.emplace_back("THE RUN WENT TO ITS END");
  } else {
    std::string reason = f.stop_reason;
    std::transform(reason.begin(), reason.end(), reason.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    const std::string name = f.stopped_at.substr(f.stopped_at.find_last_of("/\\") + 1);
    lines.push_back(f.stopped_at.empty() ? "STOPPED: " + reason
                    : drawable(name)     ? "STOPPED AT " + shown_name(name) + ": " + reason
                                         : "STOPPED: " + reason + ", AT A FILE NAMED IN THE TEXT CHUNK");
  }
  const auto n = static_cast<std::int64_t>(p.tiles.size());
  const auto drawn = static_cast<std::int64_t>(p.line_marks.size());
  if (p.seen == 0) {
    lines.emplace_back("NO VIEWS");
  } else {
    // The step between the slots of the tiles, round((found - 1) / 15);
    // a run that stopped early has the tiles of the views it reached.
    const std::int64_t step = (2 * (std::int64_t{p.found} - 1) + 15) / 30;
    lines.push_back(n == p.found
                        ? "TILES: ALL " + counted(n, "VIEW", "VIEWS")
                        : "TILES: " + std::to_string(n) + " OF " + counted(p.found, "VIEW", "VIEWS") + ", " +
                              (p.found <= picture_most_tiles ? "EVERY VIEW" : every(step)));
    if (drawn == p.seen)
      std::snprintf(text, sizeof text, "SINOGRAM: ROW %d, %lld VIEWS", p.nslices / 2,
                    static_cast<long long>(drawn));
    else
      std::snprintf(text, sizeof text, "SINOGRAM: ROW %d, %lld OF %d VIEWS TAKEN EVENLY", p.nslices / 2,
                    static_cast<long long>(drawn), p.seen);
    lines.emplace_back(text);
  }
  if (!p.untiled.empty()) {
    std::string listed = "MARKED, NO TILE:";
    for (const untiled_view& v : p.untiled)
      listed += (&v == &p.untiled.front() ? " " : ", ") + label_of(v.index, v.marks);
    if (p.untiled_more > 0)
      listed += ", AND " + std::to_string(p.untiled_more) + " MORE TO " + std::to_string(p.untiled_last);
    lines.push_back(listed);
  }
  if (used != 0) {
    std::string legend = "MARKS:";
    for (std::int32_t k = 0; k < mark_kinds; ++k)
      if ((used & (1 << k)) != 0)
        legend += std::string(legend.size() > 6 ? ", " : " ") + mark_letters[static_cast<std::size_t>(k)] +
                  " " + std::string(mark_words[static_cast<std::size_t>(k)]);
    lines.push_back(legend);
  }
  return lines;
}

}  // namespace

grey_picture draw_picture(const series_picture& p, const picture_facts& facts) {
  grey_picture g;
  const auto n = static_cast<std::int32_t>(p.tiles.size());
  const auto lines = static_cast<std::int32_t>(p.line_marks.size());
  const std::int32_t magnify = n == 0 ? 1 : std::max(1, least_tile / std::max(p.tile_width, p.tile_height));
  const std::int32_t tile_w = p.tile_width * magnify;
  const std::int32_t tile_h = p.tile_height * magnify;
  const std::int32_t widen = lines == 0 ? 1 : std::max(1, least_line / p.line_width);
  // A short series' lines repeated, so that its sinogram is no strip.
  const std::int32_t repeat = p.found == 0 ? 1 : ceil_div(least_sinogram, p.found);

  // The kinds of mark drawn anywhere, on the lines, the tiles and the list.
  picture_marks on_lines = 0;
  for (const std::uint8_t m : p.line_marks)
    on_lines |= static_cast<picture_marks>((m | m >> line_skipped_shift) & own_marks);
  picture_marks used = on_lines;
  for (const picture_tile& t : p.tiles) used |= t.marks;
  for (const untiled_view& v : p.untiled) used |= v.marks;

  std::int32_t label_w = label_room;
  for (const picture_tile& t : p.tiles) label_w = std::max(label_w, text_width(label_of(t.index, t.marks)));
  const std::int32_t columns = std::min(n, sheet_columns);
  const std::int32_t rows = (n + sheet_columns - 1) / sheet_columns;
  const std::int32_t cell_w = std::max(tile_w, label_w) + 2 * frame;
  const std::int32_t cell_h = tile_h + 2 * frame + label_gap + text_height;
  const std::int32_t sheet_w = n == 0 ? 0 : columns * cell_w + (columns - 1) * cell_gap;
  const std::int32_t sheet_h = n == 0 ? 0 : rows * cell_h + (rows - 1) * cell_gap;
  const std::int32_t strip_x = border + (n == 0 ? 0 : sheet_w + sheet_gap);
  const std::int32_t line_x = strip_x + mark_kinds * (strip + strip_gap);
  const std::int32_t body_right = lines == 0 ? border + sheet_w : line_x + p.line_width * widen;
  const std::int32_t sinogram_h = lines * repeat + (on_lines == 0 ? 0 : marks_gap + text_height);
  const std::int32_t body_h = std::max(sheet_h, sinogram_h);

  g.caption = caption_of(p, facts, used);
  std::int32_t caption_w = 0;
  for (const std::string& c : g.caption) caption_w = std::max(caption_w, text_width(c));
  const std::int32_t caption_y = border + body_h + (body_h == 0 ? 0 : caption_gap);

  g.width = std::max(body_right, border + caption_w) + border;
  g.height = caption_y + static_cast<std::int32_t>(g.caption.size()) * caption_pitch -
             (caption_pitch - text_height) + border;
  g.pixels.assign(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height), 0);
  canvas c{g.width, g.height, g.pixels};

  // One window for everything drawn from the views, taken from the views
  // nothing was told of, so that a damaged view's values (a wrapped
  // difference near 2^32, a run of zeros) cannot push the good ones to black
  // or white; from every view where each was told of.
  const auto sound_line = [&](std::size_t k) { return (p.line_marks[k] & own_marks) == 0; };
  std::uint64_t sound = 0;
  for (std::size_t k = 0; k < p.line_marks.size(); ++k)
    sound += sound_line(k) ? static_cast<std::uint64_t>(p.line_width) : 0;
  for (const picture_tile& t : p.tiles) sound += t.marks != 0 ? 0 : t.pixels.size();
  const bool all_told = sound == 0;
  std::uint64_t drawn = sound;
  if (all_told) {
    drawn = p.lines.size();
    for (const picture_tile& t : p.tiles) drawn += t.pixels.size();
  }
  if (drawn > 0) {
    const std::uint64_t last = drawn - 1;
    std::tie(g.low, g.high) = ranked(last * 5 / 1000, (last * 995 + 999) / 1000, [&](const auto& take) {
      for (std::size_t k = 0; k < p.line_marks.size(); ++k)
        if (all_told || sound_line(k))
          for (std::int32_t x = 0; x < p.line_width; ++x)
            take(p.lines[k * static_cast<std::size_t>(p.line_width) + static_cast<std::size_t>(x)]);
      for (const picture_tile& t : p.tiles)
        if (all_told || t.marks == 0)
          for (const std::uint32_t v : t.pixels) take(v);
    });
  }
  const std::uint64_t span = std::max<std::uint64_t>(1, std::uint64_t{g.high} - g.low);
  const grey_window grey{g.low, span, white / static_cast<double>(span)};
  char text[160];
  std::snprintf(
      text, sizeof text,
      "grey window %u to %u: the 0.5 and 99.5 percentiles of the pixels drawn%s, as black and white",
      static_cast<unsigned>(g.low), static_cast<unsigned>(g.high),
      all_told ? "" : " from the views nothing was told of");
  // The names in full, as the caption may draw only their ends.
  g.comment = text;
  if (!facts.prefix.empty()) g.comment += "\nseries " + facts.prefix;
  if (!facts.stop_reason.empty())
    g.comment += "\nstopped" + (facts.stopped_at.empty() ? std::string() : " at " + facts.stopped_at) + ": " +
                 facts.stop_reason;

  // The column each drawn column takes its value from, found once rather
  // than by a division a pixel.
  std::vector<std::int32_t> tile_columns(static_cast<std::size_t>(tile_w));
  for (std::int32_t col = 0; col < tile_w; ++col) tile_columns[static_cast<std::size_t>(col)] = col / magnify;
  std::vector<std::int32_t> line_columns(static_cast<std::size_t>(lines == 0 ? 0 : p.line_width * widen));
  for (std::size_t x = 0; x < line_columns.size(); ++x)
    line_columns[x] = static_cast<std::int32_t>(x) / widen;
  for (std::int32_t i = 0; i < n; ++i) {
    const picture_tile& t = p.tiles[static_cast<std::size_t>(i)];
    const std::int32_t x = border + (i % sheet_columns) * (cell_w + cell_gap) + frame;
    const std::int32_t y = border + (i / sheet_columns) * (cell_h + cell_gap) + frame;
    c.fill(x - frame, y - frame, tile_w + 2 * frame, tile_h + 2 * frame, t.marks != 0 ? white : outline);
    for (std::int32_t r = 0; r < tile_h; ++r) {
      const std::uint32_t* from = t.pixels.data() + static_cast<std::ptrdiff_t>(r / magnify) * p.tile_width;
      std::uint8_t* to = g.pixels.data() + static_cast<std::ptrdiff_t>(y + r) * g.width + x;
      for (std::int32_t col = 0; col < tile_w; ++col)
        to[col] = grey(from[tile_columns[static_cast<std::size_t>(col)]]);
    }
    c.text(x, y + tile_h + frame + label_gap, label_of(t.index, t.marks));
  }
  for (std::int32_t k = 0; k < lines; ++k) {
    const std::int32_t y = border + k * repeat;
    const std::uint8_t m = p.line_marks[static_cast<std::size_t>(k)];
    const std::int32_t mark_h = std::min(std::max(repeat, least_mark), border + lines * repeat - y);
    for (std::int32_t kind = 0; kind < mark_kinds; ++kind)
      if (((m | m >> line_skipped_shift) & (1 << kind)) != 0)
        c.fill(strip_x + kind * (strip + strip_gap), y, strip, mark_h, white);
    const std::uint32_t* from = p.lines.data() + static_cast<std::ptrdiff_t>(k) * p.line_width;
    std::uint8_t* to = g.pixels.data() + static_cast<std::ptrdiff_t>(y) * g.width + line_x;
    for (std::size_t x = 0; x < line_columns.size(); ++x) to[x] = grey(from[line_columns[x]]);
    for (std::int32_t r = 1; r < repeat; ++r)
      std::copy_n(to, line_columns.size(), to + static_cast<std::ptrdiff_t>(r) * g.width);
  }
  if (on_lines != 0) c.text(strip_x, border + lines * repeat + marks_gap, mark_letters);
  for (std::size_t k = 0; k < g.caption.size(); ++k)
    c.text(border, caption_y + static_cast<std::int32_t>(k) * caption_pitch, g.caption[k]);
  return g;
}
