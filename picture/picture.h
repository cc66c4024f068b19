// A series at a glance: one 8-bit grey picture of the views a run converted,
// drawn one view at a time, and its PNG file.
//
// The file is encoded into memory by the system's encoder where it has one
// (the imaging component on Windows) and by libspng elsewhere, one
// implementation a platform chosen by the build; its text chunk is added by
// this layer alike on every platform, and the file written through the file
// layer's temporaries as any output is (files.h).
//
// The picture holds, on a black ground with a border of 8 pixels:
//
//   - a contact sheet of up to 16 views, spread evenly over the series, in
//     rows of 4: each view scaled down to a tile no larger than 128 pixels a
//     side (each tile pixel the mean of the f pixels of the middle row of its
//     f x f block, f the least whole factor that makes it fit, so that a
//     tile reads a sixteenth of a 1024 x 768 view), or, for images of under
//     64 pixels a side, magnified by the
//     largest whole factor that keeps them within 64; its index written
//     under it in a built-in font of 3 x 5 dots drawn 2 pixels a dot;
//   - to its right, the sinogram of the middle row (row nslices / 2): one
//     line per view, in order, row 0 first, never two views merged into a
//     line, each drawn ceil(256 / found) times over so that a short series'
//     is no strip. Up to 1024 lines; of a longer series 1024 views taken
//     evenly, which the caption says. A row wider than 1024 pixels is averaged down
//     to 1024 or fewer by a whole factor, one narrower than 128 widened by
//     the largest whole factor that keeps it within 128;
//   - under both, a caption in the same font: what a physicist needs to
//     judge the run (picture_facts), and a legend of the marks.
//
// Each tile has a frame 2 pixels wide around it, grey (96). A marked view
// (one the run told of) has a white frame instead, where it has a tile, and
// the letter of each kind of mark after its index: B bytes after its stream,
// U a look of being unwritten, G missing indices before it, R a stream that
// repeats an earlier view's. Left of the sinogram stand four columns of
// marks, one a kind in that order, each 6 pixels wide and 8 apart, so that
// the letter written under a column in the font stands under it: a white
// bar in a column beside a line marks its view with that kind, from the
// line's first row down, at least 5 rows tall within the sinogram so that
// it shows on lines of one row. Past 1024
// views a line carries the marks of the views taken for it and of those
// skipped after it. The marked views that have no tile are listed in the
// caption, with their letters.
//
// Every pixel drawn from the views goes through one grey window: the 0.5 and
// 99.5 percentiles of the values the tiles and the lines of the unmarked
// views hold (of every view's where all are marked) map to 0 and 255, values
// beyond them to the end they pass, so that a damaged view cannot black out
// the others. The PNG file says the series' prefix and the window in an
// international text chunk (iTXt, keyword "Comment", UTF-8, uncompressed, no
// language) just before its first data chunk (IDAT).
//
// Which views get a tile is decided by the number of views the series is
// expected to have, given with the first view: the views at the slots
// round(k * (found - 1) / 15), k = 0 .. 15 (every view of a series of 16 or
// fewer). A run that stops early keeps those tiles of the views it reached.
// So the drawing keeps the tiles and the lines and never a whole view.
//
// Layout, in pixels, for a tile of w x h (after scaling), n tiles:
//   cell width  cw = max(w, 88, the widest label) + 4, cell height ch = h + 4 + 4 + 10
//   tile i      at x = 8 + (i % 4) * (cw + 8) + 2, y = 8 + (i / 4) * (ch + 8) + 2
//   its index   at x of the tile, y + h + 2 + 4, 10 high
//   sheet       min(n, 4) * cw + (min(n, 4) - 1) * 8 wide
//   sinogram    its mark columns at x0 = 8 + sheet width + 16 (8 with no
//               tile), x0 + 8 * kind, 6 wide; its lines at x0 + 32, line k
//               at y = 8 + k * r, r = ceil(256 / found) rows each; with a
//               mark, "BUGR" at x0, 4 under the last line
//   caption     8 below the lower of the sheet and the sinogram, lines 14 apart
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Tiles at most in a contact sheet, and lines at most in a sinogram.
inline constexpr std::int32_t picture_most_tiles = 16;
inline constexpr std::int32_t picture_most_lines = 1024;

// The kinds of mark a view carries, one bit a kind, in the order of their
// columns and letters: what the run told of it.
using picture_marks = std::uint8_t;
inline constexpr picture_marks mark_bytes_after = 1;  // B: bytes after its stream
inline constexpr picture_marks mark_unwritten = 2;    // U: it looks unwritten
inline constexpr picture_marks mark_gap_before = 4;   // G: missing indices before it
inline constexpr picture_marks mark_repeated = 8;     // R: its stream repeats an earlier view's
inline constexpr std::int32_t mark_kinds = 4;

// A tile of the contact sheet at its scaled-down size, before magnification.
struct picture_tile {
  std::int32_t slot;   // the view's place in the series, 0 first
  std::int32_t index;  // the index written under it
  picture_marks marks;
  std::vector<std::uint32_t> pixels;  // width * height, row 0 first
};

