// The one catalogue of the words hnddc tells a user: every problem line,
// note and hint of a run, and the texts of the dimensions a series fits. The
// series decides what a view came to (outcome.h, fit.h); the program and the
// Python module give it to a user in these words alone.
#pragma once

#include "fit.h"
#include "outcome.h"
#include "settings.h"

#include <string>
#include <vector>

// The line of the settings' fault, or "" when the run can start.
std::string settings_problem(const run_settings& settings);

// The line of a problem, ending in a line end.
std::string problem_line(const problem& p, const run_settings& settings);

// What a problem's line cannot say, as lines for standard error: a file that
// may not be complete yet, or a folder that lets no one but a file's owner
// replace it. Each begins with "hnddc: " and ends in a line end.
std::vector<std::string> problem_notes(const problem& p);

// The line a run gives on standard output for a file of exactly the size of
// an image and its header, which is read from its first byte.
std::string same_size_line(const std::string& file, const run_settings& settings);

// The notes on the command line's words that were not taken as given, for
// standard error: an option in the last place, with no value; a word that is
// no option; a number option's value that is no number, or that was not read
// whole ("-d 1e3" is read as 1).
std::string no_value_note(const std::string& option);
std::string no_option_note(const std::string& word);
std::string value_ignored_note(const std::string& option, const std::string& value);
std::string value_read_as_note(const std::string& option, const std::string& value, const std::string& read);

// The line of a note, "hnddc: " first and ending in a line end.
std::string note_line(const run_note& n, const run_settings& settings);

// The pairs as options: "-d 1024 -z 768, -d 1393 -z 564"; "" for none.
std::string fit_pairs_text(const std::vector<hnd_fit>& fits);

// Pairs a view fits in place of others: "-d 1024 -z 768 or -d 2048 -z 384";
// "" for none.
std::string fit_alternatives_text(const std::vector<hnd_fit>& fits);

// Where a view's stream fits other dimensions: "fits -d 1024 -z 768 exactly;
// -fit takes them" for one pair, "fits -d 1024 -z 768 or -d 2048 -z 384
// exactly" for several, "" for none.
std::string fit_hint_text(const std::vector<hnd_fit>& plausible, bool dimensions_given);

// What was found: "the views fit -d 512 -z 384", with ", all but NAME" when
// one view was outvoted, or the reason for a refusal of the file that
// decided it: "fits no -d from 32 to 4096 and -z from 2 to 16384 exactly",
// "fits -d 1024 -z 768, -d 2048 -z 384 and not one of them clearly", with
// why where it is flatness (": the first 40 rows are flat", ": the image is
// flat"). For unreadable, the problem's own line is the one to give.
std::string fit_outcome_text(const series_fit& outcome, const fit_request& request);

// The Python module's words for the rows a read is asked for beyond the
// image's: "rows is 0; it must be from 1 to 48, the image's nslices".
std::string rows_problem_text(long long rows, std::int32_t nslices);

// The Python module's words for data that is no bytes-like object:
// "data must be a bytes-like object (bytes, bytearray, memoryview, mmap, a
// numpy array), not BytesIO; ..." with how to read a file object.
std::string not_bytes_like_text(const std::string& argument, const std::string& type);
