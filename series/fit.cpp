#include "fit.h"

#include "file_problems.h"
#include "files.h"

#include <algorithm>
#include <limits>

namespace {

// How one candidate came out on one view.
enum class judgement { plausible, doubtful, flat, wrong };

struct judged {
  hnd_fit fit;
  judgement verdict = judgement::plausible;
  std::int64_t pixels = 0;  // the sample's counts
  std::int64_t wide = 0;
  std::int64_t zeros = 0;
  std::int32_t flat_rows = 0;  // on flat, the rows before the first change
  bool whole = false;          // on flat, judged on the whole image
};

// One view as far as the fit needs it: its length after the header, the
// first bytes of its stream, and its exact fits that the request allows,
// each judged on it.
struct view_reading {
  std::string name;
  std::optional<problem> failure;
  std::uint64_t length = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<judged> fits;
};

// Reads [from, to) of the view's data into bytes, which holds [0, from).
bool read_more(const input_file& file, std::uint64_t to, view_reading& v) {
  const std::uint64_t from = v.bytes.size();
  if (to <= from) return true;
  v.bytes.resize(to);
  const auto count = static_cast<std::int64_t>(to - from);
  const read_result read =
      read_fully(file, v.bytes.data() + from, count, hnd_header_bytes + static_cast<std::int64_t>(from));
  if (succeeded(read.status)) return true;
  v.failure = read_problem(v.name, read, count);
  return false;
}

// The bytes of a W x H stream that its sample reads, at most (hnd_sample_rows).
std::uint64_t sample_end(const hnd_fit& f) {
  const auto w = static_cast<std::uint64_t>(f.ndets);
  const auto rows = static_cast<std::uint64_t>(hnd_sample_row_count(f.ndets, f.nslices));
  return static_cast<std::uint64_t>(hnd_code_table_length(f.ndets, f.nslices)) + 4 * w * rows;
}

// The ranges of the request for a view of `length` bytes, the heights cut to
// those whose fits read no more than most_read; no widths when even the
// lowest would.
hnd_fit_range range_of(const fit_request& request, std::size_t length) {
  hnd_fit_range r{.least_ndets = request.ndets != 0 ? request.ndets : request.least_ndets,
                  .most_ndets = request.ndets != 0 ? request.ndets : request.most_ndets,
                  .least_nslices = request.nslices != 0 ? request.nslices : request.least_nslices,
                  .most_nslices = request.nslices != 0 ? request.nslices : request.most_nslices};
  if (request.most_read == 0 || hnd_fit_reads(length, r) <= request.most_read) return r;
  // The reads are the code table of the widest W that fits at all and the
  // tallest H, and a table of L bytes holds the codes of (H - 1) * W <= 4 * L.
  const std::uint64_t widest = std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(r.most_ndets, 1)),
                                 length >= 4 ? (length - 4) / 4 : 1));
  const std::uint64_t rows = 4 * request.most_read / widest + 1;
  r.most_nslices = static_cast<std::int32_t>(
      std::min<std::uint64_t>(rows, static_cast<std::uint64_t>(std::max(r.most_nslices, 0))));
  if (hnd_fit_reads(length, r) > request.most_read) r.most_ndets = 0;
  return r;
}

// The most of a view's data that may be read.
std::uint64_t read_bound(const fit_request& request, std::uint64_t length) {
  return request.most_read != 0 ? std::min(length, request.most_read) : length;
}

// Judges the candidate on the view's sample, the bytes read holding what it needs.
judged judge_sample(const hnd_fit& f, const view_reading& v, std::vector<std::uint32_t>& room) {
  judged j{.fit = f};
  room.resize(std::max(room.size(), hnd_sample_room(f.ndets)));
  const hnd_sample s =
      hnd_sample_rows(v.bytes.data(), v.bytes.size(), f.ndets, f.nslices, room.data(), room.size());
  // An exact fit always decodes; a view that changed under the read, or one
  // whose sample lies beyond what may be read, may not.
  if (s.status != hnd_status::ok) {
    j.verdict = judgement::wrong;
    return j;
  }
  j.pixels = s.pixels;
  j.wide = s.wide;
  j.zeros = s.zeros;
  // Flat first rows decode alike under any pair: the share of wide pixels
  // is taken from the first change on.
  const hnd_counts c = hnd_count_pixels(room.data(), static_cast<std::size_t>(s.pixels), f.ndets);
  const std::int64_t span = s.pixels - c.first_change;
  const std::int64_t differences = s.pixels - f.ndets - 1;
  if (span > 0 && s.wide * fit_wrong_share >= span) {
    j.verdict = judgement::wrong;
  } else if (s.zeros * fit_flat_share > differences) {
    j.verdict = judgement::flat;
    j.flat_rows = static_cast<std::int32_t>(c.first_change / f.ndets);
  } else if (s.wide * fit_plausible_share > span) {
    j.verdict = judgement::doubtful;
  }
  return j;
}

