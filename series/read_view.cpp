/*
 * Opens, decodes, lists and follows views for a caller that wants the images in memory, from files
 * or from bytes it already holds. Dimensions come first: those not given are found from the views
 * and put in the settings that the decoding then uses. A single view goes through open_view and
 * then decode_view, which works on what the first left; a list goes through read_names and a whole
 * run through run_told. next_followed reads views in groups into shared buffers and hands them out
 * one at a time. Rows that are not simply the first ones are picked from a larger decode by
 * keep_rows.
 */
#include "read_view.h"

#include "arrays.h"

#include <algorithm>
#include <limits>
#include <list>
#include <utility>

namespace {

// Both factors are widened before the product, which can exceed 32 bits for large images.
std::size_t rows_pixels(std::int32_t rows, std::int32_t ndets) {
  return static_cast<std::size_t>(rows) * static_cast<std::size_t>(ndets);
}

// Only dimensions marked as given are fixed in the request. The others keep the request's own
// initial value, so a number that merely stands in the settings is not taken for a given one.
fit_request request_of(const run_settings& s) {
  fit_request request;
  if (s.ndets_given) request.ndets = s.ndets;
  if (s.nslices_given) request.nslices = s.nslices;
  return request;
}

// The pair found put in the settings, or the problem of its refusal.
std::optional<problem> take_fit(const series_fit& fitted, const fit_request& request, run_settings& s) {
  // The settings change only when a pair was found; after a refusal they are as they were.
  std::optional<problem> refused = unfitted_problem(fitted, request);
  if (!refused) {
    s.ndets = fitted.found.ndets;
    s.nslices = fitted.found.nslices;
  }
  return refused;
}

// True for a view that decoded but has something to tell: it looks unwritten in part or has bytes
// after its stream. A failure rules this out, so a view never has both a failure and a going_on
// problem.
bool going_on(const projection_read& read) {
  return !read.failure && (read.unwritten.sign != unwritten_sign::none || read.bytes_left > 0);
}

// A decode into `image` of rows.count rows, through an image of the rows
// decoded where they are not the same.
template <class Decode>
projection_read decode_rows(const row_choice& rows, std::int32_t ndets, std::uint32_t* image,
                            const Decode& decode) {
  if (rows_direct(rows)) return decode(image);
  std::vector<std::uint32_t> decoded(rows_pixels(rows.decoded, ndets));
  projection_read read = decode(decoded.data());
  // After a failure nothing is copied, so on this path the caller's image stays untouched; a
  // direct decode may already have written into it.
  if (!read.failure) keep_rows(decoded.data(), image, 1, rows, ndets);
  return read;
}

}  // namespace

// The range checks must come before the call, since its arguments are cast to 32 bits and a larger
// number would be cut to a wrong one.
bool stream_dimensions_usable(std::int64_t ndets, std::int64_t nslices) {
  constexpr std::int64_t widest = std::numeric_limits<std::int32_t>::max();
  return ndets >= 1 && nslices >= 2 && ndets <= widest && nslices <= widest &&
         hnd_longest_stream(static_cast<std::int32_t>(ndets), static_cast<std::int32_t>(nslices)) != 0;
}

std::optional<std::size_t> first_outside_uint32(const std::int64_t* values, std::size_t count) {
  const auto* outside = std::find_if(values, values + count, [](std::int64_t v) {
    return v < 0 || v > std::numeric_limits<std::uint32_t>::max();
  });
  // find_if gives the end where every value fits, so an empty array also yields nothing; otherwise
  // the distance from the start is the index.
  return outside == values + count ? std::nullopt : std::optional<std::size_t>(outside - values);
}

std::optional<std::size_t> first_outside_uint32(const std::uint64_t* values, std::size_t count) {
  const auto* outside = std::find_if(
      values, values + count, [](std::uint64_t v) { return v > std::numeric_limits<std::uint32_t>::max(); });
  return outside == values + count ? std::nullopt : std::optional<std::size_t>(outside - values);
}

// One thread a view at most: 8 threads for 3 views become 3. With no views the upper bound is
// still 1, because std::clamp needs its bounds in order.
std::int64_t read_threads(const run_settings& settings, std::size_t views) {
  return std::clamp<std::int64_t>(run_threads(settings), 1,
                                  std::max<std::int64_t>(static_cast<std::int64_t>(views), 1));
}

