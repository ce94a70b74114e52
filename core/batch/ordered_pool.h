// A small pool for work items that pass through three stages, where the middle one must
// run one item at a time in index order (token assignment) and the outer ones may run on
// any thread (detection, writing). The result of such a run is therefore the same for any
// number of threads and any scheduling.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace quorvel::batch {

struct OrderedStages {
  std::function<void(std::size_t)> first;     // any thread, any order
  std::function<void(std::size_t)> in_order;  // one item at a time, in index order, after first(i)
  std::function<void(std::size_t)> last;      // any thread, after in_order(i)
};

struct OrderedPoolOptions {
  unsigned threads = 1;  // 0 counts as 1
  // Items whose first stage may be done or running ahead of the next in-order item; 0 picks
  // 2 x threads. Bounds what is held in memory between the stages.
  std::size_t window = 0;
  // Checked before each new item is taken: once true, no item starts, and every item already
  // started still goes through all three stages.
  const std::atomic<bool>* stop = nullptr;
};

// Runs items 0..count-1 and returns how many were started (always a prefix: items are taken
// in index order). The stages must not throw; if one does, no new item starts, the items
// already started finish what they can, and the first exception is rethrown here.
std::size_t run_ordered(std::size_t count, const OrderedStages& stages, const OrderedPoolOptions& options);

// The default number of threads: the hardware threads, at least 1.
unsigned default_thread_count();

}  // namespace quorvel::batch
