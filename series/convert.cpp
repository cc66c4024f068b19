// The conversion of a whole series, run_series: each view read, decoded and
// written to its temporary (convert_view), on one thread or several, and put
// in place in index order on the calling thread, which alone tells the
// caller what each view came to.
#include "series.h"

#include "files.h"
#include "fit.h"
#include "in_order.h"
#include "text.h"
#include "words.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace {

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

}  // namespace

void finish_view(view_work& work, const std::string& input, const std::string& output, std::int32_t ndets,
                 std::int32_t nslices, std::uint32_t* image, const std::vector<std::uint8_t>& buffer,
                 bool durable) {
  work.read = decode_projection(input, work.stream, ndets, nslices, image, buffer);
  work.image = image;
  if (work.read.failure) return;
  const std::size_t bytes = static_cast<std::size_t>(ndets) * static_cast<std::size_t>(nslices) * 4;
  work.written = write_unplaced(work.output, output, image, bytes, durable);
}

view_work convert_view(const std::string& input, const std::string& output, std::int32_t ndets,
                       std::int32_t nslices, std::uint32_t* image, std::vector<std::uint8_t>& buffer,
                       bool durable) {
  view_work work;
  work.stream = read_stream(input, ndets, nslices, buffer);
  finish_view(work, input, output, ndets, nslices, image, buffer, durable);
  return work;
}

std::int32_t run_threads(const run_settings& s) {
  return s.jobs == 0 ? std::min(usable_processors(), most_jobs) : s.jobs;
}