// True where the rows decoded are exactly the rows wanted, in the same order, so that a decode can
// go straight into the caller's image.
bool rows_direct(const row_choice& rows) {
  return rows.start == 0 && rows.step == 1 && rows.count == rows.decoded;
}

row_choice every_row(std::int32_t nslices) {
  return {.start = 0, .step = 1, .count = nslices, .decoded = nslices};
}

std::optional<row_choice> first_rows(std::int64_t count, std::int32_t nslices) {
  // The check also makes the cast below lossless, as nslices is itself a 32-bit number.
  if (count < 1 || count > nslices) return std::nullopt;
  const auto rows = static_cast<std::int32_t>(count);
  return row_choice{.start = 0, .step = 1, .count = rows, .decoded = rows};
}

row_choice slice_rows(std::int64_t start, std::int64_t step, std::int64_t length) {
  // An empty slice still decodes one row, since 0 rows would mean the whole image to read_views.
  // The counts 0 and 1 differ, so the choice is not direct, and keep_rows then copies nothing.
  if (length == 0) return {.start = 0, .step = 1, .count = 0, .decoded = 1};
  // Decoding runs from row 0 to the highest row wanted. Start 1, step 3, length 4 wants rows 1, 4,
  // 7 and 10, so 11 are decoded; start 9, step -2, length 3 wants 9, 7 and 5, so the start is the
  // highest and 10 are decoded.
  const std::int64_t last = step > 0 ? start + (length - 1) * step : start;
  return {.start = static_cast<std::int32_t>(start),
          .step = static_cast<std::int32_t>(step),
          .count = static_cast<std::int32_t>(length),
          .decoded = static_cast<std::int32_t>(last + 1)};
}

void keep_rows(const std::uint32_t* from, std::uint32_t* to, std::size_t views, const row_choice& rows,
               std::int32_t ndets) {
  const auto width = static_cast<std::size_t>(ndets);
  for (std::size_t v = 0; v < views; ++v)
    for (std::int32_t k = 0; k < rows.count; ++k) {
      // The source is spaced by the rows decoded, the target by the rows kept. A negative step
      // walks up the source while the target still fills from its top.
      const auto row = static_cast<std::size_t>(rows.start + static_cast<std::int64_t>(k) * rows.step);
      std::copy_n(from + (v * static_cast<std::size_t>(rows.decoded) + row) * width, width,
                  to + (v * static_cast<std::size_t>(rows.count) + static_cast<std::size_t>(k)) * width);
    }
}

std::optional<problem> unfitted_problem(const series_fit& fitted, const fit_request& request) {
  if (fitted.verdict == fit_verdict::found) return std::nullopt;
  return fit_problem(fitted, request);
}

std::optional<problem> find_dimensions(const std::vector<std::string>& names, run_settings& s) {
  // Returning nothing means no problem, not that a pair was found: with both dimensions given, or
  // no names, the settings are left alone.
  if ((s.ndets_given && s.nslices_given) || names.empty()) return std::nullopt;
  const fit_request request = request_of(s);
  const auto examined = std::min<std::size_t>(names.size(), fit_most_views);
  const std::vector<std::string> first(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(examined));
  return take_fit(fit_series(first, request), request, s);
}

