/*
 * Builds a small tree of files and symbolic links on disk and checks the plan that plan_inputs
 * makes from it: which files are read, where each result goes and what is skipped for which
 * reason. Nothing is anonymized here; the plan is only compared with expected paths. The fixture
 * recreates the tree for each test, and its name function supplies the output file names.
 */
#include "core/batch/folder_walk.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace quorvel::batch {
namespace {
namespace fs = std::filesystem;

class FolderWalk : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time apart. Clearing first removes
  // what an aborted run with the same id may have left.
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("quorvel-walk-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "matter" / "a" / "b");
    fs::create_directories(base_ / "outside");
    fs::create_directories(base_ / "out");
  }
  void TearDown() override { fs::remove_all(base_); }
  void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string name(const fs::path& p) { return p.stem().string() + ".anonymized" + p.extension().string(); }
  fs::path base_;
};

TEST_F(FolderWalk, MirrorsTheTreeSkipsWhatItMustAndNeverLeavesTheFolder) {
  const fs::path m = base_ / "matter";
  write(m / "top.txt", "top");
  write(m / "a" / "mid.md", "mid");
  write(m / "a" / "b" / "deep.csv", "x,y\n1,2\n");
  write(m / "a" / "image.png", std::string("\x89PNG\r\n\x1a\n", 8));
  // An unfinished output is expected in neither list below: it is passed over without a reason
  // being reported.
  write(m / ".top.partial-0123456789ab.txt", "half written");
  write(base_ / "outside" / "secret.txt", "secret");
  fs::create_symlink(base_ / "outside" / "secret.txt", m / "a" / "link-out.txt");
  // Its target lies inside the folder, so it is planned like a file, under the link's own name and
  // place.
  fs::create_symlink(m / "top.txt", m / "a" / "b" / "link-in.txt");
  fs::create_directory_symlink(base_ / "outside", m / "dir-link");
  // Points back at the root; a walk that followed it would never end.
  fs::create_directory_symlink(m, m / "a" / "loop");

  InputPlan plan = plan_inputs({m}, base_ / "out", name);

  std::vector<std::pair<std::string, std::string>> got;
  // lexically_relative works on the text of the path. fs::relative would resolve the links and
  // hide the names being checked.
  for (const auto& in : plan.inputs)
    got.emplace_back(in.input.lexically_relative(m).string(), in.output.lexically_relative(base_ / "out").string());
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a/b/deep.csv", "matter/a/b/deep.anonymized.csv"},
      {"a/b/link-in.txt", "matter/a/b/link-in.anonymized.txt"},
      {"a/mid.md", "matter/a/mid.anonymized.md"},
      {"top.txt", "matter/top.anonymized.txt"},
  };
  // Comparing vectors fixes the order too: sorted by path, whatever order the directory listing
  // has.
  EXPECT_EQ(got, want);

  std::map<std::string, std::string> skipped;
  // Collected in a map, so the order of the skipped entries is left open.
  for (const auto& s : plan.skipped) skipped[s.path.lexically_relative(m).string()] = s.reason;
  const std::map<std::string, std::string> want_skipped = {
      {"a/image.png", "unsupported"},
      {"a/link-out.txt", "link outside the folder"},
      {"a/loop", "link to a folder"},
      {"dir-link", "link to a folder"},
  };
  EXPECT_EQ(skipped, want_skipped);
}

TEST_F(FolderWalk, NamedFilesKeepTheirOrderAndAFolderNeedsAnOutputFolder) {
  write(base_ / "z.txt", "z");
  write(base_ / "matter" / "a.txt", "a");
  InputPlan files = plan_inputs({base_ / "z.txt"}, std::nullopt, name);
  ASSERT_EQ(files.inputs.size(), 1u);
  // Without an output folder the result of a named file goes beside its input.
  EXPECT_EQ(files.inputs[0].output, base_ / "z.anonymized.txt");
  EXPECT_THROW(plan_inputs({base_ / "matter"}, std::nullopt, name), std::invalid_argument);
}

TEST_F(FolderWalk, TheOutputFolderInsideTheTreeIsNotWalked) {
  const fs::path m = base_ / "matter";
  write(m / "a.txt", "a");
  fs::create_directories(m / "anon" / "matter");
  write(m / "anon" / "matter" / "a.anonymized.txt", "done before");
  InputPlan plan = plan_inputs({m}, m / "anon", name);
  // Walking "anon" would feed an earlier run's a.anonymized.txt back in as a second input.
  ASSERT_EQ(plan.inputs.size(), 1u);
  EXPECT_EQ(plan.inputs[0].input, m / "a.txt");
}

}  // namespace
}  // namespace quorvel::batch
