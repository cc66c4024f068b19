// The conversion of a whole series, run_series: each view read, decoded and
// written to its temporary, on one thread or several, and put in place in
// index order on the calling thread, which alone tells the caller what each
// view came to. A run goes through its steps in order: the scan, the
// dimensions -fit finds, the views, the series header, the flush of the
// folder and the notes of its end.
#include "series.h"

#include "files.h"
#include "fit.h"
#include "follow.h"
#include "in_order.h"
#include "text.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace {

// Whether the names `a` and `b` are of one file: the same file where both
// are there, or the same name in one folder where either is not yet.
bool one_file(const std::string& a, const std::optional<file_identity>& a_is, const std::string& b) {
  if (a_is && identity_of(b) == a_is) return true;
  const std::size_t a_at = file_name_start(a);
  const std::size_t b_at = file_name_start(b);
  if (a.compare(a_at, std::string::npos, b, b_at, std::string::npos) != 0) return false;
  const std::string a_folder = a_at == 0 ? "." : a.substr(0, a_at);
  const std::string b_folder = b_at == 0 ? "." : b.substr(0, b_at);
  if (a_folder == b_folder) return true;
  const std::optional<file_identity> folder = identity_of(a_folder);
  return folder && identity_of(b_folder) == folder;
}

problem write_problem(const file_status& w, const std::string& name) {
  const problem_kind kind =
      w.kind == file_kind::cannot_create ? problem_kind::create_failed : problem_kind::write_failed;
  return {.kind = kind,
          .file = name,
          .error = w.error,
          .only_owner_replaces = kind == problem_kind::write_failed && only_owner_replaces(name),
          .held_open = w.kind == file_kind::held_open};
}

// The MetaImage header of a converted series: the outputs, named relative to
// the header's own folder, are the slices of one volume, view after view.
std::string series_header(const run_settings& s, const names_table& names) {
  const std::size_t folder = output_folder(s).size();
  std::string text = format_line(
      "ObjectType = Image\nNDims = 3\nDimSize = %d %d %d\nElementType = MET_UINT\n"
      "ElementByteOrderMSB = False\nElementDataFile = LIST 2D\n",
      s.ndets, s.nslices, names.count);
  for (std::int32_t i = 0; i < names.count; ++i)
    text.append(output_name(s, names.rows[i]).substr(folder)).append("\n");
  return text;
}

// One view converted as far as its output's temporary: the work a run does
// for each view, on whichever thread converts it. Its stream is read with the
// size rules, decoded into the thread's image and written to the temporary
// of its output, which the run then puts in place in the order of the views.
struct view_work {
  stream_read stream;                    // the same-size case, and how reading failed
  std::string output_name{};             // where its output goes
  projection_read read{};                // how decoding went: a failure, or bytes left and signs
  file_status written{};                 // how writing the temporary went, once decoded
  pending_output output{};               // the temporary, once written (write_unplaced)
  const std::uint32_t* image = nullptr;  // decoded into, as it stays until the view is given back
  // The stream's length and sample_hash, taken while the thread's buffer
  // holds it: by the time the view is taken in, the buffer may hold the
  // thread's next view.
  std::int64_t stream_length = 0;
  std::uint64_t stream_hash = 0;
};

// What a view is decoded as and into.
struct view_target {
  const std::string& input;
  std::int32_t ndets;
  std::int32_t nslices;
  std::uint32_t* image;
  bool durable;  // its temporary is to wait in a batch (write_unplaced)
};

// The rest of a view's work once read_stream has left its stream in `buffer`
// as `work.stream`: decodes it into the target's image and, where that
// succeeds, writes the image to the temporary of `work.output_name`. Safe to
// call on several threads, each with its own image and buffer.
void finish_view(view_work& work, const view_target& to, const std::vector<std::uint8_t>& buffer) {
  work.read = decode_projection(to.input, work.stream, to.ndets, to.nslices, to.image, buffer);
  work.image = to.image;
  if (work.read.failure) return;
  const std::size_t bytes = static_cast<std::size_t>(to.ndets) * static_cast<std::size_t>(to.nslices) * 4;
  work.written = write_unplaced(work.output, work.output_name, to.image, bytes, to.durable);
}

// A view's temporary, removed unless it is handed on (its `temporary` then
// empty) before this goes.
struct unplaced {
  explicit unplaced(pending_output&& p) : output(std::move(p)) {}
  pending_output output;
  unplaced(const unplaced&) = delete;
  unplaced& operator=(const unplaced&) = delete;
  ~unplaced() {
    if (output.temporary) discard_output(output);
  }
};

