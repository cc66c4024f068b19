// A series of HND files: the scan that finds it, the reading of one
// projection with the size rules, and the conversion of the whole series.
// The program and the Python module share all three.
//
// The scan tries the candidates of naming.h from the first index on and
// records each regular file it finds, with its index, until it has as many as
// asked for or 101 indices in a row are missing. Only a name that does not
// exist is missing: a candidate that exists but cannot be opened, or is not a
// regular file, stops the scan there, and the run reports it once the files
// found before it are converted, so that no view is ever dropped in silence.
//
// Each recorded file is measured, its compressed data (after the 1024-byte
// header) read and decoded, and the image written as the output of the input:
// raw 32-bit little-endian pixels, nslices rows of ndets, no header. A valid
// stream ends exactly where the file does; bytes left after it are kept out
// of the image and counted, as they are the mark of a -d or -z that does not
// match the images.
//
// Every problem is one line naming the file and the reason, and ends the run;
// outputs finished before it stay. What a person should know beside the
// outputs (bytes after a stream, a view that looks unwritten, a series that
// goes on past where the scan stopped) is a note, a record that words.h
// words when it is told.
#pragma once

#include "arrays.h"
#include "files.h"
#include "fit.h"
#include "hnd.h"
#include "naming.h"
#include "outcome.h"
#include "settings.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// The names the scan found, in the order found: rows of a cmatrix of text
// fields `width` wide, with room for `slots` names, grown as the scan finds
// more, so that a large -s costs nothing before files are found. indices[i]
// is the index of rows[i]: where the series had a gap, two neighbours'
// indices differ by more than 1.
//
// The table is a cmatrix, whose refusal ends the process through the fatal
// error report, as the program's runs do. A caller that must not end (the
// Python module) gives checked_cmatrix instead: a refused table then stops
// the scan with out_of_memory, and rows is null when the first one was.
using names_allocator = char** (*)(std::int32_t rlo, std::int32_t rhi, std::int32_t clo, std::int32_t chi);

struct names_table {
  char** rows;
  std::int32_t slots;
  std::int32_t count;
  std::int32_t width;
  std::vector<std::int32_t> indices;
  names_allocator allocate;
};

// An empty table for names made from the prefix. Give it back with
// free_names_table.
names_table make_names_table(const std::string& prefix, names_allocator allocate = cmatrix);
void free_names_table(names_table& names);

// Records the name of index `index`, growing the table when it is full;
// false when its allocator refused the larger table, which leaves the table
// as it was.
bool add_name(names_table& names, const std::string& name, std::int64_t index);

// What the prefix's folder holds near a series of which no file was found:
// that the folder is not there, or the first names of the stem in another
// case, or the first file of the series before the first index tried, which
// -st would take. At most lead_names names, from a listing of at most
// lead_listing entries.
inline constexpr std::size_t lead_names = 3;
inline constexpr std::size_t lead_listing = 10000;

struct series_lead {
  std::string missing_folder;           // the folder, when it is not there
  std::vector<std::string> other_case;  // names of the stem in another case, lowest index first
  std::string earlier;                  // the first file of the series before the first index tried
  std::int64_t earlier_index = 0;
  // With neither of those, the prefix of a series its folder holds that the
  // prefix given was likely meant for (a view's own name given, the stem cut
  // short, a pattern), and that series' first file name, no folder in it.
  std::string other_prefix;
  std::string other_first;
};

struct scan_result {
  std::optional<problem> stop;  // a candidate that stopped the scan
  std::string first_candidate;  // the first name tried
  std::string last_candidate;   // the last name tried
  std::string beyond_limit;     // with nviews found, the next index's name when it is there too
  std::string beyond_gap;       // ended by missing indices, the first later file of the series in its folder
  std::string unlisted;    // ended by missing indices, the folder that could not be listed for later ones
  int unlisted_error = 0;  // and why
  series_lead lead;        // with no file found, what is near it
};

// Consecutive missing indices that end the scan: one more than it bridges.
inline constexpr std::int32_t scan_gap_limit = 101;

// Records in `names` the files of the series, at most settings.nviews.
scan_result scan_series(const run_settings& settings, names_table& names);

// The gaps the scan bridged, for a caller that puts the views in slots: the
// views after a gap are not at the slots their indices would give them.
struct bridged_gaps {
  std::int64_t gaps = 0;     // 0 for a series without one
  std::int64_t missing = 0;  // indices missing in all
  std::int64_t from = 0;     // the first gap's missing indices, from and to
  std::int64_t to = 0;
  std::string file{};     // the first file after it
  std::int64_t slot = 0;  // and its slot
};

bridged_gaps gaps_bridged(const names_table& names);

