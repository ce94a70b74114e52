/*
 * Stages a file beside its target in a per-process scratch directory and checks both ends of its
 * life: leaving the scope without commit() deletes it, while commit() puts its content under the
 * target name.
 */
#include "core/io/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace quorvel::io {
namespace {

TEST(StagedFile, RemovedUnlessCommitted) {
  auto dir = fs::temp_directory_path() / ("qv-io-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path temp;
  {
    StagedFile staged(dir / "out.docx");
    temp = staged.path();
    EXPECT_EQ(temp.extension(), ".docx");
    EXPECT_EQ(temp.parent_path(), dir);
    // A sibling written meanwhile must survive the staged file's removal.
    write_file_atomic(dir / "other.txt", "x");
    std::ofstream(temp) << "partial";
  }
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(dir / "out.docx"));
  {
    StagedFile staged(dir / "out.docx");
    std::ofstream(staged.path()) << "done";
    staged.commit();
  }
  EXPECT_EQ(read_file(dir / "out.docx"), "done");
  EXPECT_EQ(read_file(dir / "other.txt"), "x");
  EXPECT_THROW(read_file(dir / "missing"), std::system_error);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::io
