// What a view of a series came to, as records: the problem that ends a run,
// the signs that a view was never written in full, and the notes a run tells
// beside its outputs. The series decides them; the program and the Python
// module only word them (words.h).
#pragma once

#include "hnd.h"

#include <cstdint>
#include <string>
#include <vector>

// Everything that ends a run. The line a user sees for each is built in
// problem_line alone.
enum class problem_kind {
  vanished,        // a recorded file is no longer there
  cannot_open,     // there, but the system refuses to open it
  not_regular,     // a folder, a named pipe, a socket or a device
  too_small,       // below ndets * nslices + 1024 bytes
  read_failed,     // a read the system refused
  short_read,      // the file ended before its measured size
  stream_failed,   // the stream is invalid or ends early
  create_failed,   // an output's temporary cannot be made
  write_failed,    // an output cannot be written, flushed or renamed into place
  sync_failed,     // the outputs' folder cannot be flushed
  not_fitted,      // -fit found no pair, or no clear one: `refusal` says why, `fits` the pairs that fit
  not_fitting,     // a view that does not fit the pair -fit found: `fits` the pairs it fits instead, or
                   // none and `count` bytes left after its stream
  out_of_memory,   // the names table could not grow: only where its allocator returns null
  memory_refused,  // memory for a view's stream or its image was refused: `count` bytes, 0 where not known
  // The picture's file of -png, `file`, is one of the series': a view or
  // an output (the series header included), `same_as` its name there. Found
  // before any view is converted.
  picture_over_view,
  picture_over_output,
  // Where a caller asks for them to end a run, as the Python module does
  // unless told otherwise; the program tells them as notes.
  bytes_after_stream,  // the stream ends `count` bytes before the data does, all zero where zeros_left
  unwritten,           // the view looks unwritten in part: `unwritten` says where
  gap,                 // missing indices before the view, from `count` to `expected`
  repeated,            // the view's stream is that of the earlier view `same_as`
};

// A sign that part of a view's bytes were never written (hnd.h): the
// first difference stored wider than it needs, a run of zero bytes to the
// end that reaches back into the stream or its first row, or the file
// changed while it was read, as when its writer is still at work. And, in a
// stream that ends where the file does, a tail of zero differences whose
// rows are not flat (hnd_tail): where the file system holds no data for them
// (never_stored), more than tail_sign_rows whole rows of them from a row's
// second pixel (repeated_rows), at least tail_sign_pixels changes before
// that pixel, where no repeated rows begin (inside_row), or at least
// tail_sign_pixels of them from the start of a writer_block in a file
// changed in the last lately_seconds, its rows no copies of those above
// (zero_tail_lately).
enum class unwritten_sign {
  none,
  wide_difference,
  zero_tail,
  changed_while_read,
  never_stored,
  repeated_rows,
  inside_row,
  zero_tail_lately,
};

// The zero differences that end a stream which a file changed lately must
// have, and the changes between them that begin a tail well inside a row;
// and the rows of them from a row's second pixel that any tail must go
// beyond. A real image ends in a few zero differences by chance, and in a
// row or two from a row's second pixel where a detector repeated its last
// rows or a dead row was mended with a copy of its neighbour.
inline constexpr std::int64_t tail_sign_pixels = 16;
inline constexpr std::int64_t tail_sign_rows = 2;

// The smallest block writers fill a file in: a sector.
inline constexpr std::int64_t writer_block = 512;

struct unwritten_view {
  unwritten_sign sign = unwritten_sign::none;
  // The pixel of a wide difference, the file offset where the zero bytes or
  // the hole begin.
  std::int64_t at = 0;
};

// Why -fit found no pair for a series (not_fitted), in facts: whether any
// pair fits, how many views were examined, why the pairs kept stay doubtful,
// and what was sought. The pairs that fit every view examined are the
// problem's `fits`, widest first.
struct fit_refusal {
  bool unclear = false;        // pairs fit, but not exactly one of them clearly; otherwise none fits
  std::int32_t views = 0;      // the views examined, the problem's file the last
  bool any_kept = false;       // unclear: a pair among them is not clearly wrong
  bool flat_image = false;     // a pair kept decoded whole to a flat image
  std::int32_t flat_rows = 0;  // or the rows before the first change of a kept pair's flat sample
  hnd_fit given{.ndets = 0, .nslices = 0};  // the width and height given, 0 for one sought
  hnd_fit_range sought{};                   // the widths and heights sought
};

