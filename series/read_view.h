// Views read into a caller's memory rather than converted to files: one
// stream in memory, one file (named, or its bytes held), a list of files or a
// whole series, each with the program's rules: its dimensions, the
// dimensions left out found as -fit finds them, the size rules, the rows
// taken, the threads, and what a view came to told as a record. The Python
// module runs on these; it only turns its arguments into them and the records
// into arrays, warnings and exceptions (words.h words them).
//
// A read takes two steps where the caller makes the image: the first finds
// the dimensions and applies the size rules, so that an image is made only
// for a view that passed them and dimensions far beyond a file are told as a
// file too small; the second decodes into it.
#pragma once

#include "fit.h"
#include "follow.h"
#include "outcome.h"
#include "read_series.h"
#include "series.h"
#include "settings.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Whether ndets x nslices, taken from outside in 64 bits, are dimensions of
// the format: ndets at least 1, nslices at least 2, and a longest stream that
// can be addressed (hnd_longest_stream). Their refusal is dimensions_text.
bool stream_dimensions_usable(std::int64_t ndets, std::int64_t nslices);

// Where the first of `count` values to be encoded as pixels lies outside
// uint32, from 0 to 4294967295; nothing when all are pixels.
std::optional<std::size_t> first_outside_uint32(const std::int64_t* values, std::size_t count);
std::optional<std::size_t> first_outside_uint32(const std::uint64_t* values, std::size_t count);

// The threads a read of `views` views takes: as a run of the same settings
// converts on (run_threads: jobs, 0 for one a processor), no more than the
// views and at least 1.
std::int64_t read_threads(const run_settings& settings, std::size_t views);

// The rows a read keeps of each image: `count` of them from `start` by
// `step`, all within the first `decoded`, the rows that are decoded.
struct row_choice {
  std::int32_t start = 0;
  std::int32_t step = 1;
  std::int32_t count = 0;
  std::int32_t decoded = 0;
};

// Whether the rows kept are the rows decoded, so that the images go straight
// to the caller's memory.
bool rows_direct(const row_choice& rows);

// Every row of an image of nslices rows.
row_choice every_row(std::int32_t nslices);

// The first `count` rows, a stream of their own; nothing when count is not
// from 1 to nslices (rows_problem_text).
std::optional<row_choice> first_rows(std::int64_t count, std::int32_t nslices);

// The `length` rows from `start` by `step` (numpy's slice, resolved against
// nslices), decoded only as far as the last of them. An empty slice still
// decodes the first row, so that the stream is checked as far.
row_choice slice_rows(std::int64_t start, std::int64_t step, std::int64_t length);

// The kept rows of `views` images of rows.decoded rows each, from `from` to
// `to`, whose images have rows.count rows.
void keep_rows(const std::uint32_t* from, std::uint32_t* to, std::size_t views, const row_choice& rows,
               std::int32_t ndets);

// The problem of dimensions left out that the views cannot give, as -fit
// refuses them: the view's own problem where one could not be read, or
// not_fitted naming the view that decided it and the pairs that fit it.
// Nothing when the pair was found.
std::optional<problem> unfitted_problem(const series_fit& fitted, const fit_request& request);

// The dimensions left out of `settings` (ndets_given, nslices_given) found
// from the first of `names` as -fit finds them and put in it, or the problem
// of their refusal. Nothing to do where both are given or there is no name.
std::optional<problem> find_dimensions(const std::vector<std::string>& names, run_settings& settings);

// A view to read: the file `name`, or where `held` is not null the `size`
// bytes of a whole file held in memory, named `name` in its problems.
struct view_source {
  std::string name;
  const std::uint8_t* held = nullptr;
  std::size_t size = 0;
};

// The first step of a view's read: the dimensions in force, its header, and
// its stream read with the size rules (for a file, into `buffer`).
struct opened_view {
  run_settings settings;  // the dimensions given or found
  std::optional<problem> failure{};
  bool same_size = false;  // the file is exactly ndets * nslices + 1024 bytes long
  stream_read stream{};
  std::vector<std::uint8_t> buffer{};
  std::array<std::uint8_t, hnd_header_bytes> header{};
};

// Finds the dimensions `settings` leaves out from the view and applies the
// size rules to it, reading its header with its stream where want_header.
opened_view open_view(const view_source& view, const run_settings& settings, bool want_header);

// What decoding a view or a stream came to: its failure, or the view with
// bytes after its stream or that looks unwritten, for the caller to raise or
// to tell (note_problem), and the bytes after the stream.
struct decoded_view {
  std::optional<problem> failure{};
  std::optional<problem> going_on{};
  std::int64_t bytes_left = 0;
};

// The second step: decodes the view opened without failure into `image`, of
// rows.count rows of ndets.
decoded_view decode_view(const view_source& view, const opened_view& opened, const row_choice& rows,
                         std::uint32_t* image);

