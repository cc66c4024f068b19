// The Python module's own words, beside the lines and notes it shares with
// the program in words.cpp.
#include "corrections.h"
#include "text.h"
#include "words.h"

// The strings are what Python code compares with ConversionError.kind, so changing a spelling
// breaks callers. With no default in the switch, a compiler that warns of unhandled enumerators
// points out a kind added without a name.
std::string problem_kind_name(problem_kind kind) {
  switch (kind) {
    case problem_kind::vanished:
      return "vanished";
    case problem_kind::cannot_open:
      return "cannot_open";
    case problem_kind::not_regular:
      return "not_regular";
    case problem_kind::too_small:
      return "too_small";
    case problem_kind::read_failed:
      return "read_failed";
    case problem_kind::short_read:
      return "short_read";
    case problem_kind::stream_failed:
      return "stream_failed";
    case problem_kind::create_failed:
      return "create_failed";
    case problem_kind::write_failed:
      return "write_failed";
    case problem_kind::sync_failed:
      return "sync_failed";
    case problem_kind::not_fitted:
      return "not_fitted";
    case problem_kind::bytes_after_stream:
      return "bytes_after_stream";
    case problem_kind::unwritten:
      return "unwritten";
    case problem_kind::not_fitting:
      return "not_fitting";
    case problem_kind::out_of_memory:
      return "out_of_memory";
    case problem_kind::memory_refused:
      return "memory_refused";
    case problem_kind::picture_over_view:
      return "picture_over_view";
    case problem_kind::picture_over_output:
      return "picture_over_output";
    case problem_kind::gap:
      return "gap";
    case problem_kind::repeated:
      return "repeated";
  }
  // Reached only by a value no case names: an empty name instead of running off the end of the
  // function, which would be undefined.
  return {};
}

// Built like problem_kind_name, with one case a status and an empty string for a value outside
// them. Here ok has a name too, though it is no failure.
std::string hnd_status_name(hnd_status status) {
  switch (status) {
    case hnd_status::ok:
      return "ok";
    case hnd_status::invalid_code:
      return "invalid_code";
    case hnd_status::truncated:
      return "truncated";
    case hnd_status::bad_dimensions:
      return "bad_dimensions";
    case hnd_status::buffer_too_small:
      return "buffer_too_small";
  }
  return {};
}

std::string not_integer_text(const std::string& argument, const std::string& type) {
  return argument + " must be an integer, not " + type;
}

// The value comes as text because it is too large for the 32-bit integers the dimensions are kept
// in; the digits are shown as the caller wrote them out.
std::string beyond_32_bits_text(const std::string& argument, const std::string& value) {
  return argument + " is " + value + ", beyond 32 bits";
}

std::string not_seconds_text(const std::string& argument, const std::string& type) {
  return argument + " must be a number of seconds, not " + type;
}

// The lower bound is written into the text while the upper comes from the caller, so a change of
// the shortest wait has to be made here as well. A value "0.0" with most 86400 gives "timeout is
// 0.0; it must be from 0.001 to 86400 seconds".
std::string timeout_text(const std::string& value, std::int32_t most) {
  return "timeout is " + value + "; it must be from 0.001 to " + std::to_string(most) + " seconds";
}

// Uses the wording of CPython's own error for a null in a path, with the argument's name before
// it.
std::string embedded_null_text(const std::string& argument) { return argument + ": embedded null byte"; }

// The two forms run in opposite order: shape puts the rows first, as numpy does for an image,
// while the separate arguments are named with ndets first.
std::string dimensions_twice_text() {
  return "give either ndets and nslices or shape=(nslices, ndets), not both";
}

std::string shape_not_pair_text(const std::string& shape) {
  return "shape must be (nslices, ndets), not " + shape;
}

std::string decode_needs_dimensions_text() {
  return "decode needs ndets and nslices, or shape=(nslices, ndets); fit_dimensions finds them";
}

std::string text_mode_text() { return "path is a file object in text mode; open it in binary mode, 'rb'"; }

std::string list_takes_no_nviews_text() {
  return "nviews and first are not taken with a list of files; give ndets and nslices by name";
}

std::string no_files_text() { return "files is an empty list: there is no view to read"; }

std::string out_not_array_text(const std::string& type) {
  return "out must be a numpy array of uint32, not " + type;
}

std::string out_pixels_text(const std::string& dtype) {
  return "out must hold uint32 pixels in this machine's order, not " + dtype;
}

// Both shapes arrive already written as Python tuples and go in unchanged: "(8, 255)" and "(8,
// 256)" give "out has shape (8, 255); the images need (8, 256)".
std::string out_shape_text(const std::string& given, const std::string& wanted) {
  return "out has shape " + given + "; the images need " + wanted;
}

std::string out_not_contiguous_text() { return "out must be C-contiguous: one row-major run of pixels"; }

std::string out_read_only_text() { return "out is read-only"; }

// The words of axes follow "must have" directly, so they have to read on from it. ndim is a long
// long to match %lld; another width there would be undefined in a printf-style format.
std::string array_dimensions_text(const std::string& argument, const std::string& axes, long long ndim) {
  return format_line("%s must have %s, not %lld", argument.c_str(), axes.c_str(), ndim);
}

