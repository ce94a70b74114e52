/*
 * Checks that running detection tasks on threads does not show in the result. Entities must come
 * back joined in task order for any thread count tried here, and an explicit start order may
 * change only when tasks run. A task that throws must not keep the others from running, and the
 * caller must see the failure that comes first in task order.
 */
#include "core/detection/parallel_detection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

Entity entity(int task, int i) {
  // Text and detector name carry the task number, so a result joined in the wrong order compares
  // unequal.
  const std::string text = "t" + std::to_string(task) + "e" + std::to_string(i);
  return Entity(TokenType::PHONE, text, TextSpan("b", i, i + 1), "d" + std::to_string(task));
}

// Tasks of uneven size, so that threads finish them out of order.
std::vector<parallel_detection::Task> tasks(int count) {
  std::vector<parallel_detection::Task> out;
  for (int t = 0; t < count; ++t)
    out.push_back([t] {
      std::vector<Entity> found;
      // Tasks 0 to 5 yield 0, 501, 1000, 1, 500 and 1001 entities, which covers empty tasks as
      // well as long ones.
      for (int i = 0; i < (t % 3) * 500 + (t % 2); ++i) found.push_back(entity(t, i));
      return found;
    });
  return out;
}

TEST(ParallelDetection, TaskOrderWhateverTheThreadCount) {
  const auto work = tasks(23);
  std::vector<Entity> serial;
  for (const auto& task : work) {
    auto found = task();
    serial.insert(serial.end(), found.begin(), found.end());
  }
  ASSERT_FALSE(serial.empty());
  // Zero threads must work too, and 64 is more than the 23 tasks.
  for (unsigned threads : {0u, 1u, 2u, 4u, 64u}) EXPECT_EQ(parallel_detection::run(work, threads), serial) << threads;
  EXPECT_TRUE(parallel_detection::run({}, 4).empty());
}

TEST(ParallelDetection, StartOrderChangesWhenTasksRunNotTheResult) {
  const auto work = tasks(7);
  const auto in_task_order = parallel_detection::run(work, 1);
  const std::vector<std::size_t> order = {6, 2, 0, 5, 1, 4, 3};
  for (unsigned threads : {1u, 2u, 4u}) EXPECT_EQ(parallel_detection::run(work, threads, order), in_task_order);

  // On one thread the tasks start exactly in the order given.
  std::vector<int> started;
  std::vector<parallel_detection::Task> recording;
  for (int t = 0; t < 7; ++t)
    recording.push_back([t, &started] {
      started.push_back(t);
      return std::vector<Entity>{};
    });
  parallel_detection::run(recording, 1, order);
  EXPECT_EQ(started, (std::vector<int>{6, 2, 0, 5, 1, 4, 3}));

  // A start order must name each of the seven tasks once; these are too short, name 5 twice, and
  // name a task 7 that does not exist.
  for (const auto& bad : std::vector<std::vector<std::size_t>>{{0, 1}, {0, 1, 2, 3, 4, 5, 5}, {0, 1, 2, 3, 4, 5, 7}})
    EXPECT_THROW(parallel_detection::run(recording, 2, bad), std::invalid_argument);
}

TEST(ParallelDetection, FirstFailureInTaskOrderIsRethrownAfterAllRan) {
  std::atomic<int> ran{0};
  std::vector<parallel_detection::Task> work;
  for (int t = 0; t < 8; ++t)
    work.push_back([t, &ran]() -> std::vector<Entity> {
      ++ran;
      // With four threads task 6 may fail before task 3, yet task 3 must be the one reported.
      if (t == 3 || t == 6) throw std::runtime_error("task " + std::to_string(t));
      return {};
    });
  for (unsigned threads : {1u, 4u}) {
    ran = 0;
    try {
      parallel_detection::run(work, threads);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "task 3");
    }
    EXPECT_EQ(ran.load(), 8);
  }
}

}  // namespace
}  // namespace quorvel
