#include "series.h"

#include "arrays.h"
#include "file_problems.h"
#include "files.h"
#include "fit.h"
#include "text.h"
#include "words.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

namespace {

// Rows the names table starts with; it doubles when full.
constexpr std::int32_t first_slots = 64;

// Records the name, growing the table when it is full; false when its
// allocator refused the larger table, which leaves the table as it was.
bool add_name(names_table& names, const std::string& name, std::int64_t index) {
  if (names.rows == nullptr) return false;
  if (names.count == names.slots) {
    const std::int32_t slots = names.slots > std::numeric_limits<std::int32_t>::max() / 2
                                   ? std::numeric_limits<std::int32_t>::max()
                                   : names.slots * 2;
    char** rows = names.allocate(0, slots - 1, 0, names.width - 1);
    if (rows == nullptr) return false;
    std::memcpy(rows[0], names.rows[0], static_cast<std::size_t>(names.count) * names.width);
    free_cmatrix(names.rows, 0, names.slots - 1, 0, names.width - 1);
    names.rows = rows;
    names.slots = slots;
  }
  std::snprintf(names.rows[names.count], static_cast<std::size_t>(names.width), "%s", name.c_str());
  names.indices.push_back(static_cast<std::int32_t>(index));
  ++names.count;
  return true;
}

problem write_problem(const write_result& w, const std::string& name) {
  const problem_kind kind =
      w.stage == write_stage::create ? problem_kind::create_failed : problem_kind::write_failed;
  return {.kind = kind,
          .file = name,
          .error = w.error,
          .only_owner_replaces = kind == problem_kind::write_failed && only_owner_replaces(name)};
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

// The first regular file of the series in its folder with an index above
// `after`, the one the scan would take with -st at its index: its name, ""
// when there is none; or the error that kept the folder from being listed.
struct next_file {
  std::string name;
  int error;
};

next_file next_in_folder(const std::string& prefix, std::int64_t after) {
  const folder_listing listing = list_folder(input_folder(prefix));
  if (listing.error != 0) return {.name = "", .error = listing.error};
  std::vector<std::int64_t> later;
  for (const std::string& entry : listing.names)
    if (const std::optional<std::int64_t> index = candidate_index(prefix, entry); index && *index > after)
      later.push_back(*index);
  std::sort(later.begin(), later.end());
  for (const std::int64_t index : later) {
    const std::string name = candidate_name(prefix, index);
    const open_result opened = open_input(name);
    if (opened.status != open_status::ok) continue;
    close_input(opened.file);
    return {.name = name, .error = 0};
  }
  return {.name = "", .error = 0};
}

// The strongest sign that part of a decoded view was never written: a
// writer seen at work, then where zero bytes begin, then a wide difference
// in a stream that ends where the data does.
unwritten_view unwritten_signs(const stream_read& read, const hnd_result& decoded, const std::uint8_t* stream,
                               std::int32_t ndets, std::int32_t nslices) {
  if (read.changed) return {unwritten_sign::changed_while_read, 0};
  const auto count = static_cast<std::size_t>(read.count);
  const std::uint64_t zeros = hnd_unwritten_tail(stream, count, ndets, nslices, decoded.consumed);
  if (zeros < count) return {unwritten_sign::zero_tail, read.offset + static_cast<std::int64_t>(zeros)};
  // Dimensions that do not match the stream misplace its differences against
  // their codes too, and leave bytes after it: those are told as that.
  if (decoded.wide_pixel >= 0 && decoded.consumed == static_cast<std::uint64_t>(read.data_length))
    return {unwritten_sign::wide_difference, decoded.wide_pixel};
  return {};
}

// Whether the file was changed in the last lately_seconds, or its time of
// change is ahead of this machine's clock (a shared drive's clock ahead).
bool changed_lately(const input_file& file) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return now - file.modified < std::int64_t{lately_seconds} * 1'000'000'000;
}

}  // namespace

problem open_problem(const open_result& opened, const std::string& name) {
  const problem_kind kind = opened.status == open_status::missing       ? problem_kind::vanished
                            : opened.status == open_status::not_regular ? problem_kind::not_regular
                                                                        : problem_kind::cannot_open;
  return {.kind = kind, .file = name, .error = kind == problem_kind::vanished ? 0 : opened.error};
}

