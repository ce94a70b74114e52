// Ctrl-C during a batch: the first SIGINT asks the run to stop taking new files (the files
// under way finish and are written whole); a second one ends the process at once, which
// still leaves no partial output under a final name (outputs are renamed into place).
#pragma once

#include <atomic>

namespace quorvel::cli {

class InterruptFlag {
 public:
  // Installs the handler; the previous one is restored on destruction. One at a time.
  InterruptFlag();
  ~InterruptFlag();
  InterruptFlag(const InterruptFlag&) = delete;
  InterruptFlag& operator=(const InterruptFlag&) = delete;

  const std::atomic<bool>& flag() const;
  bool raised() const { return flag().load(); }
};

}  // namespace quorvel::cli
