// The dimensions of a series found from its streams, for -fit and for the
// hint a run gives when the dimensions it was told do not match the files.
//
// Each view is measured and the first bytes of its stream read: its exact fits
// (hnd_exact_fits) among the widths and heights of the request are the
// candidates, and each is decoded on the first rows of the view
// (hnd_sample_rows). Under its true dimensions a detector's image keeps within
// 16 bits; under a wrong pair almost every pixel of the sample wraps past them.
// Where the first rows are mostly flat (a zero border, collimator blades,
// saturated air) the sample tells nothing, as flat rows decode to flat rows
// under any pair; where a view has few such candidates, each is decoded whole
// and judged on the pixels from its first change on.
//
// A pair is found when it is the one pair that fits every view examined,
// plausible in each and no other pair kept, after two views where the series
// has two: a true fit holds for every view, a coincidental one rarely for two.
// Where one view of three or four breaks that agreement (a view padded, cut
// short, never written or of other dimensions) and the others agree on one
// pair, the pair is found all the same and the odd view is left to the
// conversion, which tells it as the problem or the note it is. Where the
// first views disagree more than that (two of them cut short, or a series
// whose first views are of other dimensions than the rest) and one of them
// told a pair alone, more views are read, up to fit_most_views: a view tells
// a pair when that pair is plausible in it and every other pair it fits is
// clearly wrong, and the pair found is the one that more than half of the
// views examined tell; the views it does not fit, or fits clearly wrong, are
// named as left out. A view that tells no pair (flat, full 32-bit values, no
// fit) counts against every pair; where none of the first views tells one, no
// more are read and the series is refused as before, and one whose views
// tell no pair more than half, as when they tell two pairs in equal numbers,
// is refused after fit_most_views. Images whose
// differences are mostly 0 (flat, a pure ramp) fit many pairs that all decode
// smoothly, their own among them or not, and images of full 32-bit values
// decode to no plausible pair: both are refused, never guessed.
//
// Every read is bounded: a view longer than the longest stream of the ranges
// fits nothing and is not read, and the fits read at most the code table of
// the widest and tallest pair, the samples and the whole decodes what their
// pairs take, and never more than the request's most_read.
//
// An exact fit is always longer than ndets * nslices + 1024 bytes, so the
// program's size rules read the view as the fit did, from after the header.
//
// Plain records, no output: the program and the Python module word the
// outcome in words.h.
#pragma once

#include "hnd.h"
#include "outcome.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The widths -fit tries unless one is given: from a narrow strip to the
// widest panels.
inline constexpr std::int32_t fit_least_ndets = 32;
inline constexpr std::int32_t fit_most_ndets = 4096;

// The heights tried unless one is given: detectors have at most a few
// thousand rows, and the bound bounds what a view's fit reads.
inline constexpr std::int32_t fit_least_nslices = 2;
inline constexpr std::int32_t fit_most_nslices = 16384;

// The views examined where they agree, and the most examined where the first
// of them do not: each further view costs a read as bounded as the first's.
inline constexpr std::int32_t fit_first_views = 4;
inline constexpr std::int32_t fit_most_views = 16;

// A sample with at most one pixel in fit_plausible_share above 16 bits is
// plausible, unless more than one in fit_flat_share of its differences are 0:
// such a stream decodes smoothly under many pairs, its own among them or not,
// and leaves the choice open. One with at least one pixel in fit_wrong_share
// above 16 bits is clearly wrong.
inline constexpr std::int64_t fit_plausible_share = 100;
inline constexpr std::int64_t fit_flat_share = 2;
inline constexpr std::int64_t fit_wrong_share = 4;

// A view whose sample is flat under at most this many of its candidates has
// each of them decoded whole. The whole image is judged on its pixels from the
// first change on, as the sample is on all of its own, unless fewer than one
// in fit_telling_share of its differences are not 0: it is then flat.
inline constexpr std::size_t fit_whole_candidates = 16;
inline constexpr std::int64_t fit_telling_share = 16;

// What is looked for: widths in [least_ndets, most_ndets], or only ndets when
// it is given (not 0), and heights in [least_nslices, most_nslices], or only
// nslices when it is given. most_read, when not 0, bounds the bytes of a
// view's data read: the heights sought are cut to those whose code table it
// holds, and a sample or whole decode that needs more is not made.
struct fit_request {
  std::int32_t least_ndets = fit_least_ndets;
  std::int32_t most_ndets = fit_most_ndets;
  std::int32_t ndets = 0;
  std::int32_t nslices = 0;
  std::int32_t least_nslices = fit_least_nslices;
  std::int32_t most_nslices = fit_most_nslices;
  std::uint64_t most_read = 0;
};