run_outcome run_series(const run_settings& settings, const run_listener& listener, names_allocator allocate) {
  run_outcome outcome;
  run_settings s = settings;
  outcome.ndets = s.ndets;
  outcome.nslices = s.nslices;
  names_table names = make_names_table(s.fn_proj, allocate);
  const scan_result scan = scan_series(s, names);
  outcome.found = names.count;
  outcome.first_candidate = scan.first_candidate;
  outcome.beyond_limit = scan.beyond_limit;
  outcome.last_name = scan.last_candidate;
  const auto tell = [&](run_note n) {
    if (!listener.note) return;
    n.line = note_line(n, s);
    listener.note(n);
  };
  // What -d and -z leave open is found from the first views, before any is
  // converted: a refusal converts nothing.
  fit_request request;
  if (s.fit && names.count > 0) {
    if (s.ndets_given) request.ndets = s.ndets;
    if (s.nslices_given) request.nslices = s.nslices;
    std::vector<std::string> first;
    for (std::int32_t i = 0; i < names.count && i < fit_most_views; ++i) first.emplace_back(names.rows[i]);
    const series_fit fitted = fit_series(first, request);
    if (fitted.verdict == fit_verdict::found) {
      s.ndets = outcome.ndets = fitted.found.ndets;
      s.nslices = outcome.nslices = fitted.found.nslices;
      tell({.kind = note_kind::fitted, .detail = fit_outcome_text(fitted, request)});
    } else if (fitted.failure) {
      outcome.stop = fitted.failure;
    } else {
      outcome.stop = problem{.kind = problem_kind::not_fitted, .file = fitted.file};
      outcome.stop->detail = fit_outcome_text(fitted, request);
    }
  }
  // A first file that does not match the dimensions given but fits others
  // exactly says which.
  const auto hint_of = [&](const std::string& name, const std::vector<hnd_fit>& fits) {
    if (s.fit) return false;
    const std::string text = fit_hint_text(fits, s.ndets_given || s.nslices_given);
    if (!text.empty()) tell({.kind = note_kind::fits_other, .file = name, .detail = text});
    return !text.empty();
  };
  const auto hint = [&](const std::string& name) {
    if (s.fit) return;
    // No more is read for it than the conversion reads.
    fit_request bounded = request;
    bounded.most_read = hnd_longest_stream(s.ndets, s.nslices);
    hint_of(name, plausible_fits(name, bounded).plausible);
  };

  // Outputs written and not yet in place, in order: with -sync they wait in a
  // batch until it is placed, otherwise each is placed as it is taken.
  struct written_output {
    std::string name;
    std::string input;
    std::int64_t bytes_left;
    bool zeros_left;
    unwritten_view unwritten;
  };
  durable_batch batch;
  std::vector<written_output> waiting;
  bool zeros_told = false, bytes_told = false;
  const auto settle = [&](const place_result& placed) {
    for (std::size_t k = 0; k < placed.placed; ++k) {
      const written_output& w = waiting[k];
      outcome.last_name = w.name;
      ++outcome.converted;
      // A view that looks unwritten is told as that alone: its zero bytes
      // would also read as bytes after a stream of other dimensions.
      if (w.unwritten.sign != unwritten_sign::none) {
        if (outcome.with_unwritten++ == 0)
          tell({.kind = note_kind::unwritten, .file = w.input, .unwritten = w.unwritten});
      } else if (w.zeros_left) {
        // Padding after a stream of the dimensions in force: no sign of others.
        ++outcome.with_bytes_left;
        if (!std::exchange(zeros_told, true))
          tell({.kind = note_kind::zeros_left, .file = w.input, .count = w.bytes_left});
      } else if (w.bytes_left > 0) {
        ++outcome.with_bytes_left;
        if (!std::exchange(bytes_told, true)) {
          tell({.kind = note_kind::bytes_left, .file = w.input, .count = w.bytes_left});
          if (outcome.converted == 1) hint(w.input);
        }
      }
      if (listener.converted) listener.converted(outcome.converted, names.count);
    }
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(placed.placed));
    if (succeeded(placed.status)) return;
    outcome.stop = write_problem(placed.status, placed.failed);
    // What failed is gone; what the batch still holds waits as before.
    waiting.resize(batch.pending.size());
  };
  // The outputs finished before a problem stay, the waiting ones too; a
  // failure to place one of them comes first, as it met an earlier file.
  const auto place_waiting = [&] {
    if (!s.sync) return;
    const std::optional<problem> later = outcome.stop;
    outcome.stop.reset();
    settle(place_pending(batch));
    if (!outcome.stop) outcome.stop = later;
  };
  // What view i came to, told and its output put in place, in index order.
  const auto take_in = [&](std::int32_t i, view_work& work) {
    const std::string input = names.rows[i];
    unplaced written{std::move(work.output)};
    if (work.stream.same_size && listener.line) listener.line(same_size_line(input, s));
    // A view that does not fit the pair -fit found is a problem of its own,
    // and what was written of it goes with `written`.
    if (s.fit) work.read = held_to_fit(input, std::move(work.read), request, s.ndets, s.nslices);
    if (work.read.failure) {
      const problem_kind kind = work.read.failure->kind;
      outcome.stop = work.read.failure;
      // Where other dimensions explain the file, a recent change is no lead.
      if (i == 0 && (kind == problem_kind::too_small || kind == problem_kind::stream_failed) &&
          hint_of(input, work.read.failure->fits) && !shows_unwritten_bytes(input))
        outcome.stop->changed_lately = false;
      return;
    }
    const std::string output = output_name(s, input);
    waiting.push_back({output, input, work.read.bytes_left, work.read.zeros_left, work.read.unwritten});
    if (s.sync) {
      settle(succeeded(work.written) ? add_pending(batch, std::move(written.output))
                                     : pending_failed(batch, work.written, output));
    } else {
      const file_status placed = succeeded(work.written) ? place_output(written.output, false) : work.written;
      written.output = {};
      settle({.status = placed, .placed = succeeded(placed) ? 1u : 0u, .failed = output});
    }
    // The image is in hand until the view is given back: under -sync the
    // output waits in its batch, and its name appears when the batch is placed.
    if (listener.viewed && !outcome.stop)
      listener.viewed(names.count, names.indices[static_cast<std::size_t>(i)], work.image, s.ndets, s.nslices,
                      work.read.bytes_left > 0 || work.read.unwritten.sign != unwritten_sign::none);
  };

  if (names.count > 0 && !outcome.stop)
    if (const std::size_t left = remove_leftovers(output_folder(s)); left > 0)
      tell({.kind = note_kind::leftovers_removed,
            .file = output_folder(s),
            .count = static_cast<std::int64_t>(left)});

  // A slot a thread. Each view is read ahead into its thread's buffer, then
  // decoded into its image and written once the thread's last view is given
  // back. The first view, converted on this thread before any other thread
  // starts, passes the size rules before any image is taken, so that
  // dimensions far beyond the files are told as a file too small, not as an
  // image the system cannot give.
  std::vector<view_slot> slots(static_cast<std::size_t>(std::max(1, std::min(run_threads(s), names.count))));
  in_order_pool pool(
      names.count, slots.size(),
      [&](std::int64_t i, std::size_t k) {
        view_slot& slot = slots[k];
        slot.ahead = read_stream(names.rows[i], s.ndets, s.nslices, slot.buffer);
        return !slot.ahead.failure;
      },
      [&](std::int64_t i, std::size_t k) {
        view_slot& slot = slots[k];
        const std::string input = names.rows[i];
        slot.work = view_work{};
        slot.work.stream = std::move(slot.ahead);
        if (!slot.work.stream.failure && slot.image == nullptr)
          for (view_slot& each : slots) each.image = listener.image(s.ndets, s.nslices);
        finish_view(slot.work, input, output_name(s, input), s.ndets, s.nslices, slot.image, slot.buffer,
                    s.sync);
        return !slot.work.read.failure && succeeded(slot.work.written);
      });
  try {
    for (std::int32_t i = 0; i < names.count && !outcome.stop; ++i) {
      // A caller that ends the run (the module, on a signal): no later view
      // is put in place, and what threads wrote of them goes with the slots.
      if (listener.go_on && !listener.go_on()) {
        outcome.stopped = true;
        break;
      }
      const std::optional<std::size_t> k = pool.take(i);
      if (!k) break;
      take_in(i, slots[*k].work);
      pool.give_back(i);
      // The rest on threads of their own, where the system gives them.
      // Their buffers are taken here, at twice the first view's stream, as
      // read_stream would double them: a buffer a thread replaced itself
      // would stay resident in that thread's own heap after it is given back.
      if (i == 0 && slots.size() > 1 && !outcome.stop) {
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(
            std::uint64_t{2} * slots.front().buffer.size(), hnd_longest_stream(s.ndets, s.nslices)));
        for (view_slot& each : slots) each.buffer.reserve(room);
        pool.start();
      }
    }
    pool.stop();
  } catch (...) {
    // A refused buffer, or a caller that ends the run: what is written is
    // placed before it goes on, and no later view's temporary stays.
    pool.stop();
    slots.clear();
    place_waiting();
    free_names_table(names);
    throw;
  }
  slots.clear();
  place_waiting();
  if (!outcome.stop && !outcome.stopped) outcome.stop = scan.stop;

  if (!outcome.stop && !outcome.stopped && s.mhd && names.count > 0) {
    const std::string header = series_header(s, names);
    const std::string name = series_header_name(s);
    const file_status written = write_output(name, header.data(), header.size(), s.sync);
    if (!succeeded(written)) outcome.stop = write_problem(written, name);
  }
  // The renames, the header's too, made durable before the run counts as
  // complete; those of a run that stopped early too, as its outputs stay.
  if (s.sync && outcome.converted > 0) {
    const std::string folder = output_folder(s);
    const file_status synced = sync_folder(folder);
    if (!succeeded(synced) && !outcome.stop)
      outcome.stop = problem{
          .kind = problem_kind::sync_failed, .file = folder.empty() ? "." : folder, .error = synced.error};
  }
  free_names_table(names);

  if (outcome.with_bytes_left > 0)
    tell({.kind = note_kind::bytes_left_total, .count = outcome.with_bytes_left, .total = outcome.converted});
  if (outcome.with_unwritten > 0)
    tell({.kind = note_kind::unwritten_total, .count = outcome.with_unwritten, .total = outcome.converted});
  // Where the series may go on, for a run that ended by its own rules.
  if (!outcome.stop && !outcome.stopped) {
    if (outcome.found == 0) {
      tell({.kind = note_kind::nothing_found, .file = outcome.first_candidate});
      const series_lead& lead = scan.lead;
      if (!lead.missing_folder.empty())
        tell({.kind = note_kind::folder_missing, .file = lead.missing_folder});
      if (!lead.other_case.empty()) tell({.kind = note_kind::other_case, .names = lead.other_case});
      if (!lead.earlier.empty())
        tell({.kind = note_kind::earlier_start, .file = lead.earlier, .count = lead.earlier_index});
    }
    if (!scan.beyond_gap.empty()) tell({.kind = note_kind::beyond_gap, .file = scan.beyond_gap});
    if (!scan.unlisted.empty())
      tell({.kind = note_kind::unlisted, .file = scan.unlisted, .count = scan.unlisted_error});
    if (!scan.beyond_limit.empty()) tell({.kind = note_kind::beyond_limit, .file = scan.beyond_limit});
  }
  return outcome;
}
