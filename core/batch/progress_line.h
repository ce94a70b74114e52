// One status line for a batch on a terminal, redrawn in place: files done of total, the
// current file, throughput and the time left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::batch {

struct ProgressState {
  std::size_t files_done = 0;
  std::size_t files_total = 0;
  std::uintmax_t bytes_done = 0;
  std::uintmax_t bytes_total = 0;
  double elapsed_seconds = 0;
  std::string current;  // the file being worked on, or empty
  bool stopping = false;
};

// The line's text, at most `width` columns (code points): the counts first; the current file
// loses its beginning ("…/claim.md") when the line is too long.
std::string format_progress_line(const ProgressState& state, std::size_t width);

// "1h 02m", "3m 05s", "12s".
std::string format_duration(double seconds);

// Draws the line on a terminal file descriptor from a ticker thread (four times a second)
// and on every change. Thread-safe. The line is erased on destruction.
class ProgressLine {
 public:
  ProgressLine(int fd, std::size_t files_total, std::uintmax_t bytes_total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void started(std::size_t index, const std::string& name);
  // A file is read (the slow part) and later written: its bytes count once, when read.
  void read(std::size_t index, std::uintmax_t bytes);
  void finished(std::size_t index, std::uintmax_t bytes);
  void stopping();
  // Erases the line, runs `print` (which writes other output), draws the line again.
  void print_above(const std::function<void()>& print);

 private:
  void draw_locked();
  void erase_locked();
  std::size_t width() const;

  int fd_;
  std::chrono::steady_clock::time_point start_;
  ProgressState state_;
  std::vector<std::pair<std::size_t, std::string>> in_flight_;  // start order
  std::set<std::size_t> read_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread ticker_;
};

}  // namespace quorvel::batch