// Judges a candidate whose sample was flat on its whole image, from the
// first change on, the whole stream read.
void judge_whole(judged& j, const view_reading& v, std::vector<std::uint32_t>& image) {
  const auto pixels = static_cast<std::size_t>(j.fit.ndets) * static_cast<std::size_t>(j.fit.nslices);
  image.resize(std::max(image.size(), pixels));
  const hnd_result r =
      decompress_hnd_into(v.bytes.data(), v.bytes.size(), j.fit.ndets, j.fit.nslices, image.data(), pixels);
  if (r.status != hnd_status::ok) {
    j.verdict = judgement::wrong;
    return;
  }
  const hnd_counts c = hnd_count_pixels(image.data(), pixels, j.fit.ndets);
  const auto span = static_cast<std::int64_t>(pixels) - c.first_change;
  const auto differences = static_cast<std::int64_t>(pixels) - j.fit.ndets - 1;
  j.whole = true;
  j.flat_rows = static_cast<std::int32_t>(c.first_change / j.fit.ndets);
  if (span > 0 && c.wide * fit_wrong_share >= span) j.verdict = judgement::wrong;
  else if ((differences - c.zeros) * fit_telling_share < differences) j.verdict = judgement::flat;
  else if (c.wide * fit_plausible_share > span) j.verdict = judgement::doubtful;
  else j.verdict = judgement::plausible;
}

// Finds the view's fits and judges each: on its sample, and where few are
// flat there and the whole stream may be read, on its whole image.
// more(to) brings v.bytes up to the first `to` bytes of its data.
void judge_view(view_reading& v, const fit_request& request, std::vector<std::uint32_t>& room,
                std::vector<std::uint32_t>& image, const auto& more) {
  const std::uint64_t bound = read_bound(request, v.length);
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(v.length, std::numeric_limits<std::size_t>::max()));
  const hnd_fit_range range = range_of(request, length);
  if (more(std::min<std::uint64_t>(hnd_fit_reads(length, range), bound))) {
    std::vector<hnd_fit> all(16);
    std::size_t count = hnd_exact_fits(v.bytes.data(), length, range, all.data(), all.size());
    if (count > all.size()) {
      all.resize(count);
      count = hnd_exact_fits(v.bytes.data(), length, range, all.data(), all.size());
    }
    all.resize(count);
    std::uint64_t end = 0;
    for (const hnd_fit& f : all) end = std::max(end, sample_end(f));
    if (more(std::min(end, bound))) {
      std::size_t flat = 0;
      for (const hnd_fit& f : all) {
        v.fits.push_back(judge_sample(f, v, room));
        flat += v.fits.back().verdict == judgement::flat ? 1 : 0;
      }
      if (flat > 0 && flat <= fit_whole_candidates && bound == v.length && more(bound))
        for (judged& j : v.fits)
          if (j.verdict == judgement::flat) judge_whole(j, v, image);
    }
  }
  // The judgements are all that is kept: one view's bytes at a time.
  std::vector<std::uint8_t>().swap(v.bytes);
}

// Opens the view and judges its fits, reading no more of it than they need.
view_reading read_view(const std::string& name, const fit_request& request, std::vector<std::uint32_t>& room,
                       std::vector<std::uint32_t>& image) {
  view_reading v;
  v.name = name;
  const open_result opened = open_input(name);
  if (!succeeded(opened.status)) {
    v.failure = open_problem(opened, name);
    return v;
  }
  v.length = static_cast<std::uint64_t>(std::max<std::int64_t>(opened.file.size - hnd_header_bytes, 0));
  judge_view(v, request, room, image, [&](std::uint64_t to) { return read_more(opened.file, to, v); });
  close_input(opened.file);
  return v;
}

// The same for a view whose `length` bytes of data are all at `data`.
view_reading held_view(const std::string& name, const std::uint8_t* data, std::size_t length,
                       const fit_request& request, std::vector<std::uint32_t>& room,
                       std::vector<std::uint32_t>& image) {
  view_reading v;
  v.name = name;
  v.length = length;
  judge_view(v, request, room, image, [&](std::uint64_t to) {
    if (to > v.bytes.size()) v.bytes.assign(data, data + std::min<std::uint64_t>(to, length));
    return true;
  });
  return v;
}

const judged* judged_of(const view_reading& v, const hnd_fit& f) {
  const auto at = std::find_if(v.fits.begin(), v.fits.end(), [&](const judged& j) { return j.fit == f; });
  return at == v.fits.end() ? nullptr : &*at;
}