// What a thread converts its views with, a buffer for their streams and the
// image they are decoded into, and what it holds: the stream of the view it
// reads ahead, and the work of the view it holds until it is given back,
// whose temporary goes with it unless it was handed on.
struct view_slot {
  std::vector<std::uint8_t> buffer;
  std::uint32_t* image = nullptr;
  stream_read ahead;
  view_work work;
  view_slot() = default;
  view_slot(const view_slot&) = delete;
  view_slot& operator=(const view_slot&) = delete;
  view_slot(view_slot&&) = delete;
  view_slot& operator=(view_slot&&) = delete;
  ~view_slot() {
    if (work.output.temporary) discard_output(work.output);
  }
};

// An output written and not yet in place, and what its view came to.
struct written_output {
  std::string name;
  std::string input;
  std::int64_t bytes_left;
  bool zeros_left;
  unwritten_view unwritten;
  std::int64_t gap_from;  // the missing indices before it, from and to; 0 to -1 for none
  std::int64_t gap_to;
  std::string repeat_of{};  // the earlier view whose stream it repeats, if one does
};

// The views of a kind of note a run has told of, and the last of them:
// the first views_named are named, the rest counted.
struct named_views {
  std::int64_t views = 0;
  std::string last{};
};

bool named(named_views& kind, const std::string& file) {
  kind.last = file;
  return ++kind.views <= views_named;
}

// One run over a series, its steps in the order they are taken.
class series_run {
 public:
  series_run(const run_settings& settings, const run_listener& listener, names_allocator allocate);
  ~series_run() { free_names_table(names_); }
  series_run(const series_run&) = delete;
  series_run& operator=(const series_run&) = delete;

  run_outcome run();

 private:
  // Every note but the dimensions -fit found and the temporaries removed is
  // of a view or of what the scan found, and spoils a clean run.
  void tell(const run_note& n) {
    if (n.kind != note_kind::fitted && n.kind != note_kind::leftovers_removed) ++outcome_.view_notes;
    if (listener_.note) listener_.note(n, s_);
  }
  bool ended() const { return outcome_.stop || outcome_.stopped; }
  // A followed run ended by a signal ends as a complete one: its summary,
  // its header and its picture, for the views converted.
  bool ended_complete() const { return !outcome_.stop && (!outcome_.stopped || s_.follow); }
  std::string input_of(std::int64_t i);
  void refuse_picture_over_series();
  void fit_dimensions();
  bool hint(const std::string& name, const std::vector<hnd_fit>& known = {});
  void remove_leftovers_first();
  void convert_views();
  // -follow (follow.h): the views as their writers finish them.
  void follow_views();
  bool fit_followed(series_follow& f);
  bool follow_ending(const follow_step& step);
  bool follow_take(in_order_pool& pool, series_follow& f, std::int64_t attempt);
  void follow_wait(std::int64_t index, std::chrono::milliseconds waited) const;
  bool take_view(in_order_pool& pool, std::int32_t i);
  std::string same_stream(std::int32_t i, std::int64_t length, std::uint64_t hash);
  void start_threads(in_order_pool& pool);
  bool read_ahead(std::int64_t i, view_slot& slot);
  bool convert(std::int64_t i, view_slot& slot);
  void take_in(std::int32_t i, view_slot& slot);
  std::optional<problem> strict_problem(std::int32_t i, const written_output& w, const projection_read& read);
  void settle(const place_result& placed);
  void tell_placed(const written_output& w);
  void place_waiting();
  void write_header();
  void sync_outputs();
  void tell_end();
  void tell_more(const named_views& kind);
  std::optional<go_on_point> rest() const;

  run_settings s_;
  const run_listener& listener_;
  names_table names_;
  scan_result scan_;
  fit_request request_{};
  run_outcome outcome_{};
  std::vector<view_slot> slots_{};
  // Outputs written and not yet in place, in order: with -sync they wait in
  // a batch until it is placed, otherwise each is placed as it is taken.
  durable_batch batch_{};
  std::vector<written_output> waiting_{};
  stream_record streams_{};   // the views converted
  named_views with_bytes_{};  // bytes after the stream, zero padding with them
  named_views unwritten_{};
  named_views gaps_{};
  named_views repeated_{};
  // Under -follow, the views offered as ready, in the order the pool hands
  // them out; its threads read their names under the lock.
  std::mutex offered_lock_{};
  std::deque<follow_step> offered_{};
};

