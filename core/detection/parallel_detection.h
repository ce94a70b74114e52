// Runs the detectors of one document side by side on a small pool of threads. Each
// detector's findings keep their place: the result is the concatenation in detector order,
// the same list a serial run gives, whatever the number of threads.
#pragma once

#include <functional>
#include <vector>

#include "core/models.h"

namespace quorvel::parallel_detection {

using Task = std::function<std::vector<Entity>()>;

// Threads for the detection of one document: QUORVEL_DETECTION_THREADS when set (1 turns
// the pool off), otherwise the machine's hardware threads, at most 8.
unsigned default_threads();

// Runs every task, at most `threads` at a time, and concatenates their results in task
// order. The first failing task's exception (in task order) is rethrown after all finished.
// Tasks start in `start_order` (a permutation of the task indices) when it is given, in task
// order otherwise; the result does not depend on it.
std::vector<Entity> run(const std::vector<Task>& tasks, unsigned threads,
                        const std::vector<std::size_t>& start_order = {});

}  // namespace quorvel::parallel_detection