// A bare stream in memory, `size` bytes at `data`, decoded into `image`. A
// caller that expects data after the stream (expect_more) is told of none
// of it; otherwise bytes after it and a look of being unwritten are going_on.
decoded_view decode_data(const std::uint8_t* data, std::size_t size, std::int32_t ndets, std::int32_t nslices,
                         const row_choice& rows, std::uint32_t* image, bool expect_more);

// The files of a series the scan found, with their indices, and what the
// scan has to tell of it: a candidate that stopped it, the gaps it bridged, a
// later view beyond a gap that ended it.
struct listed_series {
  std::optional<problem> stop{};
  std::string first_candidate{};  // with no file found, the first name tried
  std::vector<std::int64_t> indices{};
  std::vector<std::string> names{};
  bridged_gaps gaps{};
  std::string beyond_gap{};
};

// Scans for the series of `settings` (settings_problem accepts them). The
// names table is taken with checked_cmatrix: a refused one is out_of_memory.
listed_series list_series(const run_settings& settings);

// The views `names` read at the dimensions of `settings` into `images`, view
// k at images + k * rows.count * ndets, with their headers at headers + k *
// 1024 where headers is not null, on read_threads threads. go_on, asked on
// the calling thread between views, ends it.
series_views read_names(const std::vector<std::string>& names, const run_settings& settings,
                        const row_choice& rows, std::uint32_t* images, std::uint8_t* headers,
                        const std::function<bool()>& go_on);

// A conversion for a caller that takes the notes of bytes after a stream and
// of a view that looks unwritten as problems when strict: the run ends at the
// first such view, whose output is not placed (strictness::images).
struct told_run {
  run_outcome outcome{};
  run_settings in_force;                 // the settings with the dimensions the run had in force
  std::vector<std::string> same_size{};  // the files of exactly the threshold size
  // The views that went on, once a kind, zero padding and other bytes after a
  // stream being one kind here, in the order of the notes; none when strict.
  std::vector<problem> going_on{};
  std::vector<run_note> repeated{};  // views whose stream is an earlier one's, as many as the run named
  std::vector<run_note> gaps{};      // notes of a series that goes on past a gap that ended the scan
  std::vector<run_note> removed{};   // temporaries that ended runs left in the outputs' folder, removed
  bool interrupted = false;          // go_on ended it
};

told_run run_told(const run_settings& settings, bool strict, const std::function<bool()>& go_on);

// A series followed while it is written (follow.h), each view read with the
// rules of read_series once its writer is done with it and it is complete,
// in index order. The dimensions left out are found from the first views
// done, as -fit finds them under -follow. A view done that fails its checks
// is looked at again at its next change, and read as it is (its problem, or
// its bytes after the stream or look of being unwritten, told) once it has
// not changed for the quiet time. Where several views are done at once, as
// when the follow starts behind its writer, they are read together on the
// threads, and each is given as it comes.
struct followed_series {
  series_follow follow;
  run_settings settings;  // the dimensions given, then those in force once found
  bool fitted = false;    // the dimensions are in force
  std::int64_t threads = 1;
  // The views read together: from index `first`, each with its size and
  // time of change when it was read, their reads, images and headers.
  std::int64_t first = 0;
  std::vector<follow_seen> read_at{};
  series_views read{};
  std::vector<std::uint32_t> images{};
  std::vector<std::uint8_t> headers{};
};

// Starts following the series of `settings` (fn_proj, ist, the dimensions
// given, jobs; settings_problem accepts them) from index ist: at most
// `views` views, -1 for no limit, each waited for up to `quiet`. Give it
// back with stop_follow(f.follow).
followed_series start_followed(const run_settings& settings, std::int64_t views,
                               std::chrono::milliseconds quiet);

// What the wait for the next view came to. For ready and as_it_is, the view
// of `index`, after the missing indices from gap_from given up (none where
// gap_from is index): its image of settings' ndets x nslices pixels and its
// 1024 header bytes, held by the follow until its next call, or the problem
// that keeps it from being read. A view read as it is may have bytes after
// its stream or look unwritten (going_on). Quiet, limit and ending end the
// follow.
struct followed_view {
  follow_kind kind;
  std::int64_t index = 0;
  std::string name{};
  std::int64_t gap_from = 0;
  std::optional<problem> failure{};
  std::optional<problem> going_on{};
  bool same_size = false;  // the file is exactly ndets * nslices + 1024 bytes long
  const std::uint32_t* image = nullptr;
  const std::uint8_t* header = nullptr;
};

// Waits for the next view and reads it. go_on, asked at each poll and
// between views read together, ends the follow when it says false
// (ending), as an ending signal does.
followed_view next_followed(followed_series& f, const std::function<bool()>& go_on);