series_run::series_run(const run_settings& settings, const run_listener& listener, names_allocator allocate)
    : s_(settings), listener_(listener), names_(make_names_table(settings.fn_proj, allocate)) {
  // A followed series is not scanned: each view is waited for in turn.
  if (s_.follow) scan_.first_candidate = scan_.last_candidate = candidate_name(s_.fn_proj, s_.ist);
  else scan_ = scan_series(s_, names_);
  outcome_.ndets = s_.ndets;
  outcome_.nslices = s_.nslices;
  outcome_.found = names_.count;
  outcome_.first_candidate = scan_.first_candidate;
  outcome_.beyond_limit = scan_.beyond_limit;
  outcome_.last_name = scan_.last_candidate;
}

run_outcome series_run::run() {
  refuse_picture_over_series();
  if (s_.follow) {
    follow_views();
  } else if (!ended()) {
    fit_dimensions();
    remove_leftovers_first();
    convert_views();
  }
  if (!ended()) outcome_.stop = scan_.stop;
  write_header();
  sync_outputs();
  tell_end();
  outcome_.rest = rest();
  return outcome_;
}

// The views are put in place in index order, so those in place are the
// first `converted` found; a candidate that stopped the scan is the view
// after them once all are.
std::optional<go_on_point> series_run::rest() const {
  if (!ended()) return std::nullopt;
  // A run ended by a signal before its first output goes on where it began;
  // a problem's own line says as much where nothing is in place.
  if (outcome_.converted == 0) {
    if (!outcome_.stopped) return std::nullopt;
    return go_on_point{.last_in_place = "",
                       .next_index = names_.count > 0 ? names_.indices[0] : s_.ist,
                       .left = s_.nviews_given ? std::optional(s_.nviews) : std::nullopt};
  }
  const auto converted = static_cast<std::size_t>(outcome_.converted);
  std::int32_t next = 0;
  if (outcome_.converted < names_.count) next = names_.indices[converted];
  else if (scan_.stop) next = scan_.last_index;
  // A followed series goes on after its last view.
  else if (s_.follow) next = names_.indices[converted - 1] + 1;
  else return std::nullopt;
  return go_on_point{.last_in_place = names_.rows[converted - 1],
                     .next_index = next,
                     .left = s_.nviews_given ? std::optional(s_.nviews - outcome_.converted) : std::nullopt};
}

// A picture written where a view or an output of the series is would put
// an image of the run in its place after the run: refused before any view
// is converted, as the views of the series are known once it is scanned.
void series_run::refuse_picture_over_series() {
  if (s_.png.empty()) return;
  const std::optional<file_identity> picture = identity_of(s_.png);
  const auto refuse = [&](problem_kind kind, const std::string& name) {
    if (!one_file(s_.png, picture, name)) return false;
    outcome_.stop = problem{.kind = kind, .file = s_.png, .same_as = name};
    return true;
  };
  for (std::int32_t i = 0; i < names_.count; ++i)
    if (refuse(problem_kind::picture_over_view, names_.rows[i]) ||
        refuse(problem_kind::picture_over_output, output_name(s_, names_.rows[i])))
      return;
  if (s_.mhd && names_.count > 0) refuse(problem_kind::picture_over_output, series_header_name(s_));
}

// What -d and -z leave open is found from the first views, before any is
// converted: a refusal converts nothing.
void series_run::fit_dimensions() {
  if (!s_.fit || names_.count == 0) return;
  if (s_.ndets_given) request_.ndets = s_.ndets;
  if (s_.nslices_given) request_.nslices = s_.nslices;
  std::vector<std::string> first;
  for (std::int32_t i = 0; i < names_.count && i < fit_most_views; ++i) first.emplace_back(names_.rows[i]);
  const series_fit fitted = fit_series(first, request_);
  if (fitted.verdict != fit_verdict::found) {
    outcome_.stop = fit_problem(fitted, request_);
    return;
  }
  s_.ndets = outcome_.ndets = fitted.found.ndets;
  s_.nslices = outcome_.nslices = fitted.found.nslices;
  tell({.kind = note_kind::fitted, .count = fitted.views, .names = fitted.left_out, .fits = {fitted.found}});
}

// A first file that does not match the dimensions given but fits others
// exactly says which: those `known` already, or else those found reading as
// much of it as -fit would. A read bounded by the dimensions in force would
// find nothing where they are far smaller than the stream's ("-d 1").
bool series_run::hint(const std::string& name, const std::vector<hnd_fit>& known) {
  if (s_.fit) return false;
  std::vector<hnd_fit> fits = known;
  if (fits.empty())
    for (const hnd_fit& f : plausible_fits(name, request_).plausible)
      if (f != hnd_fit{.ndets = s_.ndets, .nslices = s_.nslices}) fits.push_back(f);
  if (fits.empty()) return false;
  tell({.kind = note_kind::fits_other, .file = name, .fits = fits});
  return true;
}