// The outcome of a view, decided here once: converted, or one problem, with
// its notes. Bytes after the stream whose zero bytes reach back into it, or
// whose decoding stored a difference wider than it needs, are the sign of an
// unwritten view, unless the stream fits other dimensions exactly: then they
// are the mark of dimensions that do not fit, told as bytes after its stream
// with the pairs that fit.
struct projection_read {
  std::optional<problem> failure{};  // too_small and stream_failed with the pairs that fit instead, if any
  bool same_size = false;            // the file is exactly ndets * nslices + 1024 bytes long
  std::int64_t bytes_left = 0;       // bytes of the file after its stream
  bool zeros_left = false;           // those bytes were all read and all zero: padding
  unwritten_view unwritten{};        // on success, the strongest sign that part of it was never written
  std::vector<hnd_fit> fits{};       // for bytes left where the sign was weighed, the pairs that fit instead
};

// How reading one file's stream ended: on success its bytes are the first
// `count` of the buffer.
struct stream_read {
  std::optional<problem> failure{};
  bool same_size = false;        // the file is exactly ndets * nslices + 1024 bytes long
  std::int64_t data_length = 0;  // the file's bytes after the header
  std::int64_t count = 0;        // the bytes read: data_length, or the longest stream if less
  std::int64_t offset = 0;       // where in the file the stream begins: 1024, or 0 for same_size
  bool changed = false;          // the file's size or time of change moved while it was read
  bool changed_lately = false;   // the file was changed in the last lately_seconds
  // Where the file system's hole that ends the file begins: its size, or as
  // here for data in memory, past any offset when there is none.
  std::int64_t hole = std::numeric_limits<std::int64_t>::max();
};

// Room for `capacity` bytes in `buffer`: false where the system refuses it,
// the buffer then as it was.
bool reserve_buffer(std::vector<std::uint8_t>& buffer, std::size_t capacity);

// The size rules on a file of `size` bytes: too small (`failure`), or what
// to read of it, from where (`same_size`, `data_length`, `count`, `offset`).
stream_read size_rules(const std::string& name, std::int64_t size, std::int32_t ndets, std::int32_t nslices);

// The file work of read_projection without the decoding: opens `name`,
// applies the size rules and reads its stream into `buffer`; with a
// `header`, also its first hnd_header_bytes bytes there, from the same open.
stream_read read_stream(const std::string& name, std::int32_t ndets, std::int32_t nslices,
                        std::vector<std::uint8_t>& buffer, std::uint8_t* header = nullptr);

// What a read of one view takes beside its image: the first `rows` rows
// alone (0: every row), and the file's hnd_header_bytes header bytes, put at
// `header` when it is not null.
struct view_request {
  std::int32_t rows = 0;
  std::uint8_t* header = nullptr;
};

// Reads and decodes the projection `name` into image[0 .. ndets * nslices),
// with the size rules: a file below ndets * nslices + 1024 bytes is refused,
// one of exactly that size is read from its first byte, header included.
// Reads no more than the longest stream of such an image, into `buffer`,
// which is grown as needed and may be kept for the next file. Needs usable
// dimensions (settings_problem); safe to call on several threads, each with
// its own image and buffer.
// With a request of fewer rows than nslices, only those are decoded, into
// image[0 .. ndets * rows), and only what they take of the stream is checked:
// bytes after the stream and zero bytes to the end are not looked for, as
// they need the whole stream decoded (a file changed while read still is).
projection_read read_projection(const std::string& name, std::int32_t ndets, std::int32_t nslices,
                                std::uint32_t* image, std::vector<std::uint8_t>& buffer,
                                const view_request& want = {});

// The decoding of read_projection: decodes the stream that read_stream left in
// `buffer` for `name` into image[0 .. ndets * nslices), or passes on the
// failure it met, so that a caller can take the image only for a file that
// passed the size rules.
projection_read decode_projection(const std::string& name, const stream_read& read, std::int32_t ndets,
                                  std::int32_t nslices, std::uint32_t* image,
                                  const std::vector<std::uint8_t>& buffer, std::int32_t rows = 0);

// The same for the bytes of a whole file held in memory, `size` at `data`,
// named `name` in its problems: the size rules, then the stream.
projection_read decode_held_file(const std::string& name, const std::uint8_t* data, std::size_t size,
                                 std::int32_t ndets, std::int32_t nslices, std::uint32_t* image,
                                 std::int32_t rows = 0);

// Whether the file `name` shows a sign of bytes never written without being
// decoded: the file system holds no data for its end, or it ends in
// tail_sign_pixels zero bytes. False when it cannot be read.
bool shows_unwritten_bytes(const std::string& name);

