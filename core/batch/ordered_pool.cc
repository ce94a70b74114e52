#include "core/batch/ordered_pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::batch {

unsigned default_thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

namespace {

class OrderedRun {
 public:
  OrderedRun(std::size_t count, const OrderedStages& stages, const OrderedPoolOptions& options)
      : count_(count), stages_(stages), options_(options), first_done_(count, false) {
    const unsigned threads = options.threads == 0 ? 1 : options.threads;
    window_ = options.window == 0 ? 2 * static_cast<std::size_t>(threads) : options.window;
  }

  std::size_t run(unsigned threads) {
    if (threads <= 1) {
      work();
    } else {
      std::vector<std::jthread> pool;
      for (unsigned i = 0; i < threads; ++i) pool.emplace_back([this] { work(); });
    }
    if (error_) std::rethrow_exception(error_);
    return started_;
  }

 private:
  bool stopping() const {
    return failed_.load(std::memory_order_relaxed) || (options_.stop && options_.stop->load(std::memory_order_relaxed));
  }

  // Each thread: write what is ready, else take the next item if the window allows, else
  // wait for either; leave when nothing can be taken and nothing is ready.
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!ready_.empty()) {
        std::size_t i = ready_.front();
        ready_.pop_front();
        lock.unlock();
        guarded([&] { stages_.last(i); });
        lock.lock();
        changed_.notify_all();
        continue;
      }
      const bool can_take = !stopping() && started_ < count_;
      if (can_take && started_ < next_in_order_ + window_) {
        std::size_t i = started_++;
        lock.unlock();
        guarded([&] { stages_.first(i); });
        lock.lock();
        first_done_[i] = true;
        // Whoever completes the next item in order runs the in-order stage for it and for
        // every following item already through the first stage.
        while (next_in_order_ < started_ && first_done_[next_in_order_]) {
          std::size_t k = next_in_order_++;
          guarded([&] { stages_.in_order(k); });
          ready_.push_back(k);
        }
        changed_.notify_all();
        continue;
      }
      // Nothing to take now. Leave when nothing more can come to this thread: no item can be
      // taken and every started item is past the in-order stage (its last stage is queued
      // or done by someone else).
      if (!can_take && next_in_order_ == started_) return;
      changed_.wait(lock);
    }
  }

  template <class F>
  void guarded(F&& f) {
    try {
      f();
    } catch (...) {
      std::lock_guard lock(error_mutex_);
      if (!error_) error_ = std::current_exception();
      failed_ = true;
    }
  }

  const std::size_t count_;
  const OrderedStages& stages_;
  const OrderedPoolOptions& options_;
  std::size_t window_ = 2;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> first_done_;
  std::deque<std::size_t> ready_;
  std::size_t started_ = 0;
  std::size_t next_in_order_ = 0;

  std::atomic<bool> failed_{false};
  std::mutex error_mutex_;
  std::exception_ptr error_;  // read after every thread has left
};

}  // namespace

std::size_t run_ordered(std::size_t count, const OrderedStages& stages, const OrderedPoolOptions& options) {
  OrderedRun run(count, stages, options);
  return run.run(options.threads == 0 ? 1 : options.threads);
}

}  // namespace quorvel::batch
