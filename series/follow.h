// Following a series while it is written: each view given once it is
// complete, in index order, for the program's -follow and the Python
// module's follow alike.
//
// An acquisition writes its views one by one, often onto a share. A view is
// complete when its writer is done with it and it passes every check a view
// passes in any run. The writer is done with a view when the folder's
// events say it was closed after writing or renamed into its name (inotify
// on Linux), or else when polling sees its size and time of change stay the
// same for follow_settle. Events only make it faster: the poll runs beside
// them every follow_poll, so a share that reports no events for another
// machine's writes is followed too, within follow_settle and one poll. The
// poll opens each file it looks at to measure it, so that a network file
// system checks its cached attributes with the server (close-to-open).
//
// The checks are the caller's, as it reads the view anyway: follow_complete
// says whether what it read is complete. A view that is not is looked at
// again at each change, and given as it is (to be told as now, a problem or
// a note) only once it has not changed for the quiet time.
//
// A follow ends at the views asked for, when no view has become complete for
// the quiet time, or when the caller's go_on says no or an ending signal
// asks the run to end (files.h, ending_asked), which also wakes the wait at
// once. An index missing while a later one is done is waited for the quiet
// time, then given up: the later view is given with the gap before it.
//
//   series_follow f = start_follow({.prefix = "scans/Proj_", .first = 0, .quiet = 30s});
//   for (follow_step step = next_view(f, {}); step.kind == follow_kind::ready ||
//        step.kind == follow_kind::as_it_is; step = next_view(f, {})) {
//     projection_read read = read_projection(step.name, ...);
//     if (step.kind == follow_kind::ready && !follow_complete(read)) { view_failed(f); continue; }
//     view_taken(f);  // and use the view
//   }
//   stop_follow(f);
#pragma once

#include "files.h"
#include "series.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// How long polling must see a view's size and time of change unchanged for
// its writer to count as done, and how often the files are looked at beside
// the folder's events. A settle time of one second outlasts the pauses of a
// writer that flushes piece by piece and the time a network share takes to
// show another machine's last write; a writer's longer pause only costs a
// check that fails and is made again at the next change. The same rule takes
// a view whose writer holds it open after its last write, with events as
// without them. Together they keep a view found by polling alone within
// 1.25 s of its writer's last write, at a few system calls four times a
// second while waiting.
inline constexpr std::chrono::milliseconds follow_settle{1000};
inline constexpr std::chrono::milliseconds follow_poll{250};

struct follow_request {
  std::string prefix;                     // the series' prefix, as naming.h forms its names
  std::int64_t first = 0;                 // the first index waited for
  std::int64_t views = -1;                // most views to give, -1 for no limit
  std::chrono::milliseconds quiet{1000};  // how long a view is waited for, and a view that fails
  // Views done one after another that the first view waits for, up to the
  // quiet time from when it was done: -fit's first views.
  std::int64_t first_views = 1;
  std::chrono::milliseconds settle = follow_settle;
  std::chrono::milliseconds poll = follow_poll;
};

// What the wait for the next view came to.
enum class follow_kind {
  ready,     // `name`, of `index`, is done by its writer: read and check it, then view_taken or view_failed
  as_it_is,  // `name` failed its check and has not changed for the quiet time: take it as it is (view_taken)
  quiet,     // no view became complete for the quiet time after the last one taken
  limit,     // the views asked for were taken
  ending,    // go_on said no, or an ending signal asked the run to end
  not_yet,   // with wait false: no view is ready at this moment
};

struct follow_step {
  follow_kind kind;
  std::int64_t index = 0;  // the view given, or for quiet the index waited for
  std::string name{};      // its file
  // For ready and as_it_is: the first index after the last view taken
  // (first before any). Below `index`, the indices from it were missing for
  // the quiet time while this view was done: a gap, given up.
  std::int64_t gap_from = 0;
};

// What the poll and the events have seen of one file.
struct follow_seen {
  bool there = false;
  std::int64_t size = -1;  // -1 for a name that is there but no regular file that opens
  std::int64_t modified = 0;
  std::chrono::steady_clock::time_point unchanged_since{};  // when size and time of change were last new
  bool closed = false;  // an event said it was closed after writing, or renamed in, since that change
  bool failed = false;  // its check failed at this size and time of change
};

// A view taken, as view_failed_at goes back to it.
struct follow_taken {
  std::int64_t gap_from = 0;  // the first index after the view taken before it
  follow_seen seen{};         // what the follow had seen of it when it was given
};

// The state of a follow. Made by start_follow, given back by stop_follow.
struct series_follow {
  follow_request request;
  folder_watch watch{};
  std::int64_t next = 0;   // the index waited for
  std::int64_t taken = 0;  // views taken
  std::int64_t gap_from = 0;
  std::chrono::steady_clock::time_point last_view{};  // the last view taken, or the start
  std::chrono::steady_clock::time_point next_poll{};
  std::map<std::int64_t, follow_seen> seen{};          // the index waited for and later ones found
  std::chrono::steady_clock::time_point listed{};      // when the folder was last listed for later views
  std::int64_t offered = -1;                           // the view given by the last next_view, -1 for none
  std::chrono::steady_clock::time_point gap_since{};   // when a later view was first seen done, {} for none
  std::map<std::int64_t, follow_taken> recent{};       // the views taken last
  std::chrono::steady_clock::time_point first_done{};  // when the first view was done, {} before
};

// Starts following: watches the prefix's folder where the system reports
// events (falls back to polling alone where it does not). Looks at no file.
series_follow start_follow(const follow_request& request);

// Gives back what the follow holds (the watch). Idempotent.
void stop_follow(series_follow& f);

// Waits for the next view, in index order: the first view not yet taken
// whose writer is done, or an ending. Calls `waiting` (if set) at each poll
// while it waits, with the index waited for and how long it has been, for a
// progress line; `go_on` (if set) at each poll too, and its false ends the
// follow (ending). Never gives a view twice once it is taken.
// With `wait` false it looks once, without waiting, and says not_yet where
// nothing is ready: a caller that converts on several threads puts the views
// it holds in place before it waits.
follow_step next_view(
    series_follow& f, const std::function<bool()>& go_on,
    const std::function<void(std::int64_t index, std::chrono::milliseconds waited)>& waiting = {},
    bool wait = true);

// The view next_view gave was complete (or is taken as it is): the follow
// goes on with the index after it.
void view_taken(series_follow& f);

// The view next_view gave as ready failed its check: it is given again once
// it changes, or as_it_is once it has not changed for the quiet time.
void view_failed(series_follow& f);

// The view next_view gave is left for now and given again at the next call,
// as -fit does with the first views before any is converted.
void view_left(series_follow& f);

// A caller that takes views ahead, before their checks are made (on several
// threads), and finds that the view of `index` it took failed after all:
// the follow goes back to that index, and the view is given again once it
// changes, or as_it_is once it has not changed for the quiet time. The views
// after it are given again too.
void view_failed_at(series_follow& f, std::int64_t index);

// The files after the view given (and it first) whose writers are done with
// them, as far as one follows another with no index missing, at most `most`:
// the first views -fit finds the dimensions from.
std::vector<std::string> views_done(const series_follow& f, std::size_t most);

// The views done that -fit finds the dimensions from: views_done, as far as
// one that shows unwritten bytes. A writer that makes its files at their
// full size first leaves the next view done by its settle time and not yet
// filled, which no pair fits.
std::vector<std::string> views_to_fit(const series_follow& f, std::size_t most);

// Whether a view read with the size rules and decoded is complete: no
// problem, nothing after its stream, no sign of unwritten bytes.
bool follow_complete(const projection_read& read);
