// The dimensions of a series found from its streams, for -fit and for the
// hint a run gives when the dimensions it was told do not match the files.
//
// Each view is measured and the first bytes of its stream read: its exact fits
// (hnd_exact_fits) are the candidates, and each is decoded on the first rows
// of the view (hnd_sample_rows). Under its true dimensions a detector's image
// keeps within 16 bits; under a wrong pair almost every pixel of the sample
// wraps past them. A pair is kept while it fits every view examined and no
// sample of it is clearly wrong; it is found when it is the one pair kept and
// plausible in every view, after two views where the series has two: a true
// fit holds for every view, a coincidental one rarely for two. Images whose
// differences are mostly 0 (flat, a pure ramp) fit many pairs that all decode
// smoothly, their own among them or not, and images of full 32-bit values
// decode to no plausible pair: both are refused, never guessed.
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

// The most views examined.
inline constexpr std::int32_t fit_most_views = 4;

// A sample with at most one pixel in fit_plausible_share above 16 bits is
// plausible, unless more than one in fit_flat_share of its differences are 0:
// such a stream decodes smoothly under many pairs, its own among them or not,
// and leaves the choice open. One with at least one pixel in fit_wrong_share
// above 16 bits is clearly wrong.
inline constexpr std::int64_t fit_plausible_share = 100;
inline constexpr std::int64_t fit_flat_share = 2;
inline constexpr std::int64_t fit_wrong_share = 4;

// What is looked for: widths in [least_ndets, most_ndets], or only ndets when
// it is given (not 0), and only heights of nslices when it is given.
struct fit_request {
  std::int32_t least_ndets = fit_least_ndets;
  std::int32_t most_ndets = fit_most_ndets;
  std::int32_t ndets = 0;
  std::int32_t nslices = 0;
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
// clearly wrong in one (it is then sampled no more).
struct fit_candidate {
  hnd_fit fit;
  std::int64_t pixels = 0;
  std::int64_t wide = 0;
  std::int64_t zeros = 0;
  bool plausible = true;
  bool wrong = false;
  friend bool operator==(const fit_candidate&, const fit_candidate&) = default;
};

struct series_fit {
  fit_verdict verdict = fit_verdict::no_fit;
  hnd_fit found{};
  std::string file;  // the view that decided it: the last one examined
  std::int32_t views = 0;
  // The pairs that fit every view examined exactly, widest first, with their
  // samples; on no_fit after the first view, those of the views before it.
  std::vector<fit_candidate> candidates;
  std::optional<problem>
      failure;  // on unreadable: vanished, cannot_open, not_regular, read_failed or short_read
};

// Chooses the pair of the series whose first views are `names`, in order, the
// names the scan found. Examines at most fit_most_views of them, and of each
// reads at most hnd_fit_reads of its data (after the 1024-byte header) and,
// for the candidates, the bytes their samples need. No names gives no_fit
// with no file.
series_fit fit_series(const std::vector<std::string>& names, const fit_request& request);

// The same choice for one view already in memory, named `name`: its
// `length` bytes of data after the header at `data`, all of them there.
series_fit fit_held_view(const std::string& name, const std::uint8_t* data, std::size_t length,
                         const fit_request& request);

// The plausible exact fits of one view, for the hint: every pair fit_series
// would keep after this view alone, the rest of `request` as there.
struct view_fits {
  std::optional<problem> failure;  // as in series_fit
  std::vector<hnd_fit> plausible;  // widest first
};

view_fits plausible_fits(const std::string& name, const fit_request& request);

// The candidates' pairs, in their order.
std::vector<hnd_fit> fit_pairs(const std::vector<fit_candidate>& candidates);