// What ended runs left in the outputs' folder goes before the first output
// is made there, and is told.
void series_run::remove_leftovers_first() {
  if ((names_.count == 0 && !s_.follow) || outcome_.stop) return;
  if (const std::size_t left = remove_leftovers(output_folder(s_)); left > 0)
    tell({.kind = note_kind::leftovers_removed,
          .file = output_folder(s_),
          .count = static_cast<std::int64_t>(left)});
}

// A slot a thread. Each view is read ahead into its thread's buffer, then
// decoded into its image and written once the thread's last view is given
// back. The first view, converted on this thread before any other thread
// starts, passes the size rules before any image is taken, so that
// dimensions far beyond the files are told as a file too small, not as an
// image the system cannot give.
void series_run::convert_views() {
  slots_ =
      std::vector<view_slot>(static_cast<std::size_t>(std::max(1, std::min(run_threads(s_), names_.count))));
  in_order_pool pool(
      names_.count, slots_.size(), [this](std::int64_t i, std::size_t k) { return read_ahead(i, slots_[k]); },
      [this](std::int64_t i, std::size_t k) { return convert(i, slots_[k]); });
  try {
    for (std::int32_t i = 0; i < names_.count && !outcome_.stop; ++i) {
      // A caller that ends the run (the module, on a signal): no later view
      // is put in place, and what threads wrote of them goes with the slots.
      if (listener_.go_on && !listener_.go_on()) {
        outcome_.stopped = true;
        break;
      }
      if (!take_view(pool, i)) break;
      if (i == 0 && slots_.size() > 1 && !outcome_.stop) start_threads(pool);
    }
    pool.stop();
  } catch (...) {
    // A caller whose own step throws: what is written is placed before it
    // goes on, and no later view's temporary stays.
    pool.stop();
    slots_.clear();
    place_waiting();
    throw;
  }
  slots_.clear();
  place_waiting();
}

// Under -follow the views are not scanned but waited for (follow.h), each
// converted once its writer is done with it and it passes every check, and
// put in place in index order until the -s count, the quiet time or an
// ending signal. The pool hands out the views offered as ready, in order,
// taken at once from the follow; one that fails its check when it is taken
// sends the follow back to it, and the views after it, converted ahead, go
// with that pool, which is made anew.
void series_run::follow_views() {
  series_follow f = start_follow({.prefix = s_.fn_proj,
                                  .first = s_.ist,
                                  .views = s_.nviews_given ? s_.nviews : -1,
                                  .quiet = std::chrono::seconds(*s_.follow),
                                  // -fit's pair is told by two views that agree.
                                  .first_views = s_.fit ? 2 : 1});
  const bool fitted = !s_.fit || fit_followed(f);
  if (fitted) remove_leftovers_first();
  slots_ = std::vector<view_slot>(static_cast<std::size_t>(std::max(1, run_threads(s_))));
  // The views in flight at most: those the threads hold, and as many waiting.
  const auto most_in_flight = static_cast<std::int64_t>(2 * slots_.size());
  bool again = fitted && !ended();
  while (again) {
    again = false;
    {
      const std::lock_guard<std::mutex> hold(offered_lock_);
      offered_.clear();
    }
    in_order_pool pool(
        0, slots_.size(), [this](std::int64_t i, std::size_t k) { return read_ahead(i, slots_[k]); },
        [this](std::int64_t i, std::size_t k) { return convert(i, slots_[k]); }, true);
    if (slots_.size() > 1 && slots_.front().image != nullptr) start_threads(pool);
    std::int64_t handed = 0;
    std::int64_t taken = 0;
    for (;;) {
      // Nothing in flight: the follow may wait. Otherwise it only looks, and
      // the views in hand are put in place before any wait.
      const follow_step step = taken == handed
                                   ? next_view(f, listener_.go_on,
                                               [this](std::int64_t index, std::chrono::milliseconds waited) {
                                                 follow_wait(index, waited);
                                               })
                               : handed - taken < most_in_flight ? next_view(f, listener_.go_on, {}, false)
                                                                 : follow_step{.kind = follow_kind::not_yet};
      if (step.kind == follow_kind::ready || step.kind == follow_kind::as_it_is) {
        {
          const std::lock_guard<std::mutex> hold(offered_lock_);
          offered_.push_back(step);
        }
        view_taken(f);
        pool.extend(++handed);
        continue;
      }
      // The views in flight put in place: one before the follow looks again,
      // all before it ends. One that fails its check sends the follow back
      // to it, unless the run is asked to end.
      bool failed = false;
      while (taken < handed && !ended() && !failed) {
        failed = !follow_take(pool, f, taken++);
        if (!failed && names_.count == 1 && slots_.size() > 1) start_threads(pool);
        if (step.kind == follow_kind::not_yet) break;
      }
      if (failed || ended()) {
        again = failed && !ended() && step.kind != follow_kind::ending;
        break;
      }
      // Under -sync a view waits in its batch: placed before the follow waits.
      if (s_.sync && taken == handed) place_waiting();
      if (ended()) break;
      if (step.kind == follow_kind::not_yet) continue;
      follow_ending(step);
      break;
    }
    pool.stop();
    // What the threads converted ahead of the view that failed, or of the
    // ending, goes: none of it was put in place.
    for (view_slot& each : slots_)
      if (each.work.output.temporary) discard_output(each.work.output);
  }
  stop_follow(f);
  slots_.clear();
  place_waiting();
  outcome_.found = names_.count;
}

