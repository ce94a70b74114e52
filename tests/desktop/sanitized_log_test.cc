/*
 * Pins what may reach a log on disk: fixed headings, source frames and error class names stay
 * readable, while other text is replaced by its SHA-256. The first test checks the rule line by
 * line on strings. The next two check the log that applies it, with its buffering of partial
 * lines, file modes, size limit and single backup. The last sends a real nested exception through
 * the report printer and the log together, so the printer's format and the sanitiser's patterns
 * must keep matching.
 */
#include "desktop/sanitized_log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "desktop/digest.h"
#include "desktop/error_report.h"
#include "core/errors.h"
#include "tests/support/temp_dir.h"

namespace quorvel::desktop {
namespace {

using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;

// Expected form of a line that matches no known shape; the hash covers the line without its line
// feed.
std::string digest_line(const std::string& line) { return "stderr_line_sha256=" + sha256_hex(line); }
std::string message_digest(const std::string& m) { return "message_sha256=" + sha256_hex(m); }

// The look-alikes mark the edges of each pattern. A frame needs an all-digit line number and a
// function name without spaces, so "1a" and "f g" are both digested whole. One word before a colon
// is not enough for an error line: "ParseError: ..." keeps its name, "Thornton: ..." does not.
TEST(SanitizeStderrLine, KeepsShapeAndDigestsEverythingElse) {
  const std::string root = QUORVEL_SOURCE_DIR;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Error report:", "Error report:"},
      {"   Caused by:  ", "Caused by:"},
      // Frames: own sources become project-relative, others keep their file name only.
      {"  at " + root + "/desktop/backend.cc:120 in quorvel::desktop::serve",
       "  at quorvel/desktop/backend.cc:120 in quorvel::desktop::serve"},
      {"at /home/anna/src/quorvel/webapp/app.cc:7 in f", "  at quorvel/webapp/app.cc:7 in f"},
      {"  at C:\\build\\quorvel\\core\\x.cc:3 in g", "  at quorvel/core/x.cc:3 in g"},
      {"  at /usr/include/c++/12/bits/basic_string.h:1000 in std::string::append",
       "  at basic_string.h:1000 in std::string::append"},
      {"  at quorvel/desktop/smoke.cc:5 in h", "  at quorvel/desktop/smoke.cc:5 in h"},
      {"  at ../../desktop/backend.cc:9 in h", "  at quorvel/desktop/backend.cc:9 in h"},  // relative to build/desktop
      {"  at /x/y.cc:5 in fn<Margaret$Thornton>", "  at y.cc:5 in fn<Margaret_Thornton>"},
      // Error lines: class names stay, messages become digests.
      {"ParseError: /home/anna/Thornton.docx: not a zip", "ParseError: " + message_digest("/home/anna/Thornton.docx: not a zip")},
      {"KeyboardInterrupt", "KeyboardInterrupt: " + message_digest("")},
      {"out_of_range: basic_string::substr", "out_of_range: " + message_digest("basic_string::substr")},
      {"std::system_error: No such file", "std::system_error: " + message_digest("No such file")},
      {"quorvel: request failed: WriteError: cannot write /tmp/Thornton.pdf",
       "quorvel: request failed: WriteError: " + message_digest("cannot write /tmp/Thornton.pdf")},
      // Look-alikes carry data and are digested whole.
      {"Thornton: signed the agreement", digest_line("Thornton: signed the agreement")},
      {"quorvel: request failed: Margaret Thornton", digest_line("quorvel: request failed: Margaret Thornton")},
      {"quorvel: Margaret Thornton: ParseError: x", digest_line("quorvel: Margaret Thornton: ParseError: x")},
      {"  at /x/y.cc:12 in f g", digest_line("  at /x/y.cc:12 in f g")},
      {"  at /x/y.cc:1a in f", digest_line("  at /x/y.cc:1a in f")},
      {"Margaret Thornton, 5 Baker Street", digest_line("Margaret Thornton, 5 Baker Street")},
      {"", digest_line("")},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_stderr_line(c.in), c.out) << c.in;
  // Invalid UTF-8 is digested as its replacement-character form, never written raw.
  EXPECT_EQ(sanitize_stderr_line("caf\xE9"), digest_line("caf\xEF\xBF\xBD"));
}

TEST(SanitizedRotatingLog, WritesCompleteLinesAndTheRemainderAtClose) {
  TempDir d;
  SanitizedRotatingLog log(d / "logs" / "backend.log");
  // The return value counts the input bytes taken, here 9, although nothing is in the file until
  // the line is complete.
  EXPECT_EQ(log.write("Error rep"), 9u);
  EXPECT_EQ(read_bytes(log.path()), "");
  log.write("ort:\nsecret without line feed");
  // Read while the log is still open, so a completed line must reach the file without waiting for
  // close.
  EXPECT_EQ(read_bytes(log.path()), "Error report:\n");
  log.close();
  EXPECT_EQ(read_bytes(log.path()), "Error report:\n" + digest_line("secret without line feed") + "\n");
  EXPECT_THROW(log.write("x\n"), std::logic_error);
  log.close();  // idempotent
  // Owner-only access, 0700 for the directory the log created and 0600 for the file, since even
  // digests and paths are kept from other users.
  EXPECT_EQ(std::filesystem::status(d / "logs").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(log.path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SanitizedRotatingLog, BoundsEachFileAndKeepsOneBackup) {
  TempDir d;
  EXPECT_THROW(SanitizedRotatingLog(d / "x.log", 0), std::invalid_argument);
  d.write("x.log.1", "an old backup\n");
  d.write("x.log", "an old log\n");
  SanitizedRotatingLog log(d / "x.log", 100);
  EXPECT_FALSE(std::filesystem::exists(log.backup_path()));  // earlier files are deleted
  // A sanitised line longer than the limit is replaced by the digest of that line.
  const std::string long_name = std::string(140, 'A') + "Error";
  // 145 + 2 + 79 + 1 = 227 bytes, well over the limit of 100. The name ends in "Error", so it
  // passes as a class name and only the size rule can shorten it.
  const std::string sanitized = long_name + ": " + message_digest("") + "\n";
  // Unlike digest_line for raw input, this hash covers the sanitised line including its line feed.
  const std::string first = "stderr_line_sha256=" + sha256_hex(sanitized) + "\n";  // 84 bytes
  log.write(long_name + "\n");
  EXPECT_EQ(read_bytes(log.path()), first);
  log.write("Error report:\n");  // 98 bytes: still fits
  EXPECT_EQ(read_bytes(log.path()), first + "Error report:\n");
  EXPECT_FALSE(std::filesystem::exists(log.backup_path()));
  // The next line would pass 100 bytes: the file becomes the backup, a new file begins.
  log.write("Caused by:\n");
  EXPECT_EQ(read_bytes(log.backup_path()), first + "Error report:\n");
  EXPECT_EQ(read_bytes(log.path()), "Caused by:\n");
  // A second rotation replaces the backup.
  log.write("secret one\n");
  // The file holds 11 + 84 = 95 bytes after "secret one"; another 84 would make 179, so this write
  // rotates again and the first backup is lost.
  log.write("secret two\n");
  EXPECT_EQ(read_bytes(log.backup_path()), "Caused by:\n" + digest_line("secret one") + "\n");
  EXPECT_EQ(read_bytes(log.path()), digest_line("secret two") + "\n");
}

TEST(ErrorReport, AFailureReportThroughTheLogKeepsOnlyItsShape) {
  TempDir d;
  std::ostringstream report;
  try {
    try {
      throw ParseError("/home/anna/Margaret Thornton.docx: broken");
    } catch (...) {
      // Thrown inside the handler so that the ParseError is attached as the nested cause, which
      // the report prints under "Caused by:".
      std::throw_with_nested(WriteError("cannot write Margaret Thornton.anonymized.docx"));
    }
  } catch (...) {
    print_error_report(report, std::current_exception());
  }
  SanitizedRotatingLog log(d / "e.log");
  log.write(report.str());
  log.close();
  const std::string text = read_bytes(d / "e.log");
  EXPECT_EQ(text.find("Thornton"), std::string::npos) << text;
  EXPECT_EQ(text.find("broken"), std::string::npos) << text;
  // The report is read by position: the frame stands before the error it belongs to, and the
  // nested error directly follows its heading.
  std::istringstream lines(text);
  std::string heading, frame, error, cause, nested;
  std::getline(lines, heading);
  std::getline(lines, frame);
  std::getline(lines, error);
  std::getline(lines, cause);
  std::getline(lines, nested);
  EXPECT_EQ(heading, "Error report:");
  // A prefix test, because the line number after the colon changes whenever this file is edited.
  EXPECT_TRUE(frame.rfind("  at quorvel/tests/desktop/sanitized_log_test.cc:", 0) == 0) << frame;
  EXPECT_EQ(error, "WriteError: " + message_digest("cannot write Margaret Thornton.anonymized.docx"));
  EXPECT_EQ(cause, "Caused by:");
  EXPECT_EQ(nested, "ParseError: " + message_digest("/home/anna/Margaret Thornton.docx: broken"));
}

}  // namespace
}  // namespace quorvel::desktop
