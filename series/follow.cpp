#include "follow.h"

#include "naming.h"

#include <algorithm>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

// The views taken last that view_failed_at may go back to: as many as
// threads can hold ahead, and more.
constexpr std::size_t recent_views = 1024;

// Looks at the file of `index` as the poll does, opening it so that a
// network file system asks its server: a file first seen is given the time
// since its last change, up to the settle time, so that views already there
// when the follow starts are not waited for; a change starts it over.
void look(series_follow& f, std::int64_t index, clock_type::time_point now) {
  const open_result opened = open_input(candidate_name(f.request.prefix, index));
  if (!succeeded(opened.status)) {
    // Only a file of that name that is no regular file, or that cannot be
    // opened, is there; it is given once unchanged, to be told as now.
    if (opened.status.kind == file_kind::missing) {
      f.seen.erase(index);
      return;
    }
    follow_seen& s = f.seen[index];
    if (!s.there || s.size >= 0) s = {.there = true, .size = -1, .unchanged_since = now};
    return;
  }
  close_input(opened.file);
  follow_seen& s = f.seen[index];
  if (s.there && s.size == opened.file.size && s.modified == opened.file.modified) return;
  const bool first_sight = !s.there;
  s.there = true;
  s.size = opened.file.size;
  s.modified = opened.file.modified;
  s.closed = false;
  s.failed = false;
  s.unchanged_since = now;
  if (first_sight) {
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    const auto age = std::chrono::nanoseconds(std::max<std::int64_t>(0, wall - s.modified));
    s.unchanged_since -= std::min<clock_type::duration>(age, f.request.settle);
  }
}

// Whether the writer is done with a file: closed after writing or renamed
// in, or unchanged for the settle time, whatever the events said.
bool writer_done(const series_follow& f, const follow_seen& s, clock_type::time_point now) {
  return s.there && (s.closed || now - s.unchanged_since >= f.request.settle);
}

// How many views one after another from the one waited for their writers
// are done with, at most `most`.
std::size_t done_in_a_row(const series_follow& f, std::size_t most, clock_type::time_point now) {
  std::size_t done = 0;
  for (auto s = f.seen.find(f.next);
       done < most && s != f.seen.end() && s->first == f.next + static_cast<std::int64_t>(done) &&
       s->second.size >= 0 && writer_done(f, s->second, now);
       ++s)
    ++done;
  return done;
}

// Whether the first view, done, may be given: with the views after it that
// the request asks for done too, or once the quiet time has passed since it
// was done without them.
bool first_views_done(series_follow& f, clock_type::time_point now) {
  if (f.taken > 0 || f.request.first_views <= 1) return true;
  if (done_in_a_row(f, static_cast<std::size_t>(f.request.first_views), now) >=
      static_cast<std::size_t>(f.request.first_views))
    return true;
  if (f.first_done == clock_type::time_point{}) f.first_done = now;
  return now - f.first_done >= f.request.quiet;
}

// The lowest index after the one waited for that the follow has seen.
const std::pair<const std::int64_t, follow_seen>* first_later(const series_follow& f) {
  const auto later = f.seen.upper_bound(f.next);
  return later == f.seen.end() ? nullptr : &*later;
}

// The poll: the index waited for (before the first view, those after it
// that it waits for too), and while it is missing, the first later file of
// the series, found in a listing of the folder once a second.
void poll(series_follow& f, clock_type::time_point now) {
  look(f, f.next, now);
  for (std::int64_t k = 1; f.taken == 0 && k < f.request.first_views; ++k)
    if (!f.seen.contains(f.next + k)) look(f, f.next + k, now);
  for (auto later = f.seen.upper_bound(f.next); later != f.seen.end();) {
    const std::int64_t index = later->first;
    ++later;
    look(f, index, now);
  }
  if (f.seen.contains(f.next) || now - f.listed < std::chrono::seconds(1)) return;
  f.listed = now;
  // A folder made after the follow started is watched once it is there:
  // the acquisition software often makes it when the scan begins.
  if (f.watch.handle < 0) f.watch = watch_folder(input_folder(f.request.prefix));
  std::optional<std::int64_t> lowest;
  for (const std::string& entry : list_folder(input_folder(f.request.prefix)).names)
    if (const std::optional<std::int64_t> index = candidate_index(f.request.prefix, entry);
        index && *index > f.next && (!lowest || *index < *lowest))
      lowest = index;
  if (lowest && !f.seen.contains(*lowest)) look(f, *lowest, now);
}

// Takes in what the watch saw: each file closed or renamed in is looked at
// and counts as done at what it is now, and is checked again even where
// its last check failed at that size and time of change.
void take_events(series_follow& f, const folder_events& events, clock_type::time_point now) {
  for (const std::string& entry : events.done)
    if (const std::optional<std::int64_t> index = candidate_index(f.request.prefix, entry);
        index && *index >= f.next) {
      look(f, *index, now);
      if (const auto s = f.seen.find(*index); s != f.seen.end() && s->second.size >= 0) {
        s->second.closed = true;
        s->second.failed = false;
      }
    }
  if (events.lost) f.next_poll = now;
}

