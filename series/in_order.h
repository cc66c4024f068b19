// Work on the views of a series on several threads, each view taken in index
// order on the calling thread: the one pool of the conversion (run_series)
// and of the reading into memory (read_views).
//
// The views [0, end) are handed out once each, in index order, from one
// count. The thread that takes a view, number k of 0 .. threads - 1 (by which
// its steps reach what it owns), does ahead(view, k) at once; then, once the
// view it held before is given back, work(view, k); and then holds the view
// until the calling thread, which takes the views in index order, gives it
// back. So a thread's ahead may use what its last view no longer needs while
// that view waits to be taken (its buffer, say), and its work what the view
// holds until it is given back (its image). A step that says false hands out
// no view after its own. An exception a step throws hands out no view after
// its own either and is thrown again by take for that view.
//
// Before start, and where the system gives no thread, take does a view's
// steps itself, on the calling thread, as thread 0; a pool on one thread
// never starts one. Each thread wakes only the thread that waits for it: with
// a thread a processor, a wake-up that is not needed takes a processor from a
// view.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A step of the work on one view, on thread k; false ends the handing out
// after this view.
using view_step = std::function<bool(std::int64_t view, std::size_t thread)>;

class in_order_pool {
 public:
  // `work` may be empty: ahead is then all there is to a view. A pool that
  // `grows` hands out views up to an end that extend raises as they become
  // known (a followed series); its threads wait for the next one.
  in_order_pool(std::int64_t end, std::size_t threads, view_step ahead, view_step work, bool grows = false);
  ~in_order_pool() { stop(); }
  in_order_pool(const in_order_pool&) = delete;
  in_order_pool& operator=(const in_order_pool&) = delete;

  // Starts the threads, which take the views not taken yet; how many the
  // system gave (0 leaves take to do each view itself). Once at most.
  std::size_t start();

  // View i, the lowest not taken yet, once its steps are done: the thread
  // that holds it, or nothing where the handing out ended before it (a view
  // handed out before that was known is done but never taken). What a step
  // of view i threw is thrown here.
  std::optional<std::size_t> take(std::int64_t i);

  // View i, taken, is done with: its thread may go on to its next view.
  void give_back(std::int64_t i);

  // For a pool that grows: the views [0, end) may be handed out, unless the
  // handing out ended before (a step said false).
  void extend(std::int64_t end);

  // Hands out no further view and waits for the threads. Views done and not
  // given back stay with their threads' owners, as their steps left them.
  void stop();

 private:
  struct worker {
    std::int64_t view = -1;  // the view it holds, -1 for none
    bool done = false;
    std::exception_ptr thrown{};
    std::condition_variable given{};  // its view is given back, or the pool stops
  };

  void run(std::size_t k);
  worker* holding(std::int64_t i);
  // Runs one step of a view on thread k: whether it said go on; what it
  // threw goes to `thrown`, and says stop.
  static bool run_step(const view_step& step, std::int64_t view, std::size_t k, std::exception_ptr& thrown);
  // Lowers the end of the handing out to just after view i, under the lock;
  // the calling thread may wait for a view past it.
  void end_after(std::int64_t i);

  view_step ahead_;
  view_step work_;
  std::vector<worker> workers_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable done_;  // the view the calling thread waits for is done
  std::condition_variable more_;  // a pool that grows has more views, or stops
  std::int64_t wanted_ = -1;
  std::int64_t next_ = 0;
  std::int64_t end_;
  bool grows_;
  bool started_ = false;
  bool stopping_ = false;
};