enum class fit_verdict {
  found,       // one pair, in `found`
  unreadable,  // a view could not be read: `failure` says why
  no_fit,      // no pair fits every view examined
  unclear,     // pairs fit, but not exactly one of them is plausible and the rest clearly wrong
};

// A candidate and how its samples came out: the pixels decoded, those above
// 16 bits and the differences that are 0, summed over the views where it was
// sampled; whether it was plausible in each of them, and whether it was
// clearly wrong in one. flat_rows is, where its sample in a view was flat,
// the rows before the first change there (at least those of the sample when
// it was decoded no further), and flat_image whether it was decoded whole
// there and found flat; both say why a candidate stays doubtful.
struct fit_candidate {
  hnd_fit fit;
  std::int64_t pixels = 0;
  std::int64_t wide = 0;
  std::int64_t zeros = 0;
  bool plausible = true;
  bool wrong = false;
  std::int32_t flat_rows = 0;
  bool flat_image = false;
  friend bool operator==(const fit_candidate&, const fit_candidate&) = default;
};

struct series_fit {
  fit_verdict verdict = fit_verdict::no_fit;
  hnd_fit found{};
  // The view that decided it: on found, the last one examined; on no_fit, the
  // view that broke the agreement of those before it; on unclear, the last.
  std::string file;
  // On found, the views examined that the others outvoted, in order: the one
  // odd view of the first, or those that the pair most views tell does not
  // fit or fits clearly wrong.
  std::vector<std::string> left_out;
  std::int32_t views = 0;
  // The pairs that fit every view examined exactly, widest first, with their
  // samples; on no_fit after the first view, those of the views before it.
  std::vector<fit_candidate> candidates;
  std::optional<problem>
      failure;  // on unreadable: vanished, cannot_open, not_regular, read_failed or short_read
};

// Chooses the pair of the series whose first views are `names`, in order, the
// names the scan found. Examines at most fit_first_views of them where they
// agree, fit_most_views where they do not, and of each
// reads at most hnd_fit_reads of its data (after the 1024-byte header) for the
// request's ranges and, for the candidates, the bytes their samples need, or
// where few are flat in the sample, the whole stream. No names gives no_fit
// with no file.
series_fit fit_series(const std::vector<std::string>& names, const fit_request& request);

// The problem of a fit that found no pair: the failure of the view that
// could not be read, or not_fitted with the facts of the refusal (the pairs
// that fit every view examined, the views, flatness, what was sought).
problem fit_problem(const series_fit& fitted, const fit_request& request);

// The same choice for one view already in memory, named `name`: its
// `length` bytes of data after the header at `data`, all of them there.
series_fit fit_held_view(const std::string& name, const std::uint8_t* data, std::size_t length,
                         const fit_request& request);

// The plausible exact fits of one view, for the hint: every pair fit_series
// would keep after this view alone, the rest of `request` as there.
struct view_fits {
  std::optional<problem> failure{};  // as in series_fit
  std::vector<hnd_fit> plausible{};  // widest first
};

view_fits plausible_fits(const std::string& name, const fit_request& request);

// The candidates' pairs, in their order.
std::vector<hnd_fit> fit_pairs(const std::vector<fit_candidate>& candidates);

// Every exact fit of one stream ranked by its sample as fit_series ranks the
// candidates of a first view: plausible, doubtful (neither plausible nor
// clearly wrong), or clearly wrong.
enum class fit_rank { plausible, doubtful, wrong };

struct ranked_fit {
  hnd_fit fit;
  fit_rank rank;
};

struct ranked_fits {
  std::optional<problem> failure{};  // for a file, as in series_fit
  std::vector<ranked_fit> fits{};    // widest first
};

// Of the stream in [data, data + size), widths of the default fit_request.
ranked_fits stream_fits(const std::uint8_t* data, std::size_t size);

// Of the file `name`, its 1024-byte header skipped, ranked as fit_series
// ranks the candidates of a series of that one view.
ranked_fits file_fits(const std::string& name);

// The pairs, the likeliest first: plausible, doubtful, then clearly wrong,
// widest first within each.
std::vector<hnd_fit> likeliest_first(const std::vector<ranked_fit>& ranked);

// The plausible pairs other than ndets x nslices: those a problem of
// dimensions that do not fit the stream names.
std::vector<hnd_fit> plausible_others(const std::vector<ranked_fit>& ranked, std::int32_t ndets,
                                      std::int32_t nslices);

// The plausible exact fits of the file `name` other than ndets x nslices, as
// the hint finds them, reading no more than a conversion at that pair reads;
// none when it cannot be read.
std::vector<hnd_fit> other_fits(const std::string& name, std::int32_t ndets, std::int32_t nslices);
