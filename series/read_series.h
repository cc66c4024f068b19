// A series read whole into the caller's memory on several threads, each view
// with the size rules and checks of read_projection, straight into its slot.
//
// The views are handed out in order (in_order.h). A view that fails stops
// the handing out after it; since every view before it was handed out first,
// the failure told is always the first in order, and every view before it is
// read. The caller's go_on, asked on the calling thread before each view is
// taken, stops every thread; the Python module looks for signals there.
// Plain records, no output: words.h words them.
#pragma once

#include "outcome.h"
#include "series.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The outcome of the views of a series read into one block of images.
struct series_views {
  std::vector<projection_read> views;  // one a name; those after the first failure may be unread
  std::int32_t read = 0;               // the views read in order before the first failure
  bool stopped = false;                // go_on ended the reading
  std::int32_t with_bytes_left = 0;    // of the views read, those with bytes after their stream
  std::int32_t with_unwritten = 0;     // and those that looked unwritten in part
  // The problems a reader tells, in the order of the views they name: the
  // first view read with bytes after its stream (its pairs that fit filled
  // in) and the first that looks unwritten, as note_problem makes them, then
  // the failure that ended the reading. A strict reader ends at the first;
  // another tells the first two kinds as notes and ends at the failure.
  std::vector<problem> told;
  // The views read whose stream is an earlier one's, in order, as notes of
  // kind repeated naming the earlier; one that looks unwritten is told as that.
  std::vector<run_note> repeated;
  bool same_size_failure = false;  // the failure is of a file of exactly the size of an image and its header
};

// Reads the views `names` into `images`, view k at images + k * ndets *
// nslices pixels, on `threads` threads at most. Needs usable dimensions
// (settings_problem); the images of views that failed or were left unread
// hold whatever they held. With `rows` (not 0) only each view's first rows,
// view k at images + k * ndets * rows, checked as read_projection checks
// them; with `headers`, view k's header bytes at headers + k * 1024.
series_views read_views(const std::vector<std::string>& names, std::int32_t ndets, std::int32_t nslices,
                        std::uint32_t* images, std::int64_t threads, const std::function<bool()>& go_on,
                        std::int32_t rows = 0, std::uint8_t* headers = nullptr);
