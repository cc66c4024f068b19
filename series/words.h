// The one catalogue of the words hnddc tells a user: every problem line,
// note and hint of a run, and the texts of the dimensions a series fits
// (words.cpp), the program's own lines (words_program.cpp) and the module's
// own messages (words_module.cpp). The series decides what a view came to,
// as records (outcome.h, fit.h); the program and the Python module give it
// to a user in these words alone, made from the record when it is told.
#pragma once

#include "fit.h"
#include "outcome.h"
#include "picture.h"
#include "series.h"
#include "settings.h"

#include <optional>
#include <string>
#include <vector>

// Who tells a text: the program, naming dimensions by its options (-d 256
// -z 8), or the Python module, by its arguments (ndets 256 and nslices 8),
// or as shape=(8, 256) where its caller gave a shape. The program's texts are
// lines for its two streams; the module's are the messages of its
// exceptions and warnings, with no "hnddc: " and no line end.
enum class speaker { program, module, module_shape };

// A line of the program as a message of the module: without "hnddc: " and
// its line end.
std::string message_of(const std::string& line);

// A pair as `who` names it: "-d 256 -z 8", "ndets 256 and nslices 8" or
// "shape=(8, 256)".
std::string pair_words(const hnd_fit& pair, speaker who);

// The line of the settings' fault, or "" when the run can start.
std::string settings_problem(const run_settings& settings);

// The line of a problem, ending in a line end.
std::string problem_line(const problem& p, const run_settings& settings);

// A problem as `who` tells it. The program's is problem_line. The module's is
// the message of its exception: the program's line, and where the problem
// names the pairs the stream fits instead, "; ndets 256 and nslices 8 fit it"
// after it, "(the order is ndets, nslices)" when they are the two in force
// swapped; bytes after the stream and a view that looks unwritten in the
// module's own words. A problem of no file is about data in memory: "the
// stream has ...", "the data has ...".
std::string problem_text(const problem& p, const run_settings& settings, speaker who);

// The views a reader's note counts: `files` of the `of` views read had the
// same; for a part of a series (a chunk of a lazy array), `first` is the
// position of its first view in the series.
struct views_counted {
  std::int32_t files = 1;
  std::int32_t of = 1;
  std::optional<std::int32_t> first{};
};

// A view with bytes after its stream or that looks unwritten (a problem of
// kind bytes_after_stream or unwritten) as a caller that goes on tells it: a
// note, for the module followed by its count (views_count_text) when more
// than one view was read.
std::string going_on_text(const problem& p, const run_settings& settings, const views_counted& counted,
                          speaker who);

// A file of exactly the size of an image and its header, which is read from
// its first byte: the program's line (same_size_line) or the module's words.
std::string same_size_text(const std::string& file, const run_settings& settings, speaker who);

// The reason of the error of a series of which no file was found, which
// names the first name tried after it.
std::string nothing_found_reason();

// The gaps a scan bridged, for a caller that puts the views in slots: how
// many, the missing indices, and the first.
std::string bridged_gaps_text(const bridged_gaps& gaps);

// Dimensions outside the format, as the module refuses them: ndets below 1,
// nslices below 2, or an image too large to address.
std::string dimensions_text(std::int64_t ndets, std::int64_t nslices);

// What a problem's line cannot say, as lines for standard error: a file that
// may not be complete yet, or a folder that lets no one but a file's owner
// replace it. Each begins with "hnddc: " and ends in a line end.
std::vector<std::string> problem_notes(const problem& p);

// The line a run gives on standard output for a file of exactly the size of
// an image and its header, which is read from its first byte.
std::string same_size_line(const std::string& file, const run_settings& settings);

// The program's own lines for standard output, made in words_program.cpp:
// the help text for the program's name as invoked, with the defaults of a
// prefix (the four lines of "?"); the version; the summary of a complete
// run, the outputs written and the last output's name (or the last
// candidate tried when none was).
std::string help_text(const std::string& program);
// The help of -h and --help: every option with its meaning and its default
// with a prefix, the built-in series' own, within 80 columns.
std::string options_text(const std::string& program);
std::string version_line(const std::string& version);
std::string summary_text(std::int32_t converted, const std::string& last_name);

// The note of a run that stopped at a view after others were put in place
// (run_outcome's rest), for standard error: the last view in place and the
// -st that goes on, with the -s that is left where -s was given: "hnddc:
// views to scans/Proj_00005.hnd are in place; -st 6 -s 294 goes on", and
// "hnddc: no view is in place; ..." for a run a signal ended before its first
// output.
std::string go_on_line(const std::string& last_in_place, std::int32_t next_index,
                       std::optional<std::int32_t> left);

// The program's line for standard error while it is a terminal: files done of
// those found, the rate in MB/s and the seconds left, with no line end.
std::string progress_text(std::int32_t done, std::int32_t found, double rate, long long seconds_left);

