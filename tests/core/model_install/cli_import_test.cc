// Importing a model from the system-wide installation (<share>/models): exact data is taken
// and marked "terminal"; anything that differs is skipped without a word.
#include "core/model_install/cli_import.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/core/model_install/fixtures.h"
#include "tests/support/temp_dir.h"

namespace quorvel::model_install {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;

// Gives each test a share folder with one exact copy of the package tm_news and a catalogue entry
// whose digest matches it. Tests then spoil the copy or change the options, and import into an
// empty root of their own.
class CliImportTest : public ::testing::Test {
 protected:
  CliImportTest() {
    files_ = fixtures::standard_files(11, 4096);
    // Only the entry is kept; the archive made with it isn't needed, as an import reads the
    // unpacked files.
    entry_ = fixtures::make_package("1.0.0", files_, "https://h/x").entry;
    for (const auto& [rel, bytes] : files_) write(share_ / "tm_news" / rel, bytes);
  }
  static void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  ImportOptions options() {
    ImportOptions o;
    // Naming the folders keeps the search away from models that happen to be installed on the
    // machine.
    o.package_dirs = std::vector<fs::path>{share_};
    o.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(1ULL << 40); };
    // The callback writes to the fixture's own list, so the options must not outlive the fixture.
    o.phase = [this](const std::string& p) { phases_.push_back(p); };
    return o;
  }
  std::optional<fs::path> run() { return import_model_from_cli(entry_, root_, options()); }

  // Has to stay above share_ and root_: members are initialised in the order of declaration, and
  // both paths are built from it.
  TempDir tmp_;
  fs::path share_ = tmp_ / "share" / "models";
  fs::path root_ = tmp_ / "root";
  std::map<std::string, std::string> files_;
  MacLanguageModel entry_;
  std::vector<std::string> phases_;
};

TEST_F(CliImportTest, ExactDataIsImportedAndMarkedTerminal) {
  fs::create_directories(partial_download_path(root_, entry_).parent_path());
  // A half-finished download of the same model lies in the root. Once the import has succeeded it
  // is of no use, and the test expects it to be gone.
  std::ofstream(partial_download_path(root_, entry_)) << "half";
  auto dir = run();
  ASSERT_TRUE(dir);
  EXPECT_EQ(read_bytes(*dir / "ner" / "model.bin"), files_["ner/model.bin"]);
  auto record = nlohmann::json::parse(read_bytes(root_ / "tm_news" / "1.0.0" / "install.json"));
  EXPECT_EQ(record["source"], "terminal");
  EXPECT_EQ(record["data_sha256"], entry_.model_data_sha256);
  EXPECT_FALSE(fs::exists(partial_download_path(root_, entry_)));
  // One phase, reported once: nothing is announced as downloading.
  EXPECT_EQ(phases_, (std::vector<std::string>{"importing"}));
  // The source is untouched.
  EXPECT_EQ(read_bytes(share_ / "tm_news" / "tokenizer"), files_["tokenizer"]);
}

TEST_F(CliImportTest, CandidatesThatDifferInAnyRespectAreSkipped) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& pkg)> spoil;
  };
  const std::vector<Case> cases = {
      {"a modified data file", [](const fs::path& p) { write(p / "ner" / "model.bin", "changed"); }},
      {"a code file among the data", [](const fs::path& p) { write(p / "ner" / "hook.py", "import os"); }},
      {"a link inside the tree", [](const fs::path& p) { fs::create_symlink("/etc/hostname", p / "ner" / "x"); }},
      {"the package directory is a link", [](const fs::path& p) {
         // The real tree is moved aside and a link put in its place. The data behind the link is
         // still exact, so only the link itself can be the reason for the skip.
         fs::rename(p, p.parent_path() / "real");
         fs::create_directory_symlink(p.parent_path() / "real", p);
       }},
      {"meta.json of another language", [](const fs::path& p) {
         write(p / "meta.json", "{\"name\": \"tm_news\", \"version\": \"1.0.0\", \"lang\": \"de\"}");
       }},
      {"meta.json of another version", [](const fs::path& p) {
         write(p / "meta.json", "{\"name\": \"tm_news\", \"version\": \"0.9.0\", \"lang\": \"xx\"}");
       }},
      {"no tokenizer", [](const fs::path& p) { fs::remove(p / "tokenizer"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is built anew for each case; otherwise the damage done by one case would make the
    // next one pass for the wrong reason.
    fs::remove_all(share_);
    for (const auto& [rel, bytes] : files_) write(share_ / "tm_news" / rel, bytes);
    c.spoil(share_ / "tm_news");
    // A candidate that differs gives an empty result and not an exception, unlike a lack of space.
    EXPECT_FALSE(run());
    EXPECT_FALSE(fs::exists(root_ / "tm_news"));
    // Anything still in the root, such as a staging folder, counts as a failure. The iterator
    // throws if the root doesn't exist, so a skipped import must still leave an empty root behind.
    for (const auto& e : fs::directory_iterator(root_)) ADD_FAILURE() << "left behind: " << e.path();
    fs::remove_all(share_.parent_path() / "models" / "real");
  }
}

TEST_F(CliImportTest, LessThan100MiBFreeIsInsufficientSpace) {
  ImportOptions o = options();
  // 100 MiB is 104857600 bytes, so this is one byte short of the limit. The tree is exact here,
  // which leaves space as the only cause.
  o.free_space = [](const fs::path&) { return std::optional<std::uint64_t>((100u << 20) - 1); };
  try {
    import_model_from_cli(entry_, root_, o);
    ADD_FAILURE();
  } catch (const ModelInstallError& e) {
    EXPECT_EQ(e.code(), "insufficient_space");
  }
}

// The build tree's share directory holds the five shipped packages unpacked: each must be
// importable and equal, digest for digest, to the catalogued archive data.
TEST(CliImportShipped, TheBuildTreeCopyOfEveryCatalogueModelImports) {
  TempDir tmp;
  ImportOptions o;
  // No free_space callback is set here, so this import isn't given a made-up figure as the
  // fixture's are.
  o.package_dirs = std::vector<fs::path>{fs::path(QUORVEL_SHARE_DIR) / "models"};
  for (const auto& entry : catalog()) {
    SCOPED_TRACE(entry.code);
    auto dir = import_model_from_cli(entry, tmp / "root", o);
    ASSERT_TRUE(dir);
    EXPECT_TRUE(verify_model(entry, tmp / "root").ok);
  }
  auto found = discover_cli_package_dirs();
  // The expected path is canonical, so the search has to return its folders with links already
  // resolved, or the comparison would miss.
  EXPECT_NE(std::find(found.begin(), found.end(), fs::canonical(fs::path(QUORVEL_SHARE_DIR) / "models")), found.end());
}

}  // namespace
}  // namespace quorvel::model_install
