/*
 * Checks how a format name and an input suffix select a writer and its output suffix, and how the
 * default output path is built from the input's name.
 */
#include "core/writers/writer_factory.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

TEST(WriterFactory, PlainTextSuffixes) {
  // Suffixes come out in lower case, and an empty one falls back to the format's own, as csv
  // shows.
  EXPECT_EQ(writer_for_format("txt", ".TXT")->output_suffix(), ".txt");
  EXPECT_EQ(writer_for_format("md", ".md")->output_suffix(), ".md");
  EXPECT_EQ(writer_for_format("csv", "")->output_suffix(), ".csv");
  try {
    writer_for_format("pptx", ".pptx");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unsupported format 'pptx'");
  }
}

TEST(DefaultOutputPath, NamedBesideTheInput) {
  testing::TempDir dir;
  EXPECT_EQ(default_output_path(dir.write("notes.TXT", "x")), dir / "notes.anonymized.txt");
  EXPECT_EQ(default_output_path(dir.write("table.csv", "a,b")), dir / "table.anonymized.csv");
  // Undetectable input keeps its own suffix.
  EXPECT_EQ(default_output_path(dir / "gone.xyz"), dir / "gone.anonymized.xyz");
}

}  // namespace
}  // namespace quorvel