// The pairs that fit every view of `views` but `left_out` (none when past
// the end), with their judgements added up.
std::vector<fit_candidate> shared_fits(const std::vector<view_reading>& views, std::size_t left_out) {
  std::vector<fit_candidate> shared;
  const std::size_t first = left_out == 0 ? 1 : 0;
  if (first >= views.size()) return shared;
  for (const judged& j : views[first].fits) {
    fit_candidate c{.fit = j.fit};
    bool everywhere = true;
    for (std::size_t i = 0; i < views.size() && everywhere; ++i) {
      if (i == left_out) continue;
      const judged* in = judged_of(views[i], j.fit);
      if (in == nullptr) {
        everywhere = false;
        break;
      }
      c.pixels += in->pixels;
      c.wide += in->wide;
      c.zeros += in->zeros;
      c.wrong = c.wrong || in->verdict == judgement::wrong;
      c.plausible = c.plausible && in->verdict == judgement::plausible;
      if (in->verdict == judgement::flat) {
        c.flat_rows = c.flat_rows == 0 ? in->flat_rows : std::min(c.flat_rows, in->flat_rows);
        c.flat_image = c.flat_image || in->whole;
      }
    }
    if (everywhere) shared.push_back(c);
  }
  return shared;
}

// The one pair kept and plausible among the shared ones, every other clearly wrong.
std::optional<hnd_fit> one_plausible(const std::vector<fit_candidate>& shared) {
  std::optional<hnd_fit> found;
  for (const fit_candidate& c : shared) {
    if (c.wrong) continue;
    if (!c.plausible || found) return std::nullopt;
    found = c.fit;
  }
  return found;
}

// The choice over the first `available` views named `names`, view i judged
// by read(i, room, image).
series_fit choose(const std::vector<std::string>& names, std::size_t available, const auto& read) {
  series_fit out;
  if (available == 0) return out;
  std::vector<std::uint32_t> room, image;
  std::vector<view_reading> views;
  const std::size_t none = std::numeric_limits<std::size_t>::max();
  for (std::size_t i = 0; i < available; ++i) {
    views.push_back(read(i, room, image));
    out.file = names[i];
    out.views = static_cast<std::int32_t>(i + 1);
    if (views.back().failure) {
      out.verdict = fit_verdict::unreadable;
      out.failure = views.back().failure;
      return out;
    }
    out.candidates = shared_fits(views, none);
    if (const std::optional<hnd_fit> found = one_plausible(out.candidates);
        found && i + 1 >= std::min<std::size_t>(2, available)) {
      out.verdict = fit_verdict::found;
      out.found = *found;
      return out;
    }
    // One view of three or more left out, the others agreeing on one pair,
    // and no other view that could be left out for another.
    if (i + 1 < 3) continue;
    std::optional<hnd_fit> agreed;
    std::size_t odd = none;
    bool several = false;
    for (std::size_t k = 0; k <= i; ++k) {
      const std::vector<fit_candidate> others = shared_fits(views, k);
      const std::optional<hnd_fit> found = one_plausible(others);
      if (!found) continue;
      if (agreed && *agreed != *found) several = true;
      if (!agreed) {
        agreed = found;
        odd = k;
        out.candidates = others;
      }
    }
    if (agreed && !several) {
      out.verdict = fit_verdict::found;
      out.found = *agreed;
      out.odd = names[odd];
      return out;
    }
  }
  // The refusal names the view that broke the agreement of those before it,
  // when one did, and what they shared.
  for (std::size_t i = 0; i < views.size(); ++i) {
    std::vector<view_reading> first(views.begin(), views.begin() + static_cast<std::ptrdiff_t>(i + 1));
    std::vector<fit_candidate> shared = shared_fits(first, none);
    if (!shared.empty()) continue;
    out.verdict = fit_verdict::no_fit;
    out.file = names[i];
    out.views = static_cast<std::int32_t>(i + 1);
    first.pop_back();
    out.candidates = shared_fits(first, none);
    return out;
  }
  out.candidates = shared_fits(views, none);
  out.verdict = fit_verdict::unclear;
  return out;
}

}  // namespace

series_fit fit_series(const std::vector<std::string>& names, const fit_request& request) {
  return choose(names, std::min<std::size_t>(names.size(), fit_most_views),
                [&](std::size_t i, std::vector<std::uint32_t>& room, std::vector<std::uint32_t>& image) {
                  return read_view(names[i], request, room, image);
                });
}