// A view read at the pair -fit found (ndets x nslices, sought as `request`
// says) that does not fit it: a file too small for it, a stream that fails or
// one with bytes after it that are not all zero. Such a view, where it fits
// other pairs of the request plausibly, or where bytes are left, is a problem
// of its own (not_fitting, the pairs in `fits`); any other read is given
// back as it came. Reads the view again only for such a view, within the
// bounds of the request's ranges.
projection_read held_to_fit(const std::string& name, projection_read read, const fit_request& request,
                            std::int32_t ndets, std::int32_t nslices);

// decode_projection for a stream in memory, the `size` bytes at `data`,
// with no file: its problem names none. With weigh_bytes_left, the pairs a
// stream with bytes after it fits instead are always looked for, as a caller
// that tells them needs them; without, only where they decide.
projection_read decode_stream(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                              std::int32_t nslices, std::uint32_t* image, bool weigh_bytes_left,
                              std::int32_t rows = 0);

// The problem a caller that takes a note of a converted view as the end of
// its run (bytes after its stream, a view that looks unwritten) raises: of
// kind bytes_after_stream, with the pairs the file fits instead, or
// unwritten. `read` is the view's outcome, `name` its file.
problem note_problem(const std::string& name, const projection_read& read, std::int32_t ndets,
                     std::int32_t nslices);

// The threads a run converts its views on: jobs, or with 0 the processors the
// process may use, at most most_jobs.
std::int32_t run_threads(const run_settings& settings);

// What a run needs from its caller and tells it as it goes. It calls every
// member on the thread that called run_series, views in index order, however
// many threads convert them.
struct run_listener {
  // An image a thread decodes every view it converts into in turn, room for
  // ndets * nslices pixels, different at each call; asked for once for each
  // thread of the run (run_threads, no more than the files found), all when
  // the first file has passed the size rules, before any output is written.
  std::function<std::uint32_t*(std::int32_t ndets, std::int32_t nslices)> image{};
  // A file of exactly the size of an image and its header, read from its
  // first byte; with the settings the run has in force, as for a note.
  std::function<void(const std::string& file, const run_settings& in_force)> same_size{};
  // A note, with the settings in force: the dimensions -fit found, if it did.
  std::function<void(const run_note& note, const run_settings& in_force)> note{};
  std::function<void(std::int32_t done, std::int32_t found)> converted{};  // after each output
  // Each view whose output is written, in order, with its index, its image
  // (read only during the call) and whether the run tells of it: bytes after
  // its stream, or a look of being unwritten.
  std::function<void(std::int32_t found, std::int32_t index, const std::uint32_t* image, std::int32_t ndets,
                     std::int32_t nslices, bool marked)>
      viewed{};
  // Asked before each view and after it is converted: false ends the run
  // at that view's boundary, as a problem would, with the outputs in place
  // kept and the view in hand not put in place. None goes on.
  std::function<bool()> go_on{};
  // Under -follow, at each poll while the next view is waited for: the
  // outputs in place, the file waited for and the seconds since the last
  // view (or the start).
  std::function<void(std::int32_t done, const std::string& awaited, std::int64_t seconds)> waiting{};
};

struct run_outcome {
  std::optional<problem> stop;       // the problem that ended the run early
  std::int32_t found = 0;            // files the scan recorded
  std::int32_t converted = 0;        // outputs written
  std::string first_candidate;       // the first name the scan tried
  std::string last_name;             // the last output written, or the last candidate tried
  std::string beyond_limit;          // a file after the nviews-th that the run left alone
  std::int32_t with_bytes_left = 0;  // converted files with bytes after their stream
  std::int32_t with_unwritten = 0;   // converted files that looked unwritten in part
  std::int32_t ndets = 0;            // the dimensions the run had in force: given, or found by -fit
  std::int32_t nslices = 0;
  bool stopped = false;         // go_on ended it, or under -follow an ending signal
  std::string last_input{};     // the input of the last output put in place, "" for none
  std::int64_t next_index = 0;  // the index after it, or the first index tried
};

// Scans for the series and converts it, telling its notes as they come:
// those of one file when its output is in place, the totals at the end. With
// -mhd a complete run of at least one file also writes the series header,
// which lists the outputs as the slices of one ndets x nslices x found
// volume; with -sync the outputs and the header reach stable storage before
// it returns. Needs settings that settings_problem accepts. The names table
// is taken with `allocate`, as make_names_table's.
//
// With more than one thread (-j) the first view is converted on the calling
// thread and the others on threads of their own, each holding one view at a
// time; the calling thread puts their outputs in place in index order and
// tells what they came to as one thread would. At the first problem in that
// order no later view is begun, and the temporaries of those already written
// are removed, so that no output of a later view is written or replaced.
run_outcome run_series(const run_settings& settings, const run_listener& listener,
                       names_allocator allocate = cmatrix);
