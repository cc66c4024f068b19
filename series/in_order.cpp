/*
 * Hands the indices of a series to worker threads and passes each finished view to the calling
 * thread through that worker's slot in workers_. One mutex guards the counter, the end and the
 * slots, and is released while a step runs. run fills a slot and marks it done, take waits for
 * that mark, and give_back empties the slot so that its thread can go on.
 */
#include "in_order.h"

#include <algorithm>
#include <system_error>
#include <utility>

// Slots are made once and never moved, as threads keep references to them; zero threads still
// gives the one slot that take uses.
in_order_pool::in_order_pool(std::int64_t end, std::size_t threads, view_step ahead, view_step work,
                             bool grows)
    : ahead_(std::move(ahead)),
      work_(std::move(work)),
      workers_(std::max<std::size_t>(threads, 1)),
      end_(end),
      grows_(grows) {}

std::size_t in_order_pool::start() {
  // started_ stays set after stop, so a later start adds no threads and returns 0.
  if (std::exchange(started_, true)) return threads_.size();
  try {
    while (threads_.size() < workers_.size()) {
      const std::size_t k = threads_.size();
      threads_.emplace_back([this, k] { run(k); });
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the views are shared among those there are.
  }
  return threads_.size();
}

std::optional<std::size_t> in_order_pool::take(std::int64_t i) {
  std::unique_lock<std::mutex> hold(lock_);
  if (threads_.empty()) {
    if (stopping_ || i >= end_ || i != next_) return std::nullopt;
    next_ = i + 1;
    hold.unlock();
    std::exception_ptr thrown;
    bool go_on = run_step(ahead_, i, 0, thrown);
    // work stands before go_on so that it still runs for a view whose ahead said false.
    if (!thrown && work_) go_on = run_step(work_, i, 0, thrown) && go_on;
    hold.lock();
    if (!go_on) end_after(i);
    workers_.front().view = i;
    if (thrown) std::rethrow_exception(thrown);
    return 0;
  }
  worker* w = nullptr;
  wanted_ = i;
  // A view past the end stays untaken, even one handed out before the end
  // was known: every view before it is taken first, and the end is known by
  // the time the view that set it is done.
  done_.wait(hold, [&] {
    // Searched again at each wake-up, since no thread may hold view i yet when the wait begins.
    w = holding(i);
    return i >= end_ || (w != nullptr && w->done);
  });
  if (i >= end_) return std::nullopt;
  if (w->thrown) std::rethrow_exception(w->thrown);
  return static_cast<std::size_t>(w - workers_.data());
}

void in_order_pool::give_back(std::int64_t i) {
  worker* w = nullptr;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    w = holding(i);
    if (w == nullptr) return;
    w->view = -1;
  }
  w->given.notify_one();
}

void in_order_pool::extend(std::int64_t end) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!grows_ || stopping_ || end <= end_) return;
    end_ = end;
  }
  more_.notify_all();
}

void in_order_pool::stop() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  more_.notify_all();
  // A thread may be waiting on either condition, so both are signalled before the join.
  for (worker& w : workers_) w.given.notify_one();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

in_order_pool::worker* in_order_pool::holding(std::int64_t i) {
  const auto found =
      std::find_if(workers_.begin(), workers_.end(), [i](const worker& w) { return w.view == i; });
  return found == workers_.end() ? nullptr : &*found;
}

bool in_order_pool::run_step(const view_step& step, std::int64_t view, std::size_t k,
                             std::exception_ptr& thrown) {
  try {
    return step(view, k);
  } catch (...) {
    // Kept for take, as an exception leaving a thread's function would terminate the program.
    thrown = std::current_exception();
    return false;
  }
}

void in_order_pool::end_after(std::int64_t i) {
  // Steps can end out of order: views 5 then 3 saying false give ends 6 then 4, and the reverse
  // order stays at 4.
  end_ = std::min(end_, i + 1);
  grows_ = false;
  more_.notify_all();
  if (wanted_ > i) done_.notify_one();
}

void in_order_pool::run(std::size_t k) {
  worker& w = workers_[k];
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    more_.wait(hold, [&] { return stopping_ || next_ < end_ || !grows_; });
    if (stopping_ || next_ >= end_) return;
    const std::int64_t i = next_++;
    hold.unlock();
    std::exception_ptr thrown;
    bool go_on = run_step(ahead_, i, k, thrown);
    hold.lock();
    if (!go_on) end_after(i);
    w.given.wait(hold, [&] { return w.view == -1 || stopping_; });
    if (stopping_) return;
    w.view = i;
    // Cleared under the same lock that sets view, or take could match the new view with the last
    // one's done.
    w.done = false;
    hold.unlock();
    if (!thrown && work_) go_on = run_step(work_, i, k, thrown) && go_on;
    hold.lock();
    if (!go_on) end_after(i);
    w.thrown = thrown;
    w.done = true;
    // If take asks for the view only later, it finds done already set and needs no wake-up.
    if (wanted_ == i) {
      hold.unlock();
      done_.notify_one();
      hold.lock();
    }
  }
}