problem fit_problem(const series_fit& fitted, const fit_request& request) {
  if (fitted.failure) return *fitted.failure;
  const std::vector<fit_candidate>& all = fitted.candidates;
  const auto kept_flat = std::find_if(all.begin(), all.end(),
                                      [](const fit_candidate& c) { return !c.wrong && c.flat_rows > 0; });
  return {
      .kind = problem_kind::not_fitted,
      .file = fitted.file,
      .fits = fit_pairs(all),
      .refusal = {
          .unclear = fitted.verdict == fit_verdict::unclear,
          .views = fitted.views,
          .any_kept = std::any_of(all.begin(), all.end(), [](const fit_candidate& c) { return !c.wrong; }),
          .flat_image = std::any_of(all.begin(), all.end(),
                                    [](const fit_candidate& c) { return !c.wrong && c.flat_image; }),
          .flat_rows = kept_flat == all.end() ? 0 : kept_flat->flat_rows,
          .given = {.ndets = request.ndets, .nslices = request.nslices},
          .sought = {.least_ndets = request.least_ndets,
                     .most_ndets = request.most_ndets,
                     .least_nslices = request.least_nslices,
                     .most_nslices = request.most_nslices}}};
}

series_fit fit_held_view(const std::string& name, const std::uint8_t* data, std::size_t length,
                         const fit_request& request) {
  return choose({name}, 1,
                [&](std::size_t, std::vector<std::uint32_t>& room, std::vector<std::uint32_t>& image) {
                  return held_view(name, data, length, request, room, image);
                });
}

view_fits plausible_fits(const std::string& name, const fit_request& request) {
  view_fits out;
  std::vector<std::uint32_t> room, image;
  const view_reading v = read_view(name, request, room, image);
  out.failure = v.failure;
  for (const judged& j : v.fits)
    if (j.verdict == judgement::plausible) out.plausible.push_back(j.fit);
  return out;
}

std::vector<hnd_fit> fit_pairs(const std::vector<fit_candidate>& candidates) {
  std::vector<hnd_fit> fits;
  fits.reserve(candidates.size());
  for (const fit_candidate& c : candidates) fits.push_back(c.fit);
  return fits;
}

ranked_fits stream_fits(const std::uint8_t* data, std::size_t size) {
  const fit_request request;
  const hnd_fit_range range{.least_ndets = request.least_ndets,
                            .most_ndets = request.most_ndets,
                            .least_nslices = request.least_nslices,
                            .most_nslices = request.most_nslices};
  std::vector<hnd_fit> fits(hnd_exact_fits(data, size, range, nullptr, 0));
  hnd_exact_fits(data, size, range, fits.data(), fits.size());
  ranked_fits out;
  out.fits.reserve(fits.size());
  std::vector<std::uint32_t> room;
  // Each on its sample, as a first view's candidates are.
  for (const hnd_fit& f : fits) {
    room.resize(std::max(room.size(), hnd_sample_room(f.ndets)));
    const hnd_sample s = hnd_sample_rows(data, size, f.ndets, f.nslices, room.data(), room.size());
    const std::int64_t differences = s.pixels - f.ndets - 1;
    fit_rank rank = fit_rank::plausible;
    if (s.status != hnd_status::ok || s.wide * fit_wrong_share >= s.pixels) rank = fit_rank::wrong;
    else if (s.wide * fit_plausible_share > s.pixels || s.zeros * fit_flat_share > differences)
      rank = fit_rank::doubtful;
    out.fits.push_back({.fit = f, .rank = rank});
  }
  return out;
}

ranked_fits file_fits(const std::string& name) {
  const series_fit outcome = fit_series({name}, fit_request{});
  if (outcome.failure) return {.failure = outcome.failure};
  ranked_fits out;
  for (const fit_candidate& c : outcome.candidates)
    out.fits.push_back({.fit = c.fit,
                        .rank = c.wrong       ? fit_rank::wrong
                                : c.plausible ? fit_rank::plausible
                                              : fit_rank::doubtful});
  return out;
}

std::vector<hnd_fit> likeliest_first(const std::vector<ranked_fit>& ranked) {
  std::vector<ranked_fit> sorted = ranked;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ranked_fit& a, const ranked_fit& b) { return a.rank < b.rank; });
  std::vector<hnd_fit> pairs;
  pairs.reserve(sorted.size());
  for (const ranked_fit& f : sorted) pairs.push_back(f.fit);
  return pairs;
}

std::vector<hnd_fit> plausible_others(const std::vector<ranked_fit>& ranked, std::int32_t ndets,
                                      std::int32_t nslices) {
  std::vector<hnd_fit> pairs;
  for (const ranked_fit& f : ranked)
    if (f.rank == fit_rank::plausible && f.fit != hnd_fit{.ndets = ndets, .nslices = nslices})
      pairs.push_back(f.fit);
  return pairs;
}

std::vector<hnd_fit> other_fits(const std::string& name, std::int32_t ndets, std::int32_t nslices) {
  // No more is read for them than a conversion at ndets x nslices reads.
  fit_request bounded;
  bounded.most_read = hnd_longest_stream(ndets, nslices);
  std::vector<hnd_fit> pairs;
  for (const hnd_fit& f : plausible_fits(name, bounded).plausible)
    if (f != hnd_fit{.ndets = ndets, .nslices = nslices}) pairs.push_back(f);
  return pairs;
}