opened_view open_view(const view_source& view, const run_settings& settings, bool want_header) {
  // Works on a copy of the settings, so dimensions found for this view do not reach the caller's;
  // decode_view takes them from here.
  opened_view opened{.settings = settings};
  run_settings& s = opened.settings;
  if (view.held == nullptr) {
    // No check for given dimensions is needed here, as find_dimensions returns at once when both
    // are.
    opened.failure = find_dimensions({view.name}, s);
    if (opened.failure) return opened;
    opened.stream = read_stream(view.name, s.ndets, s.nslices, opened.buffer,
                                want_header ? opened.header.data() : nullptr);
    opened.same_size = opened.stream.same_size;
    opened.failure = opened.stream.failure;
    return opened;
  }
  if (!s.ndets_given || !s.nslices_given) {
    const fit_request request = request_of(s);
    // The fit looks at the bytes after the header. With no more bytes than a header, after is 0
    // and the pointer below is the end of the bytes, never beyond it.
    const std::size_t after = view.size > hnd_header_bytes ? view.size - hnd_header_bytes : 0;
    opened.failure =
        take_fit(fit_held_view(view.name, view.held + (view.size - after), after, request), request, s);
    if (opened.failure) return opened;
  }
  // The size is checked before the header is copied out below, which reads hnd_header_bytes from
  // the held bytes.
  opened.stream = size_rules(view.name, static_cast<std::int64_t>(view.size), s.ndets, s.nslices);
  opened.same_size = opened.stream.same_size;
  if (opened.stream.failure)
    // With the pairs the bytes fit instead, which the size rules alone do not look for.
    opened.failure = decode_held_file(view.name, view.held, view.size, s.ndets, s.nslices, nullptr).failure;
  else std::copy_n(view.held, hnd_header_bytes, opened.header.begin());
  return opened;
}

// Needs the same view that open_view opened without a failure. A file is decoded from the buffer
// filled there and not read again, while held bytes are decoded where they lie and so must still
// be there.
decoded_view decode_view(const view_source& view, const opened_view& opened, const row_choice& rows,
                         std::uint32_t* image) {
  const run_settings& s = opened.settings;
  const projection_read read = decode_rows(rows, s.ndets, image, [&](std::uint32_t* pixels) {
    return view.held != nullptr
               ? decode_held_file(view.name, view.held, view.size, s.ndets, s.nslices, pixels, rows.decoded)
               : decode_projection(view.name, opened.stream, s.ndets, s.nslices, pixels, opened.buffer,
                                   rows.decoded);
  });
  decoded_view decoded{.failure = read.failure, .bytes_left = read.bytes_left};
  if (going_on(read)) {
    // Held bytes have no file to look at again for the pairs they fit: the
    // read has them.
    decoded.going_on = note_problem(view.held != nullptr ? "" : view.name, read, s.ndets, s.nslices);
    // Puts back the name that was left out for held bytes, so the problem names its view in both
    // cases.
    decoded.going_on->file = view.name;
  }
  return decoded;
}

decoded_view decode_data(const std::uint8_t* data, std::size_t size, std::int32_t ndets, std::int32_t nslices,
                         const row_choice& rows, std::uint32_t* image, bool expect_more) {
  const projection_read read = decode_rows(rows, ndets, image, [&](std::uint32_t* pixels) {
    return decode_stream(data, size, ndets, nslices, pixels, !expect_more, rows.decoded);
  });
  decoded_view decoded{.failure = read.failure, .bytes_left = read.bytes_left};
  // Where the caller expects more after the stream, bytes left over are no problem to tell; their
  // number is still in bytes_left.
  if (!expect_more && going_on(read)) decoded.going_on = note_problem("", read, ndets, nslices);
  return decoded;
}

listed_series list_series(const run_settings& settings) {
  listed_series listed;
  names_table names = make_names_table(settings.fn_proj, checked_cmatrix);
  const scan_result scan = scan_series(settings, names);
  listed.stop = scan.stop;
  listed.first_candidate = scan.first_candidate;
  listed.beyond_gap = scan.beyond_gap;
  // The gaps and names are taken out while the table still exists; it is freed before the return.
  listed.gaps = gaps_bridged(names);
  for (std::int32_t i = 0; i < names.count; ++i) {
    listed.indices.push_back(names.indices[static_cast<std::size_t>(i)]);
    listed.names.emplace_back(names.rows[i]);
  }
  free_names_table(names);
  return listed;
}

series_views read_names(const std::vector<std::string>& names, const run_settings& s, const row_choice& rows,
                        std::uint32_t* images, std::uint8_t* headers, const std::function<bool()>& go_on) {
  const std::int64_t threads = read_threads(s, names.size());
  if (rows_direct(rows))
    return read_views(names, s.ndets, s.nslices, images, threads, go_on, rows.decoded, headers);
  // Rows other than the first ones are decoded into images of their own and
  // picked from them.
  std::vector<std::uint32_t> decoded(names.size() * rows_pixels(rows.decoded, s.ndets));
  series_views read =
      read_views(names, s.ndets, s.nslices, decoded.data(), threads, go_on, rows.decoded, headers);
  // Only the views before the first failure are copied, and none after a stop, so the caller's
  // images for the rest stay as they were.
  if (!read.stopped) keep_rows(decoded.data(), images, static_cast<std::size_t>(read.read), rows, s.ndets);
  return read;
}

