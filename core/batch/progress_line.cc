/*
 * Keeps one terminal line up to date while other threads report on files. Each report changes the
 * shared state under one mutex and redraws at once; a ticker thread redraws in between, so that
 * the elapsed time and the estimate move on. A draw fills in the clock and the newest file in
 * flight, then fits the text to the terminal's width. The destructor sets done_, after which
 * nothing is drawn, then wakes and joins the ticker.
 */
#include "core/batch/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvel::batch {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as one.
std::size_t code_points(const std::string& s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The last `n` code points of `s`.
std::string tail_code_points(const std::string& s, std::size_t n) {
  std::size_t total = code_points(s);
  if (total <= n) return s;
  std::size_t skip = total - n, i = 0;
  for (; i < s.size() && skip > 0; ++i)
    if ((s[i] & 0xC0) != 0x80 && --skip == 0) {
      // skip reached zero on a lead byte: step over it and its continuation bytes, so that the cut
      // falls between characters. For "aéb" and n = 1, i ends at 3 and "b" is left.
      ++i;
      while (i < s.size() && (s[i] & 0xC0) == 0x80) ++i;
      break;
    }
  return s.substr(i);
}

std::string megabytes_per_second(double bytes, double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB/s", seconds > 0 ? bytes / 1e6 / seconds : 0.0);
  return buf;
}

void write_all(int fd, const std::string& s) {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;  // a status line is not worth an error
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

// Rounds before it picks the unit, so 59.6 gives "1m 00s" and not "60s"; negative input counts as
// 0.
std::string format_duration(double seconds) {
  long s = std::lround(std::max(0.0, seconds));
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ldh %02ldm", s / 3600, (s % 3600) / 60);
  else if (s >= 60)
    std::snprintf(buf, sizeof buf, "%ldm %02lds", s / 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lds", s);
  return buf;
}

std::string format_progress_line(const ProgressState& st, std::size_t width) {
  std::string line = std::to_string(st.files_done) + "/" + std::to_string(st.files_total) + " files";
  line += " · " + megabytes_per_second(static_cast<double>(st.bytes_done), st.elapsed_seconds);
  if (st.stopping) {
    line += " · stopping after the current files";
  } else if (st.bytes_done > 0 && st.elapsed_seconds > 0) {
    // The average rate since the start sets the estimate: 100 of 300 bytes in 10 s is 10 bytes/s,
    // so 20 s are left. The min keeps the unsigned difference from wrapping if more bytes are
    // reported than were planned.
    const double rate = static_cast<double>(st.bytes_done) / st.elapsed_seconds;
    line += " · " + format_duration(static_cast<double>(st.bytes_total - std::min(st.bytes_done, st.bytes_total)) / rate) +
            " left";
  } else {
    line += " · estimating";
  }
  if (code_points(line) > width) return tail_code_points(line, width);
  if (!st.current.empty()) {
    const std::size_t room = width - code_points(line);
    const std::string sep = " · ";
    if (room > sep.size() + 4) {
      std::size_t name_room = room - code_points(sep);
      line += sep + (code_points(st.current) <= name_room ? st.current
                                                          : "…" + tail_code_points(st.current, name_room - 1));
    }
  }
  return line;
}

ProgressLine::ProgressLine(int fd, std::size_t files_total, std::uintmax_t bytes_total)
    : fd_(fd), start_(std::chrono::steady_clock::now()) {
  // The totals are set before the thread starts, as its first draw reads them.
  state_.files_total = files_total;
  state_.bytes_total = bytes_total;
  ticker_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!done_) {
      draw_locked();
      wake_.wait_for(lock, std::chrono::milliseconds(250));
    }
  });
}

ProgressLine::~ProgressLine() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    erase_locked();
  }
  wake_.notify_all();
  ticker_.join();
}

void ProgressLine::started(std::size_t index, const std::string& name) {
  std::lock_guard lock(mutex_);
  in_flight_.emplace_back(index, name);
  draw_locked();
}

void ProgressLine::read(std::size_t index, std::uintmax_t bytes) {
  std::lock_guard lock(mutex_);
  std::erase_if(in_flight_, [&](const auto& f) { return f.first == index; });
  if (read_.insert(index).second) state_.bytes_done += bytes;
  draw_locked();
}

void ProgressLine::finished(std::size_t index, std::uintmax_t bytes) {
  std::lock_guard lock(mutex_);
  std::erase_if(in_flight_, [&](const auto& f) { return f.first == index; });
  ++state_.files_done;
  // insert tells whether the index is new, so bytes count once: after read has added 500, this
  // adds nothing, while a file never reported as read is counted here.
  if (read_.insert(index).second) state_.bytes_done += bytes;
  draw_locked();
}

void ProgressLine::stopping() {
  std::lock_guard lock(mutex_);
  state_.stopping = true;
  draw_locked();
}

// print runs with mutex_ held, so no redraw can land in its output; it must not call back into
// this object, which would deadlock.
void ProgressLine::print_above(const std::function<void()>& print) {
  std::lock_guard lock(mutex_);
  erase_locked();
  print();
  if (!done_) draw_locked();
}

// One column is left free so that a full line does not make the terminal wrap, which "\r" could
// not undo.
std::size_t ProgressLine::width() const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) return ws.ws_col - 1;
  return 79;
}

void ProgressLine::draw_locked() {
  if (done_) return;
  state_.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  state_.current = in_flight_.empty() ? std::string() : in_flight_.back().second;
  write_all(fd_, "\r\033[K" + format_progress_line(state_, width()));
}

void ProgressLine::erase_locked() { write_all(fd_, "\r\033[K"); }

}  // namespace quorvel::batch