problem read_problem(const std::string& name, int error, std::int64_t got, std::int64_t count) {
  if (error != 0) return {.kind = problem_kind::read_failed, .file = name, .error = error};
  return {.kind = problem_kind::short_read, .file = name, .count = got, .expected = count};
}

names_table make_names_table(const std::string& prefix, names_allocator allocate) {
  const std::size_t width = std::max<std::size_t>(80, longest_series_name(prefix) + 1);
  const auto columns =
      static_cast<std::int32_t>(std::min<std::size_t>(width, std::numeric_limits<std::int32_t>::max()));
  return {.rows = allocate(0, first_slots - 1, 0, columns - 1),
          .slots = first_slots,
          .count = 0,
          .width = columns,
          .indices = {},
          .allocate = allocate};
}

void free_names_table(names_table& names) {
  if (names.rows != nullptr) free_cmatrix(names.rows, 0, names.slots - 1, 0, names.width - 1);
  names = {.rows = nullptr, .slots = 0, .count = 0, .width = 0, .indices = {}, .allocate = names.allocate};
}

scan_result scan_series(const run_settings& s, names_table& names) {
  scan_result result;
  std::int64_t cur = s.ist;
  std::int64_t last = s.ist;
  while (names.count < s.nviews && cur - last < scan_gap_limit &&
         cur <= std::numeric_limits<std::int32_t>::max()) {
    result.last_candidate = candidate_name(s.fn_proj, cur);
    if (cur == s.ist) result.first_candidate = result.last_candidate;
    ++cur;
    const open_result opened = open_input(result.last_candidate);
    if (opened.status == open_status::missing) continue;
    if (opened.status != open_status::ok) {
      result.stop = open_problem(opened, result.last_candidate);
      break;
    }
    close_input(opened.file);
    if (!add_name(names, result.last_candidate, cur - 1)) {
      result.stop = problem{.kind = problem_kind::out_of_memory, .file = result.last_candidate};
      break;
    }
    last = cur;
  }
  // A gap that ends the scan while the folder holds later views is worth a
  // word: the views after it are not converted.
  if (!result.stop && cur - last >= scan_gap_limit) {
    const next_file next = next_in_folder(s.fn_proj, cur - 1);
    result.beyond_gap = next.name;
    result.unlisted_error = next.error;
    if (next.error != 0) result.unlisted = input_folder(s.fn_proj).empty() ? "." : input_folder(s.fn_proj);
  }
  // A series that goes on past the limit is worth a word: the default limit
  // is easily taken for the end of a series.
  if (names.count == s.nviews && cur <= std::numeric_limits<std::int32_t>::max()) {
    const std::string next = candidate_name(s.fn_proj, cur);
    const open_result opened = open_input(next);
    if (opened.status == open_status::ok) close_input(opened.file);
    if (opened.status != open_status::missing) result.beyond_limit = next;
  }
  return result;
}

stream_read size_rules(const std::string& name, std::int64_t size, std::int32_t ndets, std::int32_t nslices) {
  stream_read result;
  const std::int64_t threshold = static_cast<std::int64_t>(ndets) * nslices + hnd_header_bytes;
  if (size < threshold) {
    result.failure = problem{.kind = problem_kind::too_small, .file = name, .count = size};
    return result;
  }
  // A file of exactly the threshold is read from its first byte, header included.
  result.same_size = size == threshold;
  result.offset = result.same_size ? 0 : hnd_header_bytes;
  result.data_length = size - hnd_header_bytes;
  // Whatever lies beyond the longest stream the image can take is left unread.
  result.count = static_cast<std::int64_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(result.data_length), hnd_longest_stream(ndets, nslices)));
  return result;
}