told_run run_told(const run_settings& settings, bool strict, const std::function<bool()>& go_on) {
  // in_force starts as the caller's settings, not as the stricter copy below; only the dimensions
  // are replaced after the run.
  told_run told{.in_force = settings};
  // A strict run ends at the first file with bytes after its stream or that
  // looks unwritten, before its output is placed; gaps and repeated views
  // stay notes.
  run_settings s = settings;
  if (strict) s.strict = strictness::images;
  // An image for each thread of the run, each asked for apart.
  std::list<std::vector<std::uint32_t>> images;
  std::vector<run_note> notes;
  const auto goes_on = [](const run_note& note) {
    return note.kind == note_kind::bytes_left || note.kind == note_kind::zeros_left ||
           note.kind == note_kind::unwritten;
  };
  const run_listener listener{
      .image =
          [&](std::int32_t ndets, std::int32_t nslices) {
            images.emplace_back(rows_pixels(nslices, ndets));
            return images.back().data();
          },
      .same_size = [&](const std::string& file, const run_settings&) { told.same_size.push_back(file); },
      .note = [&](const run_note& note, const run_settings&) { notes.push_back(note); },
      .converted = {},
      // The run places what is pending and gives back what it holds.
      .go_on =
          [&] {
            // An empty go_on counts as consent. The answer is kept so that the caller can tell an
            // interrupted run from one that ended by itself.
            told.interrupted = go_on && !go_on();
            return !told.interrupted;
          },
  };
  told.outcome = run_series(s, listener, checked_cmatrix);
  told.in_force.ndets = told.outcome.ndets;
  told.in_force.nslices = told.outcome.nslices;
  // Zero padding is told by the program apart from other bytes left; here
  // both are one kind, told once.
  bool left_told = false;
  bool unwritten_told = false;
  for (const run_note& note : notes) {
    if (note.kind == note_kind::beyond_gap) told.gaps.push_back(note);
    if (note.kind == note_kind::leftovers_removed) told.removed.push_back(note);
    if (note.kind == note_kind::repeated) told.repeated.push_back(note);
    if (!goes_on(note)) continue;
    const bool left = note.kind != note_kind::unwritten;
    // exchange sets the flag and gives its old value, so the first note of each kind passes and
    // later ones are skipped: bytes_left, zeros_left, unwritten leave the first and the third.
    if (std::exchange(left ? left_told : unwritten_told, true)) continue;
    told.going_on.push_back({.kind = left ? problem_kind::bytes_after_stream : problem_kind::unwritten,
                             .file = note.file,
                             .count = note.count,
                             .unwritten = note.unwritten});
  }
  return told;
}

// With both dimensions given the series counts as fitted from the start, and next_followed then
// never searches for a pair.
followed_series start_followed(const run_settings& settings, std::int64_t views,
                               std::chrono::milliseconds quiet) {
  return {.follow = start_follow(
              {.prefix = settings.fn_proj, .first = settings.ist, .views = views, .quiet = quiet}),
          .settings = settings,
          .fitted = settings.ndets_given && settings.nslices_given,
          .threads = std::max<std::int64_t>(1, run_threads(settings))};
}