// The step a wait comes to now, or nothing to wait on. A view waited for
// that is there is waited for as long as it changes; the quiet time ends
// the follow only while nothing of it is there, nor a later view done.
std::optional<follow_step> decide(series_follow& f, clock_type::time_point now) {
  const auto offer = [&](follow_kind kind) {
    f.offered = f.next;
    return follow_step{.kind = kind,
                       .index = f.next,
                       .name = candidate_name(f.request.prefix, f.next),
                       .gap_from = f.gap_from};
  };
  // An event may have told of writes to a file before the poll has seen it
  // there: it is waited for as if missing until then.
  if (const auto waited = f.seen.find(f.next); waited != f.seen.end() && waited->second.there) {
    const follow_seen& s = waited->second;
    if (s.failed) {
      if (now - s.unchanged_since >= f.request.quiet) return offer(follow_kind::as_it_is);
      return std::nullopt;
    }
    if (s.size < 0 && now - s.unchanged_since >= f.request.quiet) return offer(follow_kind::as_it_is);
    if (s.size >= 0 && writer_done(f, s, now) && first_views_done(f, now)) return offer(follow_kind::ready);
    return std::nullopt;
  }
  // A later view done while the one waited for is missing: the missing
  // indices are given up once that view has been done for the quiet time.
  const auto* later = first_later(f);
  if (later != nullptr && later->second.size >= 0 && writer_done(f, later->second, now)) {
    if (f.gap_since == clock_type::time_point{}) f.gap_since = now;
    if (now - f.gap_since >= f.request.quiet) {
      f.next = later->first;
      f.gap_since = {};
      return decide(f, now);
    }
    return std::nullopt;
  }
  f.gap_since = {};
  if (now - f.last_view >= f.request.quiet)
    return follow_step{.kind = follow_kind::quiet, .index = f.next, .gap_from = f.gap_from};
  return std::nullopt;
}

}  // namespace

series_follow start_follow(const follow_request& request) {
  const auto now = clock_type::now();
  return {.request = request,
          .watch = watch_folder(input_folder(request.prefix)),
          .next = request.first,
          .gap_from = request.first,
          .last_view = now,
          .next_poll = now};
}

void stop_follow(series_follow& f) { end_watch(f.watch); }

follow_step next_view(series_follow& f, const std::function<bool()>& go_on,
                      const std::function<void(std::int64_t, std::chrono::milliseconds)>& waiting,
                      bool wait) {
  f.offered = -1;
  if (f.request.views >= 0 && f.taken >= f.request.views)
    return {.kind = follow_kind::limit, .index = f.next, .gap_from = f.gap_from};
  for (;;) {
    auto now = clock_type::now();
    if (ending_asked() != 0 || (go_on && !go_on()))
      return {.kind = follow_kind::ending, .index = f.next, .gap_from = f.gap_from};
    if (now >= f.next_poll) {
      poll(f, now);
      f.next_poll = now + f.request.poll;
      if (waiting) waiting(f.next, std::chrono::duration_cast<std::chrono::milliseconds>(now - f.last_view));
    }
    if (std::optional<follow_step> step = decide(f, now)) return *step;
    if (!wait) return {.kind = follow_kind::not_yet, .index = f.next, .gap_from = f.gap_from};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(f.next_poll - now).count();
    const folder_events events = wait_folder(f.watch, std::max<std::int64_t>(1, left));
    now = clock_type::now();
    take_events(f, events, now);
  }
}

void view_taken(series_follow& f) {
  if (f.offered < 0) return;
  const auto s = f.seen.find(f.offered);
  f.recent[f.offered] = {.gap_from = f.gap_from, .seen = s == f.seen.end() ? follow_seen{} : s->second};
  if (f.recent.size() > recent_views) f.recent.erase(f.recent.begin());
  ++f.taken;
  f.next = f.offered + 1;
  f.gap_from = f.next;
  f.last_view = clock_type::now();
  // The next view is looked at at once: a series already there is taken
  // as fast as it is read.
  f.next_poll = f.last_view;
  f.seen.erase(f.seen.begin(), f.seen.upper_bound(f.offered));
  f.offered = -1;
}

void view_left(series_follow& f) { f.offered = -1; }

void view_failed(series_follow& f) {
  if (f.offered < 0) return;
  if (const auto s = f.seen.find(f.offered); s != f.seen.end()) s->second.failed = true;
  f.offered = -1;
}

void view_failed_at(series_follow& f, std::int64_t index) {
  const auto from = f.recent.find(index);
  if (from == f.recent.end()) return;
  f.gap_from = from->second.gap_from;
  f.taken -= static_cast<std::int64_t>(std::distance(from, f.recent.end()));
  // Each view given back is as the follow saw it when it was given, the one
  // that failed marked failed at that: a change since, which its check may
  // not have seen, is news at the next poll, which comes at once.
  for (auto each = from; each != f.recent.end(); ++each) f.seen[each->first] = each->second.seen;
  f.seen[index].failed = true;
  f.recent.erase(from, f.recent.end());
  f.next = index;
  f.offered = -1;
  f.next_poll = clock_type::now();
}

std::vector<std::string> views_done(const series_follow& f, std::size_t most) {
  std::vector<std::string> names;
  const std::size_t done = done_in_a_row(f, most, clock_type::now());
  for (std::size_t k = 0; k < done; ++k)
    names.push_back(candidate_name(f.request.prefix, f.next + static_cast<std::int64_t>(k)));
  return names;
}

std::vector<std::string> views_to_fit(const series_follow& f, std::size_t most) {
  std::vector<std::string> names = views_done(f, most);
  if (names.size() > 1)
    names.erase(std::find_if(names.begin() + 1, names.end(), shows_unwritten_bytes), names.end());
  return names;
}

bool follow_complete(const projection_read& read) {
  return !read.failure && read.bytes_left == 0 && read.unwritten.sign == unwritten_sign::none;
}