// any_integer picks which rule is told: integers of whatever width, or just the three unsigned
// types. It must agree with what the caller checked, since nothing is checked here.
std::string array_pixels_text(const std::string& argument, const std::string& dtype, bool any_integer) {
  return argument +
         (any_integer ? " must hold integer pixels, not "
                      : " must hold uint8, uint16 or uint32 pixels, not ") +
         dtype;
}

// The value is text, so a negative number or one beyond 64 bits can be shown too: "-1" at "(0, 3)"
// gives "image holds -1 at (0, 3), outside uint32: from 0 to 4294967295".
std::string outside_uint32_text(const std::string& value, const std::string& at) {
  return "image holds " + value + " at " + at + ", outside uint32: from 0 to 4294967295";
}

// Only the exact name "images" gets the plural "their"; every other argument name is told of "its
// pixels".
std::string array_memory_text(const std::string& argument) {
  return argument + (argument == "images" ? ": no memory for a row-major uint32 copy of their pixels"
                                          : ": no memory for a row-major uint32 copy of its pixels");
}

std::string picture_empty_text() { return "images must have at least one row and one column"; }

std::string picture_memory_text() { return "the memory for the picture was refused"; }

// Both counts are printed even when just one is wrong: 5 views with 4 indices and 5 marks end in
// "5, not 4 and 5". %zu goes with the std::size_t counts and %d with the views.
std::string picture_marks_text(std::int32_t views, std::size_t indices, std::size_t marked) {
  return format_line("indices and marked must have one value a view: %d, not %zu and %zu", views, indices,
                     marked);
}

// The four names are spelled as problem_kind_name spells the same conditions, so one word serves
// for an exception's kind and a picture's mark. A value equal to none of the four constants gives
// an empty string.
std::string picture_mark_name(picture_marks kind) {
  switch (kind) {
    case mark_bytes_after:
      return "bytes_after_stream";
    case mark_unwritten:
      return "unwritten";
    case mark_gap_before:
      return "gap";
    case mark_repeated:
      return "repeated";
    default:
      return {};
  }
}

// The names are listed by hand: a mark added to picture_mark_name has to be added here too, or the
// message leaves out a name that is taken.
std::string picture_mark_text(const std::string& shown) {
  return "a mark is \"bytes_after_stream\", \"unwritten\", \"gap\" or \"repeated\", not " + shown;
}

std::string picture_stop_text(const std::string& shown) {
  return "stop is the kind of a problem, as ConversionError.kind names it, not " + shown;
}

std::string not_numbers_text(const std::string& argument, const std::string& type, bool one_allowed) {
  return argument +
         (one_allowed ? " must be a number or an array of numbers, not "
                      : " must be an array of numbers, not ") +
         type;
}

// The common start is made once, so both faults open with the corrections' own error text followed
// by the time as shown. An ok status has no fault to tell and gives an empty string.
std::string time_text_fault_text(const std::string& shown, time_text_status status) {
  const std::string start = std::string(time_text_error) + ": " + shown;
  switch (status) {
    case time_text_status::no_colon:
      return start + " has no ':'";
    case time_text_status::hours_cut_short:
      return start + " has fewer than two characters of hours before its first ':'";
    case time_text_status::ok:
      break;
  }
  return {};
}

// A null character has no time_text_status of its own here, hence a separate function; it repeats
// the opening of time_text_fault_text so that the messages read alike.
std::string time_text_null_text(const std::string& shown) {
  return std::string(time_text_error) + ": " + shown + " holds a null character";
}

std::string needs_dask_text() {
  return "hnddc.dask.read_series needs Dask's arrays: python3-dask, or pip install hnddc[dask]";
}

std::string chunk_and_chunks_text() { return "give chunks= alone: chunk= is its older name"; }

std::string chunk_renamed_text() { return "chunk= is now chunks=, as Dask names it"; }

std::string views_count_text(bool left, const views_counted& c) {
  const char* what = left ? "had bytes after their stream" : "looked unwritten in part";
  // The test is whether a position was given, not whether it is nonzero: a part starting at view 0
  // still gets the longer form with its range.
  if (!c.first) return format_line("(%d of %d files %s)", c.files, c.of, what);
  // The range includes both ends, hence the - 1: files 2, of 4 and first 10 give "2 of the 4 files
  // of views 10 to 13". With of below 1 the last view would come before the first.
  return format_line("(%d of the %d files of views %d to %d %s)", c.files, c.of, *c.first,
                     *c.first + c.of - 1, what);
}

std::string chunk_count_text(long long chunk) {
  return format_line("chunk is %lld; it must be 1 or more", chunk);
}

// The text names -1 because it is the one count below 1 that has a meaning, all views in one
// chunk; a caller has to let it through before coming here.
std::string chunks_count_text(long long chunks) {
  return format_line("chunks is %lld; a chunk holds 1 view or more (-1: all of them)", chunks);
}

// The suggested (..., -1, -1) leaves the last two axes, rows and columns, in one piece, as -1
// means a whole axis to Dask.
std::string chunks_split_text(const std::string& chunks) {
  return "chunks " + chunks +
         " would split the images: the chunks of hnddc.dask.read_series are whole images, so give them along "
         "the "
         "views alone (an int, a tuple of view counts, \"auto\"), or (..., -1, -1)";
}