// The dimensions -fit finds from the first views once their writers are
// done with them. Those that fit no pair yet are looked at again at their
// next change, and refused only once unchanged for the quiet time.
bool series_run::fit_followed(series_follow& f) {
  if (s_.ndets_given) request_.ndets = s_.ndets;
  if (s_.nslices_given) request_.nslices = s_.nslices;
  for (;;) {
    const follow_step step = next_view(
        f, listener_.go_on,
        [this](std::int64_t index, std::chrono::milliseconds waited) { follow_wait(index, waited); });
    if (step.kind != follow_kind::ready && step.kind != follow_kind::as_it_is) return follow_ending(step);
    const std::vector<std::string> first = step.kind == follow_kind::ready
                                               ? views_to_fit(f, fit_most_views)
                                               : std::vector<std::string>{step.name};
    const series_fit fitted = fit_series(first, request_);
    if (fitted.verdict == fit_verdict::found) {
      s_.ndets = outcome_.ndets = fitted.found.ndets;
      s_.nslices = outcome_.nslices = fitted.found.nslices;
      tell({.kind = note_kind::fitted,
            .count = fitted.views,
            .names = fitted.left_out,
            .fits = {fitted.found}});
      view_left(f);
      return true;
    }
    if (step.kind == follow_kind::as_it_is) {
      outcome_.stop = fit_problem(fitted, request_);
      return false;
    }
    view_failed(f);
  }
}

// How a follow that gave no view ended: at the views asked for, at the
// quiet time (told), or asked to end. False for a run that ends there.
bool series_run::follow_ending(const follow_step& step) {
  if (step.kind == follow_kind::quiet)
    tell({.kind = note_kind::no_view_came,
          .file = outcome_.converted > 0 ? std::string(names_.rows[names_.count - 1]) : std::string(),
          .count = *s_.follow,
          .names = {candidate_name(s_.fn_proj, step.index)}});
  if (step.kind == follow_kind::ending) outcome_.stopped = true;
  return false;
}

// The `attempt`-th view offered taken from its thread: false where it failed
// its check and the follow went back to it, or where the run ended. A view
// offered as it is is told as now, a problem or its notes.
bool series_run::follow_take(in_order_pool& pool, series_follow& f, std::int64_t attempt) {
  const follow_step step = [&] {
    const std::lock_guard<std::mutex> hold(offered_lock_);
    return offered_[static_cast<std::size_t>(attempt)];
  }();
  try {
    const std::optional<std::size_t> k = pool.take(attempt);
    if (!k) return false;
    view_slot& slot = slots_[*k];
    if (listener_.go_on && !listener_.go_on()) {
      outcome_.stopped = true;
      return false;
    }
    if (step.kind == follow_kind::ready && !follow_complete(slot.work.read)) {
      discard_output(slot.work.output);
      pool.give_back(attempt);
      view_failed_at(f, step.index);
      return false;
    }
    // Under -strict, the gap before this view (step.gap_from to its index)
    // is its problem: the names' indices carry it to take_in's gap.
    if (!add_name(names_, step.name, step.index)) {
      outcome_.stop = problem{.kind = problem_kind::out_of_memory, .file = step.name};
      return false;
    }
    take_in(names_.count - 1, slot);
  } catch (const std::bad_alloc&) {
    outcome_.stop = problem{.kind = problem_kind::memory_refused, .file = step.name};
    return false;
  }
  pool.give_back(attempt);
  return true;
}

void series_run::follow_wait(std::int64_t index, std::chrono::milliseconds waited) const {
  if (listener_.waiting)
    listener_.waiting(outcome_.converted, candidate_name(s_.fn_proj, index),
                      std::chrono::duration_cast<std::chrono::seconds>(waited).count());
}