// The same while -follow waits for a view: "hnddc: 12 files, waiting 3 s for
// NAME", with no line end.
std::string waiting_text(std::int32_t done, const std::string& awaited, long long seconds);

// The note of a standard output that cannot be written at the end, the
// reason the C library's error number `c_error`.
std::string output_failed_note(int c_error);

// The message of the fatal error report for a buffer of a stream that
// memory was refused for.
std::string buffer_refused_text();

// The notes on the command line's words that were not taken as given, for
// standard error: an option in the last place, with no value; a word that is
// no option, or a number option run together with its number ("-j4", told
// that "-j 4" sets it); a number option's value that is no number, or that
// was not read whole ("-d 1e3" is read as 1).
std::string no_value_note(const std::string& option);
std::string no_option_note(const std::string& word);
std::string run_together_note(const std::string& word, const std::string& option, const std::string& number);
std::string value_ignored_note(const std::string& option, const std::string& value);
std::string value_read_as_note(const std::string& option, const std::string& value, const std::string& read);

// The line of a note, "hnddc: " first and ending in a line end. A note of a
// view ends with what it means for the view's output: "...; its output
// leaves them out".
std::string note_line(const run_note& n, const run_settings& settings);

// A note as `who` tells it: note_line, or the module's warning, which for a
// note of a view leaves out what it means for an output.
std::string note_text(const run_note& n, const run_settings& settings, speaker who);

// The pairs as options: "-d 1024 -z 768, -d 1393 -z 564"; "" for none.
std::string fit_pairs_text(const std::vector<hnd_fit>& fits);

// Where a view's stream fits other dimensions: "fits -d 1024 -z 768 exactly;
// -fit takes them" for one pair, "fits -d 1024 -z 768 or -d 2048 -z 384
// exactly" for several, "" for none. A pair that is `in_force` swapped says
// so: "fits -d 1024 -z 768 (-d and -z swapped) exactly; ...".
std::string fit_hint_text(const std::vector<hnd_fit>& plausible, const hnd_fit& in_force,
                          bool dimensions_given);

// The pair -fit found from `views` views: "the views fit -d 512 -z 384",
// with ", all but NAME" when one view was outvoted, ", all but A, B and C"
// when those of `left_out` were.
std::string fit_found_text(const hnd_fit& found, std::int32_t views, const std::vector<std::string>& left_out,
                           speaker who);

// Why -fit found no pair, for a problem of kind not_fitted, about the file
// that decided it: "fits no -d from 32 to 4096 and -z from 2 to 16384
// exactly", "fits -d 1024 -z 768, -d 2048 -z 384 and not one of them
// clearly", with why where it is flatness (": the first 40 rows are flat",
// ": the image is flat").
std::string fit_refusal_text(const problem& p, speaker who);

// What a fit came to: fit_found_text, or fit_refusal_text of its problem
// (fit_problem). For unreadable, the problem's own line is the one to give.
// The module's names its pairs and ranges by its arguments (speaker).
std::string fit_outcome_text(const series_fit& outcome, const fit_request& request,
                             speaker who = speaker::program);

// The Python module's words for the rows a read is asked for beyond the
// image's: "rows is 0; it must be from 1 to 48, the image's nslices".
std::string rows_problem_text(long long rows, std::int32_t nslices);

// The Python module's words for data that is no bytes-like object:
// "data must be a bytes-like object (bytes, bytearray, memoryview, mmap, a
// numpy array), not BytesIO; ..." with how to read a file object.
std::string not_bytes_like_text(const std::string& argument, const std::string& type);

// The line of -png in a build that cannot write PNG files.
std::string no_png_support_line();

// A picture that cannot be written as the run's problem: its line for
// standard output ("File: NAME cannot be written: REASON", or "cannot be
// created") and the notes that follow it.
std::string picture_problem_line(const std::string& file, const picture_status& s);
std::vector<std::string> picture_problem_notes(const std::string& file, const picture_status& s);

// A few words for what stopped a run at a file, for the picture's caption:
// "too small for the dimensions".
std::string problem_brief(problem_kind kind);

// What the picture's caption tells of a run: the prefix, the dimensions in
// force (and whether -fit found them), the views asked for and converted,
// the gaps and repeated views, and where and why it stopped early.
picture_facts picture_facts_of(const run_settings& s, const run_outcome& outcome);

// The note of a picture that cannot be written after a run that stopped at a
// problem, whose line is the run's.
std::string picture_not_written_note(const std::string& file, const picture_status& s);

// The note of the temporaries that runs which ended without removing them
// left in `folder` ("" for the current one, "the current folder"), removed
// before the first output into it: "hnddc: removed 3 temporaries that ended
// runs left in out/".
std::string leftovers_removed_line(const std::string& folder, std::int64_t count);

// Why an output cannot be written when another program has the file of its
// name open, as a viewer on Windows does: "another program has it open;
// closing it there lets a rerun replace it".
std::string held_open_reason();

