/*
 * Checks which format name detect_format gives a file and which message it throws when it finds
 * none. Inputs are written to a temporary directory, as raw bytes or as a one-member zip, and only
 * the path is handed over. Distinctive content outranks the suffix, while plain text is named by
 * its suffix.
 */
#include "core/parsers/format_detection.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "core/errors.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;

std::string make_zip(const TempDir& dir, const std::string& name, const std::string& member) {
  auto path = (dir / name).string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  zip_source_t* src = zip_source_buffer(z, "<x/>", 4, 0);
  zip_file_add(z, member.c_str(), src, ZIP_FL_OVERWRITE);
  // libzip writes the archive on close, so the path is of no use to detect_format before this
  // call.
  zip_close(z);
  return path;
}

std::string error_of(const std::filesystem::path& p) {
  try {
    detect_format(p);
  } catch (const QuorvelError& e) {
    return e.what();
  }
  // Reached when nothing was thrown, so an unexpected success shows up as a mismatch with the
  // expected message.
  return "";
}

TEST(DetectFormat, MagicAndSuffixRules) {
  TempDir dir;
  EXPECT_EQ(detect_format(dir.write("a.txt", "hello")), "txt");
  EXPECT_EQ(detect_format(dir.write("a.MD", "# hi")), "md");
  EXPECT_EQ(detect_format(dir.write("a.csv", "a,b\n")), "csv");
  EXPECT_EQ(detect_format(dir.write("a.htm", "<p>x</p>")), "html");
  EXPECT_EQ(detect_format(dir.write("scan.txt", "%PDF-1.7\n\x01\x02")), "pdf");
  EXPECT_EQ(detect_format(dir.write("memo.docx", "{\\rtf1\\ansi hi}")), "rtf");
  EXPECT_EQ(detect_format(make_zip(dir, "c.bin", "word/document.xml")), "docx");
  EXPECT_EQ(detect_format(make_zip(dir, "s.zip", "xl/workbook.xml")), "xlsx");
}

TEST(DetectFormat, FailuresCarryThePathAndReason) {
  TempDir dir;
  auto p = [&](const char* n) { return (dir / n).string(); };
  EXPECT_EQ(error_of(dir / "missing.txt"), p("missing.txt") + ": file not found");
  EXPECT_EQ(error_of(dir.path()), dir.path().string() + ": expected a file, got directory");
  EXPECT_EQ(error_of(dir.write("x.pdf", "just text")), p("x.pdf") + ": not a recognised office format");
  EXPECT_EQ(error_of(dir.write("noext", "just text")), p("noext") + ": not a recognised office format");
  // The literal is split because \xFE would otherwise take the following a as a hex digit; the
  // length 6 keeps the embedded NULs.
  EXPECT_EQ(error_of(dir.write("a.csv", std::string("\xFF\xFE" "a\0b\0", 6))),
            p("a.csv") + ": binary content is not supported as plain text");
  EXPECT_EQ(error_of(make_zip(dir, "deck.pptx", "ppt/presentation.xml")),
            p("deck.pptx") + ": zip does not look like a known office document");
  EXPECT_EQ(error_of(dir.write("broken.docx", std::string("PK\x03\x04garbage", 11))).rfind(p("broken.docx") + ": invalid zip (", 0),
            0u);
}

}  // namespace
}  // namespace quorvel
