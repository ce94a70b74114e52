/*
 * Runs a list of tasks on a few threads that share one atomic counter, then joins their findings
 * in task order. Each worker draws the next position from the counter, maps it through the start
 * order if one was given, and writes only to that task's own slot, so the slots need no lock.
 * Results and exceptions are read after the helpers are joined.
 */
#include "core/detection/parallel_detection.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorvel::parallel_detection {

unsigned default_threads() {
  if (const char* env = std::getenv("QUORVEL_DETECTION_THREADS")) {
    try {
      const int n = std::stoi(env);
      // Zero and negative values fall through to the machine's count as well; 500 becomes 64.
      if (n >= 1) return static_cast<unsigned>(std::min(n, 64));
    } catch (const std::exception&) {
      // Not a number: fall through to the machine's count.
    }
  }
  // hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into
  // 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

std::vector<Entity> run(const std::vector<Task>& tasks, unsigned threads, const std::vector<std::size_t>& start_order) {
  if (!start_order.empty()) {
    std::vector<bool> seen(tasks.size());
    bool permutation = start_order.size() == tasks.size();
    for (std::size_t k = 0; permutation && k < start_order.size(); ++k) {
      const std::size_t i = start_order[k];
      // With three tasks, {0, 2, 2} fails at its last entry.
      permutation = i < tasks.size() && !seen[i];
      if (permutation) seen[i] = true;
    }
    if (!permutation) throw std::invalid_argument("start order is not a permutation of the tasks");
  }
  std::vector<std::vector<Entity>> results(tasks.size());
  std::vector<std::exception_ptr> errors(tasks.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t n = next++; n < tasks.size(); n = next++) {
      const std::size_t i = start_order.empty() ? n : start_order[n];
      try {
        results[i] = tasks[i]();
      } catch (...) {
        // An exception leaving a thread's function would end the process.
        errors[i] = std::current_exception();
      }
    }
  };
  const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), tasks.size());
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < helpers; ++t) pool.emplace_back(worker);
  worker();  // the calling thread works too
  for (auto& t : pool) t.join();
  for (const auto& e : errors)
    if (e) std::rethrow_exception(e);
  std::vector<Entity> out;
  std::size_t total = 0;
  for (const auto& r : results) total += r.size();
  out.reserve(total);
  for (auto& r : results) {
    out.insert(out.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
    std::vector<Entity>().swap(r);  // released as soon as moved: the findings are not held twice
  }
  return out;
}

}  // namespace quorvel::parallel_detection