// View i taken from its thread, told and given back; false where the
// handing out ended before it. Memory refused to a view's work, on whichever
// thread, is a problem of that view.
bool series_run::take_view(in_order_pool& pool, std::int32_t i) {
  try {
    const std::optional<std::size_t> k = pool.take(i);
    if (!k) return false;
    // A signal that came while the view was converted ends the run at its
    // boundary: its temporary goes with its slot.
    if (listener_.go_on && !listener_.go_on()) {
      outcome_.stopped = true;
      return false;
    }
    take_in(i, slots_[*k]);
  } catch (const std::bad_alloc&) {
    outcome_.stop = problem{.kind = problem_kind::memory_refused, .file = names_.rows[i]};
    return false;
  }
  pool.give_back(i);
  return true;
}

// The rest on threads of their own, where the system gives them. Their
// buffers are taken here, at twice the first view's stream, as read_stream
// would double them: a buffer a thread replaced itself would stay resident
// in that thread's own heap after it is given back. A buffer refused here is
// asked for again by the view that needs it.
void series_run::start_threads(in_order_pool& pool) {
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(
      std::uint64_t{2} * slots_.front().buffer.size(), hnd_longest_stream(s_.ndets, s_.nslices)));
  for (view_slot& each : slots_) reserve_buffer(each.buffer, room);
  pool.start();
}

// The file of view i, as the pool hands it out: a row of the names table,
// or under -follow the view offered as the i-th ready.
std::string series_run::input_of(std::int64_t i) {
  if (!s_.follow) return names_.rows[i];
  const std::lock_guard<std::mutex> hold(offered_lock_);
  return offered_[static_cast<std::size_t>(i)].name;
}

bool series_run::read_ahead(std::int64_t i, view_slot& slot) {
  slot.ahead = read_stream(input_of(i), s_.ndets, s_.nslices, slot.buffer);
  // A followed view that is not complete yet is looked at again later.
  return !slot.ahead.failure || s_.follow;
}

bool series_run::convert(std::int64_t i, view_slot& slot) {
  const std::string input = input_of(i);
  slot.work = view_work{.stream = std::move(slot.ahead), .output_name = output_name(s_, input)};
  if (!slot.work.stream.failure && slot.image == nullptr)
    for (view_slot& each : slots_) each.image = listener_.image(s_.ndets, s_.nslices);
  finish_view(
      slot.work,
      {.input = input, .ndets = s_.ndets, .nslices = s_.nslices, .image = slot.image, .durable = s_.sync},
      slot.buffer);
  if (!slot.work.read.failure) {
    slot.work.stream_length = slot.work.stream.data_length - slot.work.read.bytes_left;
    slot.work.stream_hash = sample_hash(slot.buffer.data(), slot.work.stream_length);
  }
  return (!slot.work.read.failure || s_.follow) && succeeded(slot.work.written);
}

// The earlier view whose stream view i's repeats, or "" for none.
std::string series_run::same_stream(std::int32_t i, std::int64_t length, std::uint64_t hash) {
  const std::optional<std::int32_t> earlier = earlier_stream(
      streams_, i, length, hash, [this](std::int32_t k) { return std::string(names_.rows[k]); }, s_.ndets,
      s_.nslices);
  return earlier ? std::string(names_.rows[*earlier]) : std::string();
}

