#include "series.h"

#include "arrays.h"
#include "file_problems.h"
#include "files.h"
#include "fit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

// Rows the names table starts with; it doubles when full.
constexpr std::int32_t first_slots = 64;

}  // namespace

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

namespace {

// The first regular file of the series in its folder with an index above
// `after`, the one the scan would take with -st at its index: its name, ""
// when there is none; or the error that kept the folder from being listed.
struct next_file {
  std::string name;
  int error;
};

next_file next_in_folder(const std::string& prefix, std::int64_t after) {
  const folder_listing listing = list_folder(input_folder(prefix));
  if (!succeeded(listing.status)) return {.name = "", .error = listing.status.error};
  std::vector<std::int64_t> later;
  for (const std::string& entry : listing.names)
    if (const std::optional<std::int64_t> index = candidate_index(prefix, entry); index && *index > after)
      later.push_back(*index);
  std::sort(later.begin(), later.end());
  for (const std::int64_t index : later) {
    const std::string name = candidate_name(prefix, index);
    const open_result opened = open_input(name);
    if (!succeeded(opened.status)) continue;
    close_input(opened.file);
    return {.name = name, .error = 0};
  }
  return {.name = "", .error = 0};
}

// ASCII letters in lower case: the cases a file system may not tell apart.
std::string lower_case(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Whether `name` matches `pattern`, where * stands for any characters and ?
// for any one: the shell's patterns, given quoted or matching nothing.
bool matches_pattern(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::optional<std::pair<std::size_t, std::size_t>> star;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = {p++, n};
    } else if (star) {
      p = star->first + 1;
      n = ++star->second;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Whether a folder's entry of the series of stem `other` is what a stem
// given as `stem` likely meant: the name of one of its views, or that name
// without its suffix (the stem longer), a stem cut short, or a pattern that
// matches the entry.
bool meant_for(const std::string& stem, const std::string& other, const std::string& entry) {
  if (stem == other) return false;
  if (stem.find_first_of("*?") != std::string::npos)
    return matches_pattern(stem, entry) || matches_pattern(stem, other);
  return stem.starts_with(other) || other.starts_with(stem);
}

// What the folder holds near a series of which nothing was found. Only a
// bounded part of a folder is listed, so that a huge one costs little.
series_lead near_series(const std::string& prefix, std::int64_t first_index) {
  series_lead lead;
  const std::string folder = input_folder(prefix);
  if (!folder.empty() && is_missing(folder)) {
    lead.missing_folder = folder;
    return lead;
  }
  const folder_listing listing = list_folder(folder, lead_listing);
  if (!succeeded(listing.status)) return lead;
  const std::string lower_prefix = lower_case(prefix);
  std::vector<std::pair<std::int64_t, std::string>> other_case;
  std::optional<std::int64_t> earlier;
  for (const std::string& entry : listing.names) {
    if (const std::optional<std::int64_t> index = candidate_index(prefix, entry)) {
      if (*index < first_index && (!earlier || *index < *earlier)) earlier = index;
    } else if (const std::optional<std::int64_t> other = candidate_index(lower_prefix, lower_case(entry))) {
      other_case.emplace_back(*other, folder + entry);
    }
  }
  std::sort(other_case.begin(), other_case.end());
  for (std::size_t i = 0; i < other_case.size() && i < lead_names; ++i)
    lead.other_case.push_back(other_case[i].second);
  if (earlier && lead.other_case.size() < lead_names) {
    lead.earlier = candidate_name(prefix, *earlier);
    lead.earlier_index = *earlier;
  }
  if (!lead.other_case.empty() || earlier) return lead;
  // The longest stem the prefix was likely meant for, and its lowest name.
  const std::string stem = prefix.substr(folder.size());
  for (const std::string& entry : listing.names) {
    const std::optional<std::string> other = series_stem_of(entry);
    if (!other || !meant_for(stem, *other, entry)) continue;
    const std::string other_prefix = folder + *other;
    if (other_prefix.size() > lead.other_prefix.size() ||
        (other_prefix == lead.other_prefix && entry < lead.other_first)) {
      lead.other_prefix = other_prefix;
      lead.other_first = entry;
    }
  }
  return lead;
}

// The strongest sign that part of a decoded view was never written: a
// writer seen at work, then where zero bytes begin, then a wide difference
// in a stream that ends where the data does, then a tail of zero differences
// that repeats rows that are not flat: where the file system holds no data
// for it, or longer than tail_sign_rows rows from a row's second pixel, or
// beginning well inside a row, or in a file changed in the last seconds from
// the start of a block. A real image ends in a few zero differences often,
// and in rows of them where it is flat, or from a row's second pixel where a
// detector repeated its last rows or a dead row was mended with a copy of
// the one above.
unwritten_view unwritten_signs(const stream_read& read, const hnd_result& decoded, const std::uint8_t* data,
                               std::int32_t ndets, std::int32_t nslices, const std::uint32_t* image) {
  if (read.changed) return {.sign = unwritten_sign::changed_while_read, .at = 0};
  const auto count = static_cast<std::size_t>(read.count);
  const std::uint64_t zeros = hnd_unwritten_tail(data, count, ndets, nslices, decoded.consumed);
  if (zeros < count)
    return {.sign = unwritten_sign::zero_tail, .at = read.offset + static_cast<std::int64_t>(zeros)};
  // Dimensions that do not match the stream misplace its differences against
  // their codes too, and leave bytes after it: those are told as that.
  if (decoded.consumed != static_cast<std::uint64_t>(read.data_length)) return {};
  if (decoded.wide_pixel >= 0) return {.sign = unwritten_sign::wide_difference, .at = decoded.wide_pixel};
  // Counted that far, a tail has more than tail_sign_rows rows from a row's
  // second pixel however it began.
  const std::int64_t most =
      std::max<std::int64_t>(std::int64_t{ndets} * (tail_sign_rows + 1), tail_sign_pixels);
  const hnd_tail tail = hnd_zero_tail(data, count, ndets, nslices, decoded.consumed, image, most);
  if (tail.pixels == 0 || tail.flat) return {};
  const std::int64_t start = read.offset + static_cast<std::int64_t>(tail.start);
  const std::int64_t end = read.offset + static_cast<std::int64_t>(decoded.consumed);
  if (read.hole < end) return {.sign = unwritten_sign::never_stored, .at = std::max(read.hole, start)};
  if (tail.rows > tail_sign_rows) return {.sign = unwritten_sign::repeated_rows, .at = start};
  if (tail.changes >= tail_sign_pixels) return {.sign = unwritten_sign::inside_row, .at = start};
  // A writer fills a file in blocks, so its unwritten bytes begin at a block's
  // start, give or take the zero bytes that end the last block written.
  const bool at_block = (start + tail_sign_pixels) / writer_block * writer_block >= start;
  if (read.changed_lately && at_block && tail.pixels >= tail_sign_pixels && !tail.copies)
    return {.sign = unwritten_sign::zero_tail_lately, .at = start};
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
  const problem_kind kind = opened.status.kind == file_kind::missing       ? problem_kind::vanished
                            : opened.status.kind == file_kind::not_regular ? problem_kind::not_regular
                                                                           : problem_kind::cannot_open;
  return {.kind = kind, .file = name, .error = kind == problem_kind::vanished ? 0 : opened.status.error};
}

problem read_problem(const std::string& name, const read_result& read, std::int64_t count) {
  if (read.status.kind != file_kind::ended)
    return {.kind = problem_kind::read_failed, .file = name, .error = read.status.error};
  return {.kind = problem_kind::short_read, .file = name, .count = read.got, .expected = count};
}

std::uint64_t sample_hash(const std::uint8_t* data, std::int64_t length) {
  constexpr std::int64_t pieces = 64;
  constexpr std::int64_t piece = 64;
  std::uint64_t hash = 14695981039346656037u;
  const auto mix = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t k = from; k < to; ++k) hash = (hash ^ data[k]) * 1099511628211u;
  };
  if (length <= pieces * piece) {
    mix(0, length);
    return hash;
  }
  for (std::int64_t p = 0; p < pieces; ++p) {
    const std::int64_t from = (length - piece) * p / (pieces - 1);
    mix(from, from + piece);
  }
  return hash;
}

std::optional<std::int32_t> earlier_stream(stream_record& record, std::int32_t i, std::int64_t length,
                                           std::uint64_t hash,
                                           const std::function<std::string(std::int32_t)>& name_of,
                                           std::int32_t ndets, std::int32_t nslices) {
  std::vector<std::int32_t>& alike = record[{length, hash}];
  if (!alike.empty()) {
    std::vector<std::uint8_t> own;
    const stream_read mine = read_stream(name_of(i), ndets, nslices, own);
    for (const std::int32_t k : alike) {
      if (mine.failure || mine.count < length) break;
      std::vector<std::uint8_t> again;
      const stream_read read = read_stream(name_of(k), ndets, nslices, again);
      if (!read.failure && read.count >= length &&
          std::memcmp(again.data(), own.data(), static_cast<std::size_t>(length)) == 0)
        return k;
    }
  }
  alike.push_back(i);
  return std::nullopt;
}

bool reserve_buffer(std::vector<std::uint8_t>& buffer, std::size_t capacity) {
  try {
    buffer.reserve(capacity);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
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
    result.last_index = static_cast<std::int32_t>(cur);
    if (cur == s.ist) result.first_candidate = result.last_candidate;
    ++cur;
    const open_result opened = open_input(result.last_candidate);
    if (opened.status.kind == file_kind::missing) continue;
    if (!succeeded(opened.status)) {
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
  // A first name the system refuses (a pattern on Windows, where * and ?
  // are in no file's name) is looked near too.
  if (names.count == 0) result.lead = near_series(s.fn_proj, s.ist);
  // A series that goes on past the limit is worth a word: the default limit
  // is easily taken for the end of a series.
  if (names.count == s.nviews && cur <= std::numeric_limits<std::int32_t>::max()) {
    const std::string next = candidate_name(s.fn_proj, cur);
    const open_result opened = open_input(next);
    if (succeeded(opened.status)) close_input(opened.file);
    if (opened.status.kind != file_kind::missing) result.beyond_limit = next;
  }
  return result;
}

bridged_gaps gaps_bridged(const names_table& names) {
  bridged_gaps out;
  for (std::size_t k = 1; k < names.indices.size(); ++k) {
    const std::int64_t step = std::int64_t{names.indices[k]} - names.indices[k - 1];
    if (step == 1) continue;
    if (out.gaps++ == 0) {
      out.from = std::int64_t{names.indices[k - 1]} + 1;
      out.to = std::int64_t{names.indices[k]} - 1;
      out.file = names.rows[k];
      out.slot = static_cast<std::int64_t>(k);
    }
    out.missing += step - 1;
  }
  return out;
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
  if (!succeeded(opened.status)) {
    stream_read result;
    result.failure = open_problem(opened, name);
    return result;
  }
  stream_read result = size_rules(name, opened.file.size, ndets, nslices);
  result.changed_lately = changed_lately(opened.file);
  if (result.failure) {
    close_input(opened.file);
    result.failure->changed_lately = result.changed_lately;
    result.failure->fits = other_fits(name, ndets, nslices);
    return result;
  }
  // The buffer grows by doubling, up to the longest stream, so that a series
  // whose files grow a little each replaces it a few times, not at every
  // larger file: each new buffer costs a page fault a page. A larger one is
  // taken after the old one is given back, never both at once, as the old
  // bytes are not needed; only the bytes read into are touched, so that what
  // it holds resident is the largest stream read.
  const auto count = static_cast<std::size_t>(result.count);
  if (buffer.capacity() < count) {
    const std::uint64_t doubled = std::uint64_t{2} * buffer.capacity();
    const auto capacity = static_cast<std::size_t>(
        std::max<std::uint64_t>(count, std::min(doubled, hnd_longest_stream(ndets, nslices))));
    std::vector<std::uint8_t>().swap(buffer);
    if (!reserve_buffer(buffer, capacity)) {
      close_input(opened.file);
      result.failure = problem{
          .kind = problem_kind::memory_refused, .file = name, .count = static_cast<std::int64_t>(capacity)};
      return result;
    }
  }
  if (buffer.size() < count) buffer.resize(count);
  read_result read = read_fully(opened.file, buffer.data(), result.count, result.offset);
  std::int64_t wanted = result.count;
  // The header is read after the stream, so that a file that changes in
  // between is seen as changed.
  if (succeeded(read.status) && header != nullptr) {
    wanted = hnd_header_bytes;
    read = read_fully(opened.file, header, hnd_header_bytes, 0);
  }
  // Asked after the read, so that a hole filled since is a change seen below.
  result.hole = succeeded(read.status) ? trailing_hole(opened.file) : opened.file.size;
  result.changed = succeeded(read.status) && input_changed(opened.file);
  close_input(opened.file);
  if (!succeeded(read.status)) result.failure = read_problem(name, read, wanted);
  return result;
}

namespace {

// Decodes the stream of `read`, its bytes at `data`, and decides what the view
// came to; `fits` gives the pairs the stream fits exactly and plausibly
// other than ndets x nslices, asked for only where they decide.
projection_read decoded_outcome(const std::string& name, const stream_read& read, const std::uint8_t* data,
                                std::int32_t ndets, std::int32_t nslices, std::uint32_t* image,
                                const std::function<std::vector<hnd_fit>()>& fits, std::int32_t rows) {
  projection_read result{.failure = read.failure, .same_size = read.same_size};
  if (read.failure) return result;
  const std::int32_t decoded_rows = rows > 0 && rows < nslices ? rows : nslices;
  const auto pixels = static_cast<std::size_t>(ndets) * static_cast<std::size_t>(decoded_rows);
  const hnd_result decoded = decompress_hnd_rows_into(data, static_cast<std::size_t>(read.count), ndets,
                                                      nslices, decoded_rows, image, pixels);
  if (decoded.status != hnd_status::ok) {
    result.failure = problem{.kind = problem_kind::stream_failed,
                             .file = name,
                             .count = decoded.pixel,
                             .status = decoded.status,
                             .changed_lately = decoded.status == hnd_status::truncated && read.changed_lately,
                             .fits = fits()};
    return result;
  }
  // The first rows alone leave the checks that need the whole stream unmade.
  if (decoded_rows < nslices) {
    if (read.changed) result.unwritten = {.sign = unwritten_sign::changed_while_read};
    return result;
  }
  result.bytes_left = read.data_length - static_cast<std::int64_t>(decoded.consumed);
  // Bytes left that were all read and are all zero are padding.
  result.zeros_left =
      result.bytes_left > 0 && read.count == read.data_length &&
      std::all_of(data + decoded.consumed, data + read.count, [](std::uint8_t b) { return b == 0; });
  result.unwritten = unwritten_signs(read, decoded, data, ndets, nslices, image);
  // Dimensions one pixel too narrow leave the zero bytes of a row's last
  // bins after the stream they misread: where the stream fits other
  // dimensions exactly, that is what the bytes say, neither a view never
  // written in full nor padding. A writer seen at work says more than any fit.
  const unwritten_sign sign = result.unwritten.sign;
  if (result.bytes_left > 0 && sign != unwritten_sign::none && sign != unwritten_sign::changed_while_read) {
    result.fits = fits();
    if (!result.fits.empty()) {
      result.unwritten = {};
      result.zeros_left = false;
    }
  }
  return result;
}

}  // namespace

projection_read decode_projection(const std::string& name, const stream_read& read, std::int32_t ndets,
                                  std::int32_t nslices, std::uint32_t* image,
                                  const std::vector<std::uint8_t>& buffer, std::int32_t rows) {
  return decoded_outcome(
      name, read, buffer.data(), ndets, nslices, image, [&] { return other_fits(name, ndets, nslices); },
      rows);
}

projection_read decode_held_file(const std::string& name, const std::uint8_t* data, std::size_t size,
                                 std::int32_t ndets, std::int32_t nslices, std::uint32_t* image,
                                 std::int32_t rows) {
  const stream_read read = size_rules(name, static_cast<std::int64_t>(size), ndets, nslices);
  const std::size_t after = size > hnd_header_bytes ? size - hnd_header_bytes : 0;
  const auto fits = [&] {
    return plausible_others(stream_fits(data + (size - after), after).fits, ndets, nslices);
  };
  if (read.failure) {
    projection_read result{.failure = read.failure};
    result.failure->fits = fits();
    return result;
  }
  return decoded_outcome(name, read, data + read.offset, ndets, nslices, image, fits, rows);
}

projection_read decode_stream(const std::uint8_t* data, std::size_t size, std::int32_t ndets,
                              std::int32_t nslices, std::uint32_t* image, bool weigh_bytes_left,
                              std::int32_t rows) {
  const auto length = static_cast<std::int64_t>(size);
  const stream_read read{.data_length = length, .count = length};
  const auto fits = [&] { return plausible_others(stream_fits(data, size).fits, ndets, nslices); };
  projection_read result = decoded_outcome("", read, data, ndets, nslices, image, fits, rows);
  if (weigh_bytes_left && !result.failure && result.bytes_left > 0 && result.fits.empty())
    result.fits = fits();
  return result;
}

problem note_problem(const std::string& name, const projection_read& read, std::int32_t ndets,
                     std::int32_t nslices) {
  if (read.unwritten.sign != unwritten_sign::none)
    return {.kind = problem_kind::unwritten, .file = name, .unwritten = read.unwritten};
  // Zero bytes are padding after a stream of the dimensions in force: no
  // sign of others.
  if (read.zeros_left)
    return {
        .kind = problem_kind::bytes_after_stream, .file = name, .count = read.bytes_left, .zeros_left = true};
  return {.kind = problem_kind::bytes_after_stream,
          .file = name,
          .count = read.bytes_left,
          .fits = read.fits.empty() && !name.empty() ? other_fits(name, ndets, nslices) : read.fits};
}

projection_read held_to_fit(const std::string& name, projection_read read, const fit_request& request,
                            std::int32_t ndets, std::int32_t nslices) {
  if (read.failure
          ? read.failure->kind != problem_kind::too_small && read.failure->kind != problem_kind::stream_failed
          : read.bytes_left == 0 || read.zeros_left || read.unwritten.sign != unwritten_sign::none)
    return read;
  std::vector<hnd_fit> others;
  for (const hnd_fit& f : plausible_fits(name, request).plausible)
    if (f != hnd_fit{.ndets = ndets, .nslices = nslices}) others.push_back(f);
  // A view too small or cut short that fits nothing else is that.
  if (read.failure && others.empty()) return read;
  read.failure = problem{.kind = problem_kind::not_fitting,
                         .file = name,
                         .count = read.failure ? 0 : read.bytes_left,
                         .fits = others};
  return read;
}

bool shows_unwritten_bytes(const std::string& name) {
  const open_result opened = open_input(name);
  if (!succeeded(opened.status)) return false;
  const input_file& file = opened.file;
  std::uint8_t last[tail_sign_pixels] = {};
  const std::int64_t count = std::min<std::int64_t>(file.size, tail_sign_pixels);
  const bool zero_tail = count > 0 && succeeded(read_fully(file, last, count, file.size - count).status) &&
                         std::all_of(last, last + count, [](std::uint8_t b) { return b == 0; });
  const bool hole = trailing_hole(file) < file.size;
  close_input(file);
  return zero_tail || hole;
}

projection_read read_projection(const std::string& name, std::int32_t ndets, std::int32_t nslices,
                                std::uint32_t* image, std::vector<std::uint8_t>& buffer,
                                const view_request& want) {
  return decode_projection(name, read_stream(name, ndets, nslices, buffer, want.header), ndets, nslices,
                           image, buffer, want.rows);
}
