#include "fit.h"

#include "file_problems.h"
#include "files.h"

#include <algorithm>

namespace {

// One view as far as the fit needs it: its length after the header, the
// first bytes of its stream, and its exact fits that the request allows.
struct view_reading {
  std::optional<problem> failure;
  std::uint64_t length = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<hnd_fit> fits;
};

// Reads [from, to) of the view's data into bytes, which holds [0, from).
bool read_more(const input_file& file, const std::string& name, std::uint64_t to, view_reading& v) {
  const std::uint64_t from = v.bytes.size();
  if (to <= from) return true;
  v.bytes.resize(to);
  const auto count = static_cast<std::int64_t>(to - from);
  const read_result read =
      read_fully(file, v.bytes.data() + from, count, hnd_header_bytes + static_cast<std::int64_t>(from));
  if (read.complete) return true;
  v.failure = read_problem(name, read.error, read.got, count);
  return false;
}

// The bytes of a W x H stream that its sample reads, at most (hnd_sample_rows).
std::uint64_t sample_end(const hnd_fit& f) {
  const auto w = static_cast<std::uint64_t>(f.ndets);
  const auto rows = static_cast<std::uint64_t>(hnd_sample_row_count(f.ndets, f.nslices));
  return static_cast<std::uint64_t>(hnd_code_table_length(f.ndets, f.nslices)) + 4 * w * rows;
}

// The exact fits that the request allows of the view whose first bytes are
// read.
void find_fits(view_reading& v, const fit_request& request) {
  const std::int32_t least = request.ndets != 0 ? request.ndets : request.least_ndets;
  const std::int32_t most = request.ndets != 0 ? request.ndets : request.most_ndets;
  std::vector<hnd_fit> all(16);
  std::size_t count = hnd_exact_fits(v.bytes.data(), v.length, least, most, all.data(), all.size());
  if (count > all.size()) {
    all.resize(count);
    count = hnd_exact_fits(v.bytes.data(), v.length, least, most, all.data(), all.size());
  }
  all.resize(count);
  for (const hnd_fit& f : all)
    if (request.nslices == 0 || f.nslices == request.nslices) v.fits.push_back(f);
}

// Opens the view, finds its fits and reads what the samples of `sampled`
// need; `sampled` null means all of its fits.
view_reading read_view(const std::string& name, const fit_request& request,
                       const std::vector<hnd_fit>* sampled) {
  view_reading v;
  const open_result opened = open_input(name);
  if (opened.status != open_status::ok) {
    v.failure = open_problem(opened, name);
    return v;
  }
  v.length = static_cast<std::uint64_t>(std::max<std::int64_t>(opened.file.size - hnd_header_bytes, 0));
  if (read_more(opened.file, name, hnd_fit_reads(static_cast<std::size_t>(v.length)), v)) {
    find_fits(v, request);
    std::uint64_t end = 0;
    for (const hnd_fit& f : sampled != nullptr ? *sampled : v.fits)
      if (std::find(v.fits.begin(), v.fits.end(), f) != v.fits.end()) end = std::max(end, sample_end(f));
    read_more(opened.file, name, std::min(end, v.length), v);
  }
  close_input(opened.file);
  return v;
}

// Samples the candidate on the view and adds the outcome to it.
void sample(fit_candidate& c, const view_reading& v, std::vector<std::uint32_t>& room) {
  room.resize(std::max(room.size(), hnd_sample_room(c.fit.ndets)));
  const hnd_sample s =
      hnd_sample_rows(v.bytes.data(), v.bytes.size(), c.fit.ndets, c.fit.nslices, room.data(), room.size());
  // An exact fit always decodes; a view that changed under the read may not.
  if (s.status != hnd_status::ok) {
    c.plausible = false;
    c.wrong = true;
    return;
  }
  c.pixels += s.pixels;
  c.wide += s.wide;
  c.zeros += s.zeros;
  const std::int64_t differences = s.pixels - c.fit.ndets - 1;
  if (s.wide * fit_plausible_share > s.pixels || s.zeros * fit_flat_share > differences) c.plausible = false;
  if (s.wide * fit_wrong_share >= s.pixels) c.wrong = true;
}

// The choice over `available` views, each view i named names[i] and read by
// read(i, sampled), `sampled` as for read_view.
series_fit choose(const std::vector<std::string>& names, std::int32_t available, const auto& read) {
  series_fit out;
  if (available == 0) return out;
  std::vector<std::uint32_t> room;
  for (std::int32_t i = 0; i < available; ++i) {
    out.file = names[static_cast<std::size_t>(i)];
    out.views = i + 1;
    // After the first view only the pairs still kept are sampled.
    std::vector<hnd_fit> kept;
    for (const fit_candidate& c : out.candidates)
      if (!c.wrong) kept.push_back(c.fit);
    const view_reading v = read(i, i == 0 ? nullptr : &kept);
    if (v.failure) {
      out.verdict = fit_verdict::unreadable;
      out.failure = v.failure;
      return out;
    }
    if (i == 0) {
      for (const hnd_fit& f : v.fits) out.candidates.push_back({f});
    } else {
      std::vector<fit_candidate> shared;
      for (const fit_candidate& c : out.candidates)
        if (std::find(v.fits.begin(), v.fits.end(), c.fit) != v.fits.end()) shared.push_back(c);
      if (shared.empty()) {
        out.verdict = fit_verdict::no_fit;
        return out;
      }
      out.candidates = std::move(shared);
    }
    if (out.candidates.empty()) {
      out.verdict = fit_verdict::no_fit;
      return out;
    }
    std::int32_t plausible = 0, doubtful = 0;
    for (fit_candidate& c : out.candidates) {
      if (c.wrong) continue;
      sample(c, v, room);
      if (c.wrong) continue;
      if (c.plausible) {
        ++plausible;
        out.found = c.fit;
      } else {
        ++doubtful;
      }
    }
    const bool confirmed = i + 1 >= std::min<std::int32_t>(2, available);
    if (plausible == 1 && doubtful == 0 && confirmed) {
      out.verdict = fit_verdict::found;
      return out;
    }
    out.found = {};
    // A pair once clearly wrong stays so: no later view can help.
    if (plausible + doubtful == 0) break;
  }
  out.verdict = fit_verdict::unclear;
  return out;
}

}  // namespace