// What view i came to, told and its output put in place, in index order.
void series_run::take_in(std::int32_t i, view_slot& slot) {
  view_work& work = slot.work;
  const std::string input = names_.rows[i];
  unplaced written{std::move(work.output)};
  if (work.stream.same_size) {
    ++outcome_.same_size_views;
    if (listener_.same_size) listener_.same_size(input, s_);
  }
  // A view that does not fit the pair -fit found is a problem of its own,
  // and what was written of it goes with `written`.
  if (s_.fit) work.read = held_to_fit(input, std::move(work.read), request_, s_.ndets, s_.nslices);
  if (work.read.failure) {
    const problem_kind kind = work.read.failure->kind;
    outcome_.stop = work.read.failure;
    // Where other dimensions explain the file, a recent change is no lead.
    if (i == 0 && (kind == problem_kind::too_small || kind == problem_kind::stream_failed) &&
        hint(input, work.read.failure->fits) && !shows_unwritten_bytes(input))
      outcome_.stop->changed_lately = false;
    return;
  }
  const std::string& output = work.output_name;
  const auto at = static_cast<std::size_t>(i);
  // A view that looks unwritten is told as that alone, and is no earlier
  // view for a later one's stream: its zero bytes are no image.
  const bool unwritten = work.read.unwritten.sign != unwritten_sign::none;
  written_output done{
      .name = output,
      .input = input,
      .bytes_left = work.read.bytes_left,
      .zeros_left = work.read.zeros_left,
      .unwritten = work.read.unwritten,
      .gap_from = i == 0 ? 0 : std::int64_t{names_.indices[at - 1]} + 1,
      .gap_to = i == 0 ? -1 : std::int64_t{names_.indices[at]} - 1,
      .repeat_of = unwritten ? std::string() : same_stream(i, work.stream_length, work.stream_hash)};
  // A strict run ends at a view its notes make doubtful before its output
  // is placed or waits in a batch: its temporary goes with `written`, and
  // an earlier run's output of it stays as it was.
  outcome_.stop = strict_problem(i, done, work.read);
  if (outcome_.stop) return;
  // As tell_placed tells them, taken before the record is placed and gone.
  const view_marks marks{.bytes_left = !unwritten && done.bytes_left > 0,
                         .unwritten = unwritten,
                         .gap_before = done.gap_from <= done.gap_to,
                         .repeated = !done.repeat_of.empty()};
  waiting_.push_back(std::move(done));
  if (s_.sync) {
    settle(succeeded(work.written) ? add_pending(batch_, std::move(written.output))
                                   : pending_failed(batch_, work.written, output));
  } else {
    const file_status placed = succeeded(work.written) ? place_output(written.output, false) : work.written;
    written.output = {};
    settle({.status = placed, .placed = succeeded(placed) ? 1u : 0u, .failed = output});
  }
  // The image is in hand until the view is given back: under -sync the
  // output waits in its batch, and its name appears when the batch is placed.
  // A followed series has as many views as -s lets it.
  if (listener_.viewed && !outcome_.stop)
    listener_.viewed(s_.follow ? s_.nviews : names_.count, names_.indices[static_cast<std::size_t>(i)],
                     work.image, s_.ndets, s_.nslices, marks);
}

// The first of view i's notes, in the order they are told, that the run's
// strictness takes as its problem; nothing where the view goes on.
std::optional<problem> series_run::strict_problem(std::int32_t i, const written_output& w,
                                                  const projection_read& read) {
  if (s_.strict == strictness::none) return std::nullopt;
  const bool views = s_.strict == strictness::views;
  if (views && w.gap_from <= w.gap_to)
    return problem{.kind = problem_kind::gap, .file = w.input, .count = w.gap_from, .expected = w.gap_to};
  if (w.unwritten.sign != unwritten_sign::none || w.bytes_left > 0) {
    problem p = note_problem(w.input, read, s_.ndets, s_.nslices);
    p.zeros_left = p.kind == problem_kind::bytes_after_stream && w.zeros_left;
    if (p.kind == problem_kind::bytes_after_stream && !w.zeros_left && i == 0) hint(w.input);
    return p;
  }
  if (views && !w.repeat_of.empty())
    return problem{.kind = problem_kind::repeated, .file = w.input, .same_as = w.repeat_of};
  return std::nullopt;
}

// The outputs `placed` put in place, counted and told, and the failure of
// the one that could not be, if one could not.
void series_run::settle(const place_result& placed) {
  for (std::size_t k = 0; k < placed.placed; ++k) tell_placed(waiting_[k]);
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(placed.placed));
  if (succeeded(placed.status)) return;
  outcome_.stop = write_problem(placed.status, placed.failed);
  // What failed is gone; what the batch still holds waits as before.
  waiting_.resize(batch_.pending.size());
}

void series_run::tell_placed(const written_output& w) {
  outcome_.last_name = w.name;
  ++outcome_.converted;
  if (w.gap_from <= w.gap_to) {
    ++outcome_.gaps;
    outcome_.missing += w.gap_to - w.gap_from + 1;
    if (named(gaps_, w.input))
      tell({.kind = note_kind::gap, .file = w.input, .count = w.gap_from, .total = w.gap_to});
  }
  // A view that looks unwritten is told as that alone: its zero bytes
  // would also read as bytes after a stream of other dimensions.
  if (w.unwritten.sign != unwritten_sign::none) {
    ++outcome_.with_unwritten;
    if (named(unwritten_, w.input))
      tell({.kind = note_kind::unwritten, .file = w.input, .unwritten = w.unwritten});
  } else if (w.bytes_left > 0) {
    ++outcome_.with_bytes_left;
    // Zero bytes are padding after a stream of the dimensions in force: no
    // sign of others.
    if (named(with_bytes_, w.input))
      tell({.kind = w.zeros_left ? note_kind::zeros_left : note_kind::bytes_left,
            .file = w.input,
            .count = w.bytes_left});
    if (!w.zeros_left && outcome_.converted == 1) hint(w.input);
  }
  if (!w.repeat_of.empty()) ++outcome_.repeated;
  if (!w.repeat_of.empty() && named(repeated_, w.input))
    tell({.kind = note_kind::repeated, .file = w.input, .names = {w.repeat_of}});
  if (listener_.converted) listener_.converted(outcome_.converted, names_.count);
}