namespace {

// Whether the views read together hold the view of `index` as it is now:
// read after the one before it passed, at the size and time of change the
// follow sees.
bool holds_view(const followed_series& f, std::int64_t index) {
  const std::int64_t k = index - f.first;
  // k may equal read.read, the first view that failed, since its outcome is known too; those
  // beyond may be unread. With first 10 and read 3, views 10 to 12 passed, 13 failed and can still
  // be asked for, and 14 cannot.
  if (k < 0 || k > f.read.read || k >= static_cast<std::int64_t>(f.read_at.size())) return false;
  const auto seen = f.follow.seen.find(index);
  const follow_seen& then = f.read_at[static_cast<std::size_t>(k)];
  return seen != f.follow.seen.end() && seen->second.size == then.size &&
         seen->second.modified == then.modified;
}

// Reads `names`, the views from `index` on, together on the threads. False
// where go_on ended it.
bool read_together(followed_series& f, std::int64_t index, const std::vector<std::string>& names,
                   const std::function<bool()>& go_on) {
  const run_settings& s = f.settings;
  const std::size_t pixels = rows_pixels(s.nslices, s.ndets);
  f.first = index;
  f.read_at.clear();
  // What the follow saw is noted before the reading. If a file changes later and the follow sees
  // it, holds_view finds a difference and the view is read again.
  for (std::size_t k = 0; k < names.size(); ++k) {
    const auto seen = f.follow.seen.find(index + static_cast<std::int64_t>(k));
    f.read_at.push_back(seen == f.follow.seen.end() ? follow_seen{} : seen->second);
  }
  // The buffers grow and never shrink. Growing can move them and a new read overwrites them, so
  // image and header pointers handed out earlier do not outlast the next call of next_followed.
  if (f.images.size() < names.size() * pixels) f.images.resize(names.size() * pixels);
  if (f.headers.size() < names.size() * hnd_header_bytes) f.headers.resize(names.size() * hnd_header_bytes);
  f.read = read_views(names, s.ndets, s.nslices, f.images.data(),
                      std::min<std::int64_t>(f.threads, static_cast<std::int64_t>(names.size())), go_on, 0,
                      f.headers.data());
  return !f.read.stopped;
}

}  // namespace

followed_view next_followed(followed_series& f, const std::function<bool()>& go_on) {
  // The loop goes round again only for a ready view that could not be fitted or proved incomplete,
  // each time after view_failed. Every other path returns.
  for (;;) {
    const follow_step step = next_view(f.follow, go_on);
    if (step.kind != follow_kind::ready && step.kind != follow_kind::as_it_is)
      return {.kind = step.kind, .index = step.index, .gap_from = step.gap_from};
    const bool ready = step.kind == follow_kind::ready;
    followed_view view{.kind = step.kind, .index = step.index, .name = step.name, .gap_from = step.gap_from};
    if (!f.fitted) {
      // The search works on a copy; the settings and the fitted flag change together, once a pair
      // is found, and later views use that pair.
      run_settings found = f.settings;
      // The first views done, or this one alone once it has waited the quiet time.
      view.failure =
          find_dimensions(ready ? views_to_fit(f.follow, fit_most_views) : std::vector{step.name}, found);
      if (view.failure && ready) {
        view_failed(f.follow);
        continue;
      }
      // A view read as it is gets no second try: it is taken and returned with the refusal,
      // without image or header.
      if (view.failure) {
        view_taken(f.follow);
        return view;
      }
      f.settings = found;
      f.fitted = true;
    }
    // A view done is read with those done after it; one read as it is,
    // alone as it is now.
    if (!ready || !holds_view(f, step.index)) {
      const std::vector<std::string> names =
          ready ? views_done(f.follow, static_cast<std::size_t>(f.threads)) : std::vector{step.name};
      if (!read_together(f, step.index, names.empty() ? std::vector{step.name} : names, go_on))
        return {.kind = follow_kind::ending, .index = step.index, .gap_from = step.gap_from};
    }
    // Either holds_view has found the index within the views read, or read_together has just made
    // it the first, which gives 0.
    const auto k = static_cast<std::size_t>(step.index - f.first);
    const projection_read& read = f.read.views[k];
    if (ready && !follow_complete(read)) {
      // Those read after it are read again once it passes.
      f.read_at.resize(k);
      view_failed(f.follow);
      continue;
    }
    // From here the view counts as handed out, whether it decoded or not. One read as it is may
    // carry a failure, and its image then holds whatever the buffer held.
    view_taken(f.follow);
    const run_settings& s = f.settings;
    view.failure = read.failure;
    view.same_size = read.same_size;
    if (going_on(read)) view.going_on = note_problem(step.name, read, s.ndets, s.nslices);
    view.image = f.images.data() + k * rows_pixels(s.nslices, s.ndets);
    view.header = f.headers.data() + k * hnd_header_bytes;
    return view;
  }
}
