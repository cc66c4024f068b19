#include "read_series.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The counter the views are handed out from, and where the handing out ends.
class in_order {
 public:
  explicit in_order(std::int64_t count) : end_(count) {}

  // Does views until none is left; asks go_on, if given, between them.
  void work(const view_task& work, const std::function<bool()>* go_on) {
    std::vector<std::uint8_t> buffer;
    try {
      for (;;) {
        const std::int64_t i = next_.fetch_add(1);
        if (i >= end_.load()) return;
        if (!work(i, buffer)) stop_at(i + 1);
        if (go_on != nullptr && *go_on && !(*go_on)()) {
          stopped_ = true;
          stop_at(0);
        }
      }
    } catch (...) {
      const std::scoped_lock lock(thrown_mutex_);
      if (!thrown_) thrown_ = std::current_exception();
      stop_at(0);
    }
  }

  in_order_run finish() const {
    if (thrown_) std::rethrow_exception(thrown_);
    return {.end = end_.load(), .stopped = stopped_};
  }

 private:
  void stop_at(std::int64_t i) {
    std::int64_t end = end_.load();
    while (i < end && !end_.compare_exchange_weak(end, i)) {
    }
  }

  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> end_;
  bool stopped_ = false;  // written and read on the calling thread alone
  std::mutex thrown_mutex_;
  std::exception_ptr thrown_;
};

}  // namespace

in_order_run run_in_order(std::int64_t count, std::int64_t threads, const view_task& work,
                          const std::function<bool()>& go_on) {
  in_order run(count);
  {
    const std::int64_t helpers = std::min(threads, count) - 1;
    std::vector<std::jthread> workers;
    try {
      for (std::int64_t t = 0; t < helpers; ++t) workers.emplace_back([&] { run.work(work, nullptr); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the views are shared among those there are.
    }
    run.work(work, &go_on);
  }
  return run.finish();
}

series_views read_views(const std::vector<std::string>& names, std::int32_t ndets, std::int32_t nslices,
                        std::uint32_t* images, std::int64_t threads, const std::function<bool()>& go_on,
                        std::int32_t rows, std::uint8_t* headers) {
  series_views out;
  out.views.resize(names.size());
  const std::size_t pixels =
      static_cast<std::size_t>(ndets) * static_cast<std::size_t>(rows > 0 && rows < nslices ? rows : nslices);
  const in_order_run run = run_in_order(
      static_cast<std::int64_t>(names.size()), threads,
      [&](std::int64_t view, std::vector<std::uint8_t>& buffer) {
        const auto k = static_cast<std::size_t>(view);
        std::uint8_t* header = headers == nullptr ? nullptr : headers + k * hnd_header_bytes;
        out.views[k] = read_projection(names[k], ndets, nslices, images + k * pixels, buffer,
                                       {.rows = rows, .header = header});
        return !out.views[k].failure;
      },
      go_on);
  out.stopped = run.stopped;
  if (out.stopped) return out;
  std::optional<std::size_t> first_left;
  std::optional<std::size_t> first_unwritten;
  for (std::size_t k = 0; k < out.views.size() && !out.views[k].failure; ++k, ++out.read) {
    // A view that looks unwritten is told as that alone, as the program does.
    if (out.views[k].unwritten.sign != unwritten_sign::none) {
      if (out.with_unwritten++ == 0) first_unwritten = k;
    } else if (out.views[k].bytes_left > 0 && out.with_bytes_left++ == 0) {
      first_left = k;
    }
  }
  std::vector<std::size_t> firsts;
  if (first_left) firsts.push_back(*first_left);
  if (first_unwritten) firsts.push_back(*first_unwritten);
  std::sort(firsts.begin(), firsts.end());
  for (const std::size_t k : firsts) out.told.push_back(note_problem(names[k], out.views[k], ndets, nslices));
  if (static_cast<std::size_t>(out.read) < names.size()) {
    const projection_read& failed = out.views[static_cast<std::size_t>(out.read)];
    out.told.push_back(*failed.failure);
    out.same_size_failure = failed.same_size;
  }
  return out;
}
