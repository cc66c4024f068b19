/*
 * Reads and decodes a list of views on a pool of threads, then goes over the results once more, in
 * order, to count, compare and report them. Each worker writes only to its own view's slots, so
 * the calling thread just takes the views in turn and stops at the first failure or when go_on
 * refuses. What is told comes from the second pass, which needs the pool stopped first.
 */
#include "read_series.h"

#include "in_order.h"

#include <algorithm>

series_views read_views(const std::vector<std::string>& names, std::int32_t ndets, std::int32_t nslices,
                        std::uint32_t* images, std::int64_t threads, const std::function<bool()>& go_on,
                        std::int32_t rows, std::uint8_t* headers) {
  series_views out;
  out.views.resize(names.size());
  // With rows at 0, or at nslices and above, a slot is a whole image; otherwise it holds just the
  // first rows, and the slots lie closer together.
  const std::size_t pixels =
      static_cast<std::size_t>(ndets) * static_cast<std::size_t>(rows > 0 && rows < nslices ? rows : nslices);
  // A buffer a thread; every view has its own slot of the images.
  const auto count = static_cast<std::int64_t>(names.size());
  std::vector<std::vector<std::uint8_t>> buffers(
      static_cast<std::size_t>(std::clamp<std::int64_t>(threads, 1, std::max<std::int64_t>(count, 1))));
  // Each stream's length and sample_hash, taken while its thread's buffer
  // holds it: where only the first rows are decoded, of the bytes read.
  std::vector<std::pair<std::int64_t, std::uint64_t>> streams(names.size());
  in_order_pool pool(count, buffers.size(),
                     [&](std::int64_t view, std::size_t k) {
                       const auto v = static_cast<std::size_t>(view);
                       std::uint8_t* header = headers == nullptr ? nullptr : headers + v * hnd_header_bytes;
                       const stream_read read = read_stream(names[v], ndets, nslices, buffers[k], header);
                       out.views[v] = decode_projection(names[v], read, ndets, nslices, images + v * pixels,
                                                        buffers[k], rows);
                       // The stream ends bytes_left before the data does, but a read may have
                       // brought in fewer bytes than that; the smaller length keeps the hash
                       // within the bytes read.
                       const std::int64_t length =
                           std::min(read.count, read.data_length - out.views[v].bytes_left);
                       if (!out.views[v].failure)
                         streams[v] = {length, sample_hash(buffers[k].data(), length)};
                       return !out.views[v].failure;
                     },
                     {});
  if (buffers.size() > 1) pool.start();
  for (std::int64_t i = 0; i < count; ++i) {
    if (go_on && !go_on()) {
      out.stopped = true;
      break;
    }
    const std::optional<std::size_t> k = pool.take(i);
    if (!k) break;
    pool.give_back(i);
    if (out.views[static_cast<std::size_t>(i)].failure) break;
  }
  // No thread writes into the outcome once the pool has stopped.
  pool.stop();
  // A stopped read returns with read at 0 and nothing told, even where some views were decoded.
  if (out.stopped) return out;
  std::optional<std::size_t> first_left;
  std::optional<std::size_t> first_unwritten;
  stream_record record;
  // The step runs on continue too, so out.read ends as the index of the first failed view, or as
  // the number of names where none failed.
  for (std::size_t k = 0; k < out.views.size() && !out.views[k].failure; ++k, ++out.read) {
    // A view that looks unwritten is told as that alone, as the program does.
    if (out.views[k].unwritten.sign != unwritten_sign::none) {
      if (out.with_unwritten++ == 0) first_unwritten = k;
      continue;
    }
    if (out.views[k].bytes_left > 0 && out.with_bytes_left++ == 0) first_left = k;
    const auto i = static_cast<std::int32_t>(k);
    // Views are compared in order, so a match names an earlier view. Those that look unwritten
    // were skipped above and are never compared.
    if (const std::optional<std::int32_t> earlier = earlier_stream(
            record, i, streams[k].first, streams[k].second,
            [&](std::int32_t v) { return names[static_cast<std::size_t>(v)]; }, ndets, nslices))
      out.repeated.push_back({.kind = note_kind::repeated,
                              .file = names[k],
                              .names = {names[static_cast<std::size_t>(*earlier)]}});
  }
  std::vector<std::size_t> firsts;
  if (first_left) firsts.push_back(*first_left);
  if (first_unwritten) firsts.push_back(*first_unwritten);
  // With bytes left first in view 7 and an unwritten look first in view 3, view 3 is told before
  // view 7, and a failure comes last.
  std::sort(firsts.begin(), firsts.end());
  for (const std::size_t k : firsts) out.told.push_back(note_problem(names[k], out.views[k], ndets, nslices));
  if (static_cast<std::size_t>(out.read) < names.size()) {
    const projection_read& failed = out.views[static_cast<std::size_t>(out.read)];
    out.told.push_back(*failed.failure);
    out.same_size_failure = failed.same_size;
  }
  return out;
}
