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
// goes on past where the scan stopped) is a note, worded in note_line.
#pragma once

#include "arrays.h"
#include "fit.h"
#include "hnd.h"
#include "naming.h"
#include "outcome.h"
#include "settings.h"

#include <cstdint>
#include <functional>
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

struct scan_result {
  std::optional<problem> stop;  // a candidate that stopped the scan
  std::string first_candidate;  // the first name tried
  std::string last_candidate;   // the last name tried
  std::string beyond_limit;     // with nviews found, the next index's name when it is there too
  std::string beyond_gap;       // ended by missing indices, the first later file of the series in its folder
  std::string unlisted;    // ended by missing indices, the folder that could not be listed for later ones
  int unlisted_error = 0;  // and why
};

// Consecutive missing indices that end the scan: one more than it bridges.
inline constexpr std::int32_t scan_gap_limit = 101;

// Records in `names` the files of the series, at most settings.nviews.
scan_result scan_series(const run_settings& settings, names_table& names);

// How reading one projection ended.
struct projection_read {
  std::optional<problem> failure;
  bool same_size = false;       // the file is exactly ndets * nslices + 1024 bytes long
  std::int64_t bytes_left = 0;  // bytes of the file after its stream
  bool zeros_left = false;      // those bytes were all read and all zero: padding
  unwritten_view unwritten;     // on success, the strongest sign that part of it was never written
};

// How reading one file's stream ended: on success its bytes are the first
// `count` of the buffer.
struct stream_read {
  std::optional<problem> failure;
  bool same_size = false;        // the file is exactly ndets * nslices + 1024 bytes long
  std::int64_t data_length = 0;  // the file's bytes after the header
  std::int64_t count = 0;        // the bytes read: data_length, or the longest stream if less
  std::int64_t offset = 0;       // where in the file the stream begins: 1024, or 0 for same_size
  bool changed = false;          // the file's size or time of change moved while it was read
  bool changed_lately = false;   // the file was changed in the last lately_seconds
};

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

// The same for a stream already in memory at `stream`, read.count bytes,
// as size_rules measured the bytes it came from.
projection_read decode_stream(const std::string& name, const stream_read& read, std::int32_t ndets,
                              std::int32_t nslices, std::uint32_t* image, const std::uint8_t* stream,
                              std::int32_t rows = 0);

// A view read at the pair -fit found (ndets x nslices, sought as `request`
// says) that does not fit it: a file too small for it, a stream that fails or
// one with bytes after it that are not all zero. Such a view, where it fits
// other pairs of the request plausibly, or where bytes are left, is a problem
// of its own (not_fitting, the pairs in `detail`); any other read is given
// back as it came. Reads the view again only for such a view, within the
// bounds of the request's ranges.
projection_read held_to_fit(const std::string& name, projection_read read, const fit_request& request,
                            std::int32_t ndets, std::int32_t nslices);

// What a run needs from its caller and tells it as it goes.
struct run_listener {
  // The image every file is decoded into in turn, room for ndets * nslices
  // pixels; asked for once, when the first file has passed the size rules.
  std::function<std::uint32_t*(std::int32_t ndets, std::int32_t nslices)> image;
  std::function<void(const std::string&)> line;  // a line for standard output
  std::function<void(const run_note&)> note;
  std::function<void(std::int32_t done, std::int32_t found)> converted;  // after each output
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
};

// Scans for the series and converts it, telling its notes as they come:
// those of one file when its output is in place, the totals at the end. With -mhd a complete run of at least
// one file also writes the series header, which lists the outputs as the
// slices of one ndets x nslices x found volume; with -sync the outputs and
// the header reach stable storage before it returns. Needs settings that
// settings_problem accepts.
// The names table is taken with `allocate`, as make_names_table's.
run_outcome run_series(const run_settings& settings, const run_listener& listener,
                       names_allocator allocate = cmatrix);
