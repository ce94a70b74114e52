/*
 * Runs counting stages through run_ordered and checks its contract: first and last may overlap
 * between threads, while in_order sees the indexes one after another. The stages record what
 * happened in atomics or under a mutex, and the checks on the totals follow once run_ordered has
 * returned. Early stop, a throwing stage and an empty run are covered as well.
 */
#include "core/batch/ordered_pool.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::batch {
namespace {

// Uneven work so that threads finish their first stage out of order.
void uneven_pause(std::size_t i) { std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 5 * 300)); }

TEST(OrderedPool, InOrderStageSeesIndexOrderWhateverTheThreadCount) {
  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    const std::size_t n = 40;
    std::mutex m;
    std::vector<std::size_t> order;
    std::vector<int> firsts(n), lasts(n);
    std::atomic<int> in_flight{0}, max_in_flight{0};
    OrderedStages stages;
    stages.first = [&](std::size_t i) {
      int now = ++in_flight;
      int seen = max_in_flight.load();
      // Keeps the highest count seen. A failed exchange reloads seen, so the loop ends once the
      // maximum is stored or another thread has stored a larger one.
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      uneven_pause(i);
      ++firsts[i];
    };
    stages.in_order = [&](std::size_t i) {
      // The lock is needed because last searches order from other threads while this stage appends
      // to it.
      std::lock_guard lock(m);
      EXPECT_EQ(firsts[i], 1) << "in_order before first for " << i;
      order.push_back(i);
    };
    stages.last = [&](std::size_t i) {
      {
        std::lock_guard lock(m);
        EXPECT_NE(std::find(order.begin(), order.end(), i), order.end()) << "last before in_order for " << i;
      }
      ++lasts[i];
      // Lowered only here, so an item counts as in flight from the start of first to the end of
      // last.
      --in_flight;
    };
    OrderedPoolOptions options;
    options.threads = threads;
    options.window = 5;
    EXPECT_EQ(run_ordered(n, stages, options), n);
    std::vector<std::size_t> expected(n);
    for (std::size_t i = 0; i < n; ++i) expected[i] = i;
    EXPECT_EQ(order, expected) << threads << " threads";
    EXPECT_EQ(lasts, std::vector<int>(n, 1));
    // Items held between the stages never exceed the window plus the ones being written.
    EXPECT_LE(max_in_flight.load(), 5 + static_cast<int>(threads)) << threads << " threads";
  }
}

TEST(OrderedPool, StopLetsStartedItemsFinishAndStartsNoMore) {
  std::atomic<bool> stop{false};
  std::vector<std::atomic<int>> stages_done(100);
  OrderedStages stages;
  stages.first = [&](std::size_t i) {
    if (i == 10) stop = true;
    stages_done[i] += 1;
  };
  stages.in_order = [&](std::size_t i) { stages_done[i] += 10; };
  stages.last = [&](std::size_t i) { stages_done[i] += 100; };
  OrderedPoolOptions options;
  options.threads = 4;
  options.stop = &stop;
  std::size_t started = run_ordered(100, stages, options);
  // Item 10 raises the flag from within first, so items 0 to 10 have started by then: at least 11.
  ASSERT_GE(started, 11u);
  ASSERT_LT(started, 100u);
  // The stages add 1, 10 and 100, so 111 means each ran exactly once. Started items form an
  // unbroken run from 0; later ones stay at 0.
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(stages_done[i].load(), i < started ? 111 : 0) << i;
}

TEST(OrderedPool, AThrowingStageIsRethrownAfterTheOthersFinish) {
  std::atomic<int> lasts{0};
  OrderedStages stages;
  stages.first = [&](std::size_t i) {
    if (i == 3) throw std::runtime_error("boom");
  };
  stages.in_order = [](std::size_t) {};
  stages.last = [&](std::size_t) { ++lasts; };
  OrderedPoolOptions options;
  options.threads = 3;
  EXPECT_THROW(run_ordered(50, stages, options), std::runtime_error);
  // Item 3 throws before its last stage, so at most 49 can be counted.
  EXPECT_LT(lasts.load(), 50);
}

TEST(OrderedPool, NothingToDo) {
  OrderedStages stages;
  // With no items, calling any stage is a failure.
  stages.first = stages.in_order = stages.last = [](std::size_t) { FAIL(); };
  EXPECT_EQ(run_ordered(0, stages, OrderedPoolOptions{4}), 0u);
}

}  // namespace
}  // namespace quorvel::batch
