/*
 * Checks the progress display at two levels: the pure formatting of a state into a line of limited
 * width, and the drawing object writing to a descriptor. The second test uses a pipe in place of a
 * terminal, so the control sequences can be read back and compared as bytes.
 */
#include "core/batch/progress_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorvel::batch {
namespace {

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx). The separator dot, for
// instance, is two bytes but one column, so size() would overstate the width.
std::size_t columns(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

ProgressState state(std::size_t done, std::size_t total, std::uintmax_t bytes_done, std::uintmax_t bytes_total,
                    double elapsed, std::string current, bool stopping = false) {
  ProgressState s;
  s.files_done = done;
  s.files_total = total;
  s.bytes_done = bytes_done;
  s.bytes_total = bytes_total;
  s.elapsed_seconds = elapsed;
  s.current = std::move(current);
  s.stopping = stopping;
  return s;
}

TEST(ProgressLine, FormatsCountsRateTimeLeftAndTheCurrentFile) {
  // Worked numbers: 199 MB left at 1 MB/s is 199 s, shown as 3m 19s. The text before the file name
  // takes 33 columns, so a width of 40 leaves 7 for "…aim.md", while 36 leaves only 3 and the name
  // is dropped together with its separator.
  struct Case {
    ProgressState state;
    std::size_t width;
    std::string want;
  } cases[] = {
      {state(0, 10, 0, 5'000'000, 0.5, "a/b.docx"), 80, "0/10 files · 0.0 MB/s · estimating · a/b.docx"},
      // 2 MB in 2 s: 1 MB/s, 3 MB left: 3 s.
      {state(4, 10, 2'000'000, 5'000'000, 2.0, "x.txt"), 80, "4/10 files · 1.0 MB/s · 3s left · x.txt"},
      {state(4, 10, 1'000'000, 200'000'000, 1.0, ""), 80, "4/10 files · 1.0 MB/s · 3m 19s left"},
      // The current file loses its beginning first.
      {state(1, 3, 1'000'000, 2'000'000, 1.0, "pleadings/2024/claim.md"), 40, "1/3 files · 1.0 MB/s · 1s left · …aim.md"},
      // No room for a file name at all.
      {state(1, 3, 1'000'000, 2'000'000, 1.0, "claim.md"), 36, "1/3 files · 1.0 MB/s · 1s left"},
      {state(1, 3, 1'000'000, 2'000'000, 1.0, "Пётр/договор.docx", true), 80,
       "1/3 files · 1.0 MB/s · stopping after the current files · Пётр/договор.docx"},
  };
  for (const auto& c : cases) {
    std::string line = format_progress_line(c.state, c.width);
    EXPECT_EQ(line, c.want);
    EXPECT_LE(columns(line), c.width) << line;
  }
}

TEST(ProgressLine, Durations) {
  EXPECT_EQ(format_duration(0), "0s");
  EXPECT_EQ(format_duration(59.4), "59s");
  // 185 s is 3 minutes and 5 seconds; the smaller unit is padded to two digits.
  EXPECT_EQ(format_duration(185), "3m 05s");
  EXPECT_EQ(format_duration(3720), "1h 02m");
}

TEST(ProgressLine, RedrawsInPlaceAndLeavesNoLineBehind) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    // The inner scope destroys the line before the write end is closed, so its final erase still
    // reaches the pipe.
    ProgressLine line(fds[1], 2, 100);
    line.started(0, "first.txt");
    line.finished(0, 50);
    line.print_above([&] { ASSERT_EQ(::write(fds[1], "record\n", 7), 7); });
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // read returns 0 only because the write end is closed by now; otherwise it would block.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // Adding 6 skips the letters of "record" and lands on its newline, which must be the first in
  // the output.
  EXPECT_EQ(out.find('\n'), out.find("record\n") + 6) << "the only new line is the printed record";
  EXPECT_NE(out.find("1/2 files"), std::string::npos);
  EXPECT_NE(out.find("first.txt"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "\r\033[K") << "the line is erased at the end";
}

}  // namespace
}  // namespace quorvel::batch
