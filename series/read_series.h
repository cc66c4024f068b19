// A series read whole into the caller's memory on several threads, each view
// with the size rules and checks of read_projection, straight into its slot.
//
// The views are handed out in order from one counter. A view that fails
// stops the handing out after it; since every view before it was handed out
// first, the failure told is always the first in order, and every view
// before it is read. The caller's go_on, asked on the calling thread between
// its views (that thread reads too), stops every thread; the Python module
// looks for signals there. Plain records, no output: words.h words them.
#pragma once

#include "outcome.h"
#include "series.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The work of one view on a thread: view i with that thread's buffer, kept
// from view to view. False when the view failed, which ends the handing out.
using view_task = std::function<bool(std::int64_t view, std::vector<std::uint8_t>& buffer)>;

// How a run in order ended: the views in [0, end) were all done; stopped
// when go_on said no.
struct in_order_run {
  std::int64_t end = 0;
  bool stopped = false;
};

// Runs work on the views [0, count), in order, on `threads` threads at most,
// this one among them (fewer when the system gives fewer). go_on, which may be
// empty, is asked on this thread alone, between its views. An exception a
// work throws ends the handing out and is thrown again here once every
// thread has finished.
in_order_run run_in_order(std::int64_t count, std::int64_t threads, const view_task& work,
                          const std::function<bool()>& go_on);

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