// The line of an output folder the system refuses for the quote mark in its
// name, as a quoted folder ending in a backslash leaves it on Windows, where
// `-o "G:\out dir\"` arrives as G:\out dir": says that the \" was read as a
// quote mark and how to write the folder, "G:\out dir" or "G:\out dir\\".
std::string quote_in_name_line(const std::string& folder);

// ---------------------------------------------------------------------------
// The Python module's own words (words_module.cpp): its argument faults, the
// names its exceptions give a kind or a status by, and the messages of its
// reads beside the problems above. Each is a message with no line end.

// The name of a problem's kind as ConversionError.kind and StreamError.status
// give it: "cannot_open", "bytes_after_stream", ...
std::string problem_kind_name(problem_kind kind);

// The name of a stream's status as StreamError.status gives it:
// "invalid_code", "truncated", ...
std::string hnd_status_name(hnd_status status);

// An argument that is not an integer: "nviews must be an integer, not float"
// (`type` "bool" for a truth value).
std::string not_integer_text(const std::string& argument, const std::string& type);

// An integer argument beyond 32 bits: "ndets is 4294967296, beyond 32 bits".
std::string beyond_32_bits_text(const std::string& argument, const std::string& value);

// A time argument that is not a number: "timeout must be a number of
// seconds, not str".
std::string not_seconds_text(const std::string& argument, const std::string& type);

// follow's timeout outside what a follow waits: "timeout is 0.0; it must be
// from 0.001 to 86400 seconds".
std::string timeout_text(const std::string& value, std::int32_t most);

// A path argument that holds a null byte.
std::string embedded_null_text(const std::string& argument);

// The dimensions given both ways, shape= not a pair, or left out where they
// cannot be found (decode).
std::string dimensions_twice_text();
std::string shape_not_pair_text(const std::string& shape);
std::string decode_needs_dimensions_text();

// A file object opened in text mode.
std::string text_mode_text();

// nviews or first given with a list of files, and a list of no file.
std::string list_takes_no_nviews_text();
std::string no_files_text();

// The faults of `out`, the array a read decodes into: not an array, pixels
// of another type or order, of the wrong shape (`given` and `wanted` as
// Python shows shapes), not one row-major run, read-only.
std::string out_not_array_text(const std::string& type);
std::string out_pixels_text(const std::string& dtype);
std::string out_shape_text(const std::string& given, const std::string& wanted);
std::string out_not_contiguous_text();
std::string out_read_only_text();

// The faults of the arrays encode and picture take: `argument` ("image",
// "images") of another number of dimensions than `axes` names, of pixels
// other than unsigned, a value outside uint32 (`value` at `at`, as Python
// shows them), no memory for its uint32 copy.
std::string array_dimensions_text(const std::string& argument, const std::string& axes, long long ndim);
std::string array_pixels_text(const std::string& argument, const std::string& dtype, bool any_integer);
std::string outside_uint32_text(const std::string& value, const std::string& at);
std::string array_memory_text(const std::string& argument);

// picture's images with no row or column, and indices or marks of another
// count than the views; memory refused for the picture drawn.
std::string picture_empty_text();
std::string picture_memory_text();
std::string picture_marks_text(std::int32_t views, std::size_t indices, std::size_t marked);

// The name the module gives a kind of mark ("bytes_after_stream",
// "unwritten", "gap", "repeated"), and its words for a mark or a stop of no
// kind it knows (`shown` as Python shows it).
std::string picture_mark_name(picture_marks kind);
std::string picture_mark_text(const std::string& shown);
std::string picture_stop_text(const std::string& shown);

// The count-rate arguments that are no numbers: "m must be a number or an
// array of numbers, not <class 'str'>".
std::string not_numbers_text(const std::string& argument, const std::string& type, bool one_allowed);

// A time text the corrections cannot read (`shown` as Python shows it): the
// corrections' own error (time_text_error), then why: `status`, or a null
// character in it.
enum class time_text_status;
std::string time_text_fault_text(const std::string& shown, time_text_status status);
std::string time_text_null_text(const std::string& shown);

// The count after the module's note of a view with bytes after its stream
// (`left`) or that looks unwritten: "(2 of 5 files had bytes after their
// stream)", and for a part of a series "(1 of the 3 files of views 6 to 8 had
// bytes after their stream)".
std::string views_count_text(bool left, const views_counted& counted);

// The Dask helper's words: Dask missing, chunk= given with chunks=, chunk=
// used at all, chunk= below 1, chunks= of no view, a chunking of the images'
// rows or columns.
std::string needs_dask_text();
std::string chunk_and_chunks_text();
std::string chunk_renamed_text();
std::string chunk_count_text(long long chunk);
std::string chunks_count_text(long long chunks);
std::string chunks_split_text(const std::string& chunks);