series_fit fit_series(const std::vector<std::string>& names, const fit_request& request) {
  const auto available = static_cast<std::int32_t>(std::min<std::size_t>(names.size(), fit_most_views));
  return choose(names, available, [&](std::int32_t i, const std::vector<hnd_fit>* sampled) {
    return read_view(names[static_cast<std::size_t>(i)], request, sampled);
  });
}

series_fit fit_held_view(const std::string& name, const std::uint8_t* data, std::size_t length,
                         const fit_request& request) {
  return choose({name}, 1, [&](std::int32_t, const std::vector<hnd_fit>*) {
    view_reading v;
    v.length = length;
    v.bytes.assign(data, data + length);
    find_fits(v, request);
    return v;
  });
}

view_fits plausible_fits(const std::string& name, const fit_request& request) {
  view_fits out;
  const view_reading v = read_view(name, request, nullptr);
  out.failure = v.failure;
  if (v.failure) return out;
  std::vector<std::uint32_t> room;
  for (const hnd_fit& f : v.fits) {
    fit_candidate c{f};
    sample(c, v, room);
    if (c.plausible) out.plausible.push_back(f);
  }
  return out;
}

std::vector<hnd_fit> fit_pairs(const std::vector<fit_candidate>& candidates) {
  std::vector<hnd_fit> fits;
  fits.reserve(candidates.size());
  for (const fit_candidate& c : candidates) fits.push_back(c.fit);
  return fits;
}