struct problem {
  problem_kind kind;
  std::string file;
  std::int64_t count = 0;  // a size, a byte count or a pixel, as the kind says
  std::int64_t expected = 0;
  int error = 0;  // the system's error number
  hnd_status status = hnd_status::ok;
  bool changed_lately = false;  // a file too small or cut short that was changed in the last seconds
  bool only_owner_replaces =
      false;                   // an output that failed in a folder where only a file's owner replaces it
  bool held_open = false;      // an output that failed as another program has the file of its name open
  unwritten_view unwritten{};  // for unwritten
  // Where the dimensions in force do not fit the stream (too_small,
  // stream_failed, bytes_after_stream): the pairs it fits exactly and
  // plausibly, widest first; for not_fitted and not_fitting as they say.
  std::vector<hnd_fit> fits{};
  fit_refusal refusal{};    // for not_fitted
  std::string same_as{};    // for picture_over_view, picture_over_output and repeated
  bool zeros_left = false;  // for bytes_after_stream: the bytes after the stream are all zero, padding
};

// How recent a change to a file too small or cut short must be for it to be
// told that the file may still be being written.
inline constexpr int lately_seconds = 10;

// The views a run names in the notes of one kind (bytes after the stream,
// zero padding with them; looking unwritten; following a gap; a repeated
// stream); the rest of that kind are counted at the end, with the last.
inline constexpr std::int64_t views_named = 10;

// What a run tells beside its outputs and its summary, for a person to read.
// The notes of a view are told when its output is in place, views_named of
// each kind at most; the others once a run at most. A strict run takes those
// of a view that its strictness names as its problem instead.
enum class note_kind {
  bytes_left,        // a file converted with bytes after its stream: `file`, `count` bytes
  zeros_left,        // a file converted with only zero bytes after its stream: `file`, `count` bytes
  unwritten,         // a file converted that looks unwritten in part: `file`, `unwritten`
  gap,               // a file converted after missing indices: `file`, the indices `count` to `total`
  repeated,          // a file converted whose stream is that of an earlier one: `file`, `names` the earlier
  more_named,        // at the end: `count` views of a kind beyond those named, `file` the last of them
  bytes_left_total,  // at the end: `count` files with bytes after their stream of `total` converted
  unwritten_total,   // at the end: `count` files that looked unwritten in part of `total` converted
  gaps_total,        // at the end: `count` gaps before the files converted, `total` missing indices in all
  repeated_total,    // at the end: `count` files whose stream repeats an earlier one's, of `total` converted
  nothing_found,     // no file of the series: `file` is the first name tried, `names` the last
  folder_missing,    // and its folder, `file`, is not there
  other_case,        // and its folder holds `names`, of the stem in another case
  earlier_start,     // and its folder holds `file`, of index `count`, before the first index tried
  other_prefix,      // and its folder holds a series of the prefix `file`, from `names`' one name
  beyond_limit,      // the series goes on past nviews: `file` is the next index's name
  beyond_gap,        // the series goes on past the missing indices that ended the scan: `file` is there
  unlisted,    // missing indices ended the scan and `file`, its folder, cannot be listed: `count` is why
  fitted,      // -fit found the dimensions the run now has, `fits` the one pair, from `count` views;
               // `names` the views the others outvoted, if any were
  fits_other,  // the first file, `file`, fits other dimensions exactly: `fits` the plausible pairs
  leftovers_removed,  // before the first output into `file`, a folder, `count` temporaries of ended runs were
                      // removed
  no_view_came,       // -follow: no view became complete for `count` seconds after `file` (the last view
                      // converted, "" for none); `names` the one waited for
};

struct run_note {
  note_kind kind;
  std::string file{};
  std::int64_t count = 0;
  std::int64_t total = 0;
  unwritten_view unwritten{};
  std::vector<std::string> names{};
  std::vector<hnd_fit> fits{};
};