// A marked view that has no tile, as the caption lists it.
struct untiled_view {
  std::int32_t index;
  picture_marks marks;
};

// The marked views without a tile the caption names; the others it counts.
inline constexpr std::size_t untiled_named = 8;

// A picture being drawn. Make it with start_picture, give it the views in
// order with add_view, and draw it with draw_picture.
struct series_picture {
  std::int32_t found = 0;  // the views the series is expected to have
  std::int32_t seen = 0;   // views given so far
  std::int32_t ndets = 0;  // the views' dimensions, from the first one
  std::int32_t nslices = 0;
  std::int32_t shrink = 1;  // a tile pixel stands for shrink x shrink image pixels
  std::int32_t tile_width = 0;
  std::int32_t tile_height = 0;
  std::int32_t next_tile = 0;  // k of the next tile's slot
  std::vector<picture_tile> tiles{};
  std::int32_t line_shrink = 1;  // a line pixel is the mean of line_shrink row pixels
  std::int32_t line_width = 0;
  std::int32_t next_line = 0;          // k of the next line's slot
  std::vector<std::uint32_t> lines{};  // line after line, line_width each
  // One a line: its own view's marks, and above them (line_skipped_shift)
  // those of the views skipped after it past the limit of lines.
  std::vector<std::uint8_t> line_marks{};
  std::vector<untiled_view> untiled{};  // the first untiled_named marked views without a tile
  std::int64_t untiled_more = 0;        // and how many more there are, the last of them
  std::int32_t untiled_last = 0;
};

inline constexpr int line_skipped_shift = 4;

// What the caption says of the run beside the views it was given: the facts
// the run found, in its own terms. The program takes them from the run's
// outcome; the Python module from its caller.
struct picture_facts {
  std::string prefix{};    // the series' prefix, as given; "" to say none
  std::int32_t ndets = 0;  // the dimensions the run had in force, 0 where none
  std::int32_t nslices = 0;
  bool fitted = false;         // -fit found them
  std::int32_t asked = 0;      // the views asked for (-s), 0 where none were
  std::int32_t converted = 0;  // the outputs written
  std::int64_t gaps = 0;       // the gaps bridged before the views converted
  std::int64_t missing = 0;    // the indices missing in them
  std::int64_t repeated = 0;   // views whose stream repeats an earlier view's
  // Where a run ended before its own end: the file it stopped at ("" where
  // it names none) and why, in a few words; both "" for a run that ended by
  // its own rules.
  std::string stopped_at{};
  std::string stop_reason{};
};

// How drawing the picture and making its PNG file ended: the one record of
// every way they fail. The encoder's own code and its words are kept as it
// gave them (libspng's error, or the imaging component's HRESULT and the
// system's words for it), and the system's error number where the file could
// not be made or written.
enum class picture_stage {
  done,
  memory,  // memory was refused for the picture or for its file
  encode,  // the encoder refused: `code` and `message` are its own
  create,  // the file's temporary cannot be made: `error`
  write,   // the file cannot be written, flushed or put in place: `error`
};

struct picture_status {
  picture_stage stage = picture_stage::done;
  int code = 0;
  std::string message{};
  int error = 0;  // the system's error number (files.h)
  // For create and write: the file belongs to another user in a folder
  // where only a file's owner replaces it.
  bool only_owner_replaces = false;
  // For write: another program holds the file open (Windows).
  bool held_open = false;
};

// A picture for a series expected to have `found` views (at least the
// number given to it; 0 for none).
series_picture start_picture(std::int32_t found);

// Takes the view in slot p.seen: image[0 .. ndets * nslices), row 0 first,
// read only during the call, with the marks of what the run told of it.
// Views after the found-th, or of dimensions other than the first one's, are
// not drawn. Done, or memory when memory for it is refused; the picture then
// stays as it was.
picture_status add_view(series_picture& p, std::int32_t index, const std::uint32_t* image, std::int32_t ndets,
                        std::int32_t nslices, picture_marks marks);

// The picture drawn: width * height grey pixels, row 0 first, and the
// window its views' values went through.
struct grey_picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint32_t low = 0;  // the values drawn as 0 and as 255
  std::uint32_t high = 0;
  std::vector<std::string> caption;  // its lines, top first
  std::string comment;  // what the PNG file says of it: the series' prefix (where given) and the window
};

grey_picture draw_picture(const series_picture& p, const picture_facts& facts);

// Whether this build can write PNG files.
bool png_supported();

// The PNG file of the picture in `png`: 8-bit grey, the comment in its text
// chunk. Done, or memory or encode with `png` left empty (encode in a build
// without PNG support, which has no encoder).
picture_status encode_png(const grey_picture& picture, std::vector<std::uint8_t>& png);

// Draws the picture, encodes it and writes it to `name` through a temporary
// put in place only complete, its data flushed to the device first with
// `durable`. On failure whatever was at `name` stays.
picture_status write_picture(const std::string& name, const series_picture& p, const picture_facts& facts,
                             bool durable);