stream_read read_stream(const std::string& name, std::int32_t ndets, std::int32_t nslices,
                        std::vector<std::uint8_t>& buffer, std::uint8_t* header) {
  const open_result opened = open_input(name);
  if (opened.status != open_status::ok) {
    stream_read result;
    result.failure = open_problem(opened, name);
    return result;
  }
  stream_read result = size_rules(name, opened.file.size, ndets, nslices);
  result.changed_lately = changed_lately(opened.file);
  if (result.failure) {
    close_input(opened.file);
    result.failure->changed_lately = result.changed_lately;
    return result;
  }
  // A larger file takes a new buffer after the old one is given back, never
  // both at once: the old bytes are not needed.
  if (buffer.size() < static_cast<std::size_t>(result.count)) {
    std::vector<std::uint8_t>().swap(buffer);
    buffer.resize(static_cast<std::size_t>(result.count));
  }
  read_result read = read_fully(opened.file, buffer.data(), result.count, result.offset);
  std::int64_t wanted = result.count;
  // The header is read after the stream, so that a file that changes in
  // between is seen as changed.
  if (read.complete && header != nullptr) {
    wanted = hnd_header_bytes;
    read = read_fully(opened.file, header, hnd_header_bytes, 0);
  }
  result.changed = read.complete && input_changed(opened.file);
  close_input(opened.file);
  if (!read.complete) result.failure = read_problem(name, read.error, read.got, wanted);
  return result;
}

projection_read decode_stream(const std::string& name, const stream_read& read, std::int32_t ndets,
                              std::int32_t nslices, std::uint32_t* image, const std::uint8_t* stream,
                              std::int32_t rows) {
  projection_read result{.failure = read.failure, .same_size = read.same_size, .unwritten = {}};
  if (read.failure) return result;
  const std::int32_t decoded_rows = rows > 0 && rows < nslices ? rows : nslices;
  const auto pixels = static_cast<std::size_t>(ndets) * static_cast<std::size_t>(decoded_rows);
  const hnd_result decoded = decompress_hnd_rows_into(stream, static_cast<std::size_t>(read.count), ndets,
                                                      nslices, decoded_rows, image, pixels);
  if (decoded.status != hnd_status::ok) {
    result.failure = problem{.kind = problem_kind::stream_failed, .file = name, .count = decoded.pixel};
    result.failure->status = decoded.status;
    result.failure->changed_lately = decoded.status == hnd_status::truncated && read.changed_lately;
    return result;
  }
  if (decoded_rows < nslices) {
    if (read.changed) result.unwritten = {unwritten_sign::changed_while_read, 0};
    return result;
  }
  result.bytes_left = read.data_length - static_cast<std::int64_t>(decoded.consumed);
  // Bytes left that were all read and are all zero are padding.
  result.zeros_left =
      result.bytes_left > 0 && read.count == read.data_length &&
      std::all_of(stream + decoded.consumed, stream + read.count, [](std::uint8_t b) { return b == 0; });
  result.unwritten = unwritten_signs(read, decoded, stream, ndets, nslices);
  return result;
}

projection_read decode_projection(const std::string& name, const stream_read& read, std::int32_t ndets,
                                  std::int32_t nslices, std::uint32_t* image,
                                  const std::vector<std::uint8_t>& buffer, std::int32_t rows) {
  return decode_stream(name, read, ndets, nslices, image, buffer.data(), rows);
}

projection_read held_to_fit(const std::string& name, projection_read read, const fit_request& request,
                            std::int32_t ndets, std::int32_t nslices) {
  if (read.failure
          ? read.failure->kind != problem_kind::too_small && read.failure->kind != problem_kind::stream_failed
          : read.bytes_left == 0 || read.zeros_left || read.unwritten.sign != unwritten_sign::none)
    return read;
  std::vector<hnd_fit> others;
  for (const hnd_fit& f : plausible_fits(name, request).plausible)
    if (f != hnd_fit{ndets, nslices}) others.push_back(f);
  // A view too small or cut short that fits nothing else is that.
  if (read.failure && others.empty()) return read;
  read.failure = problem{.kind = problem_kind::not_fitting,
                         .file = name,
                         .count = read.failure ? 0 : read.bytes_left,
                         .detail = fit_alternatives_text(others)};
  return read;
}