// The outputs finished before a problem stay, the waiting ones too; a
// failure to place one of them comes first, as it met an earlier file.
void series_run::place_waiting() {
  if (!s_.sync) return;
  const std::optional<problem> later = outcome_.stop;
  outcome_.stop.reset();
  settle(place_pending(batch_));
  if (!outcome_.stop) outcome_.stop = later;
}

void series_run::write_header() {
  if (!ended_complete() || !s_.mhd || names_.count == 0) return;
  const std::string header = series_header(s_, names_);
  const std::string name = series_header_name(s_);
  const file_status written = write_output(name, header.data(), header.size(), s_.sync);
  if (!succeeded(written)) outcome_.stop = write_problem(written, name);
}

// The renames, the header's too, made durable before the run counts as
// complete; those of a run that stopped early too, as its outputs stay.
void series_run::sync_outputs() {
  if (!s_.sync || outcome_.converted == 0) return;
  const std::string folder = output_folder(s_);
  const file_status synced = sync_folder(folder);
  if (!succeeded(synced) && !outcome_.stop)
    outcome_.stop = problem{
        .kind = problem_kind::sync_failed, .file = folder.empty() ? "." : folder, .error = synced.error};
}

// The views of a kind beyond those named, counted.
void series_run::tell_more(const named_views& kind) {
  if (kind.views > views_named)
    tell({.kind = note_kind::more_named, .file = kind.last, .count = kind.views - views_named});
}

// The totals of each kind, after the views beyond those named, and where
// the series may go on, for a run that ended by its own rules.
void series_run::tell_end() {
  tell_more(with_bytes_);
  if (outcome_.with_bytes_left > 0)
    tell({.kind = note_kind::bytes_left_total,
          .count = outcome_.with_bytes_left,
          .total = outcome_.converted});
  tell_more(unwritten_);
  if (outcome_.with_unwritten > 0)
    tell({.kind = note_kind::unwritten_total, .count = outcome_.with_unwritten, .total = outcome_.converted});
  tell_more(gaps_);
  if (gaps_.views > 0) tell({.kind = note_kind::gaps_total, .count = gaps_.views, .total = outcome_.missing});
  tell_more(repeated_);
  const series_lead& lead = scan_.lead;
  if (ended() || s_.follow) {
    if (outcome_.found == 0 && scan_.stop && !lead.other_prefix.empty())
      tell({.kind = note_kind::other_prefix, .file = lead.other_prefix, .names = {lead.other_first}});
    return;
  }
  if (outcome_.found == 0) {
    tell({.kind = note_kind::nothing_found,
          .file = outcome_.first_candidate,
          .names = {scan_.last_candidate}});
    if (!lead.missing_folder.empty()) tell({.kind = note_kind::folder_missing, .file = lead.missing_folder});
    if (!lead.other_case.empty()) tell({.kind = note_kind::other_case, .names = lead.other_case});
    if (!lead.earlier.empty())
      tell({.kind = note_kind::earlier_start, .file = lead.earlier, .count = lead.earlier_index});
    if (!lead.other_prefix.empty())
      tell({.kind = note_kind::other_prefix, .file = lead.other_prefix, .names = {lead.other_first}});
  }
  if (!scan_.beyond_gap.empty()) tell({.kind = note_kind::beyond_gap, .file = scan_.beyond_gap});
  if (!scan_.unlisted.empty())
    tell({.kind = note_kind::unlisted, .file = scan_.unlisted, .count = scan_.unlisted_error});
  if (!scan_.beyond_limit.empty()) tell({.kind = note_kind::beyond_limit, .file = scan_.beyond_limit});
}

}  // namespace

std::int32_t run_threads(const run_settings& s) {
  return s.jobs == 0 ? std::min(usable_processors(), most_jobs) : s.jobs;
}

picture_status picture_folder_ready(const run_settings& s) {
  if (s.png.empty()) return {};
  const std::string folder = s.png.substr(0, file_name_start(s.png));
  const file_status there = folder_status(folder.empty() ? "." : folder);
  return succeeded(there) ? picture_status{}
                          : picture_status{.stage = picture_stage::create, .error = there.error};
}

bool run_clean(const run_settings& s, const run_outcome& o) {
  return !o.stop && !o.stopped && o.converted > 0 && o.converted == s.nviews && o.same_size_views == 0 &&
         o.view_notes == 0;
}

run_outcome run_series(const run_settings& settings, const run_listener& listener, names_allocator allocate) {
  return series_run(settings, listener, allocate).run();
}