projection_read read_projection(const std::string& name, std::int32_t ndets, std::int32_t nslices,
                                std::uint32_t* image, std::vector<std::uint8_t>& buffer,
                                const view_request& want) {
  return decode_projection(name, read_stream(name, ndets, nslices, buffer, want.header), ndets, nslices,
                           image, buffer, want.rows);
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
  std::uint32_t* image = nullptr;
  std::vector<std::uint8_t> buffer;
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
  const auto hint = [&](const std::string& name) {
    if (s.fit) return;
    // No more is read for it than the conversion reads.
    fit_request bounded = request;
    bounded.most_read = hnd_longest_stream(s.ndets, s.nslices);
    const view_fits fits = plausible_fits(name, bounded);
    if (const std::string text = fit_hint_text(fits.plausible, s.ndets_given || s.nslices_given);
        !text.empty())
      tell({.kind = note_kind::fits_other, .file = name, .detail = text});
  };
  const std::size_t bytes = static_cast<std::size_t>(s.ndets) * static_cast<std::size_t>(s.nslices) * 4;

  // Outputs written and not yet in place, in order: with -sync they wait in a
  // batch until it is placed, otherwise each is placed as it is written.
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
    if (placed.result.stage == write_stage::done) return;
    outcome.stop = write_problem(placed.result, placed.failed);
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

  try {
    for (std::int32_t i = 0; i < names.count && !outcome.stop; ++i) {
      const std::string input = names.rows[i];
      const stream_read stream = read_stream(input, s.ndets, s.nslices, buffer);
      if (stream.same_size && listener.line) listener.line(same_size_line(input, s));
      // The image is taken once a file has passed the size rules, so that
      // dimensions far beyond the files are told as a file too small, not as
      // an image the system cannot give.
      if (!stream.failure && image == nullptr) image = listener.image(s.ndets, s.nslices);
      projection_read read = decode_projection(input, stream, s.ndets, s.nslices, image, buffer);
      // A view that does not fit the pair -fit found is a problem of its own.
      if (s.fit) read = held_to_fit(input, std::move(read), request, s.ndets, s.nslices);
      if (read.failure) {
        const problem_kind kind = read.failure->kind;
        if (i == 0 && (kind == problem_kind::too_small || kind == problem_kind::stream_failed)) hint(input);
        outcome.stop = read.failure;
        break;
      }
      const std::string output = output_name(s, input);
      waiting.push_back({output, input, read.bytes_left, read.zeros_left, read.unwritten});
      if (s.sync) {
        settle(write_pending(batch, output, image, bytes));
      } else {
        const write_result written = write_output(output, image, bytes, false);
        settle({written, written.stage == write_stage::done ? 1u : 0u, output});
      }
    }
  } catch (...) {
    // A refused buffer: what is written is placed before the refusal goes on.
    place_waiting();
    free_names_table(names);
    throw;
  }
  place_waiting();
  if (!outcome.stop) outcome.stop = scan.stop;

  if (!outcome.stop && s.mhd && names.count > 0) {
    const std::string header = series_header(s, names);
    const std::string name = series_header_name(s);
    const write_result written = write_output(name, header.data(), header.size(), s.sync);
    if (written.stage != write_stage::done) outcome.stop = write_problem(written, name);
  }
  // The renames, the header's too, made durable before the run counts as
  // complete; those of a run that stopped early too, as its outputs stay.
  if (s.sync && outcome.converted > 0) {
    const std::string folder = output_folder(s);
    const write_result synced = sync_folder(folder);
    if (synced.stage != write_stage::done && !outcome.stop)
      outcome.stop = problem{
          .kind = problem_kind::sync_failed, .file = folder.empty() ? "." : folder, .error = synced.error};
  }
  free_names_table(names);

  if (outcome.with_bytes_left > 0)
    tell({.kind = note_kind::bytes_left_total, .count = outcome.with_bytes_left, .total = outcome.converted});
  if (outcome.with_unwritten > 0)
    tell({.kind = note_kind::unwritten_total, .count = outcome.with_unwritten, .total = outcome.converted});
  // Where the series may go on, for a run that ended by its own rules.
  if (!outcome.stop) {
    if (outcome.found == 0) tell({.kind = note_kind::nothing_found, .file = outcome.first_candidate});
    if (!scan.beyond_gap.empty()) tell({.kind = note_kind::beyond_gap, .file = scan.beyond_gap});
    if (!scan.unlisted.empty())
      tell({.kind = note_kind::unlisted, .file = scan.unlisted, .count = scan.unlisted_error});
    if (!scan.beyond_limit.empty()) tell({.kind = note_kind::beyond_limit, .file = scan.beyond_limit});
  }
  return outcome;
}
