// The shipped catalogue against the shipped archives, and the catalogue rules.
#include "core/model_install/catalog.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/model_install/data_digest.h"
#include "core/model_install/install_error.h"
#include "core/model_install/installer.h"
#include "core/model_install/private_fs.h"
#include "tests/support/temp_dir.h"

namespace quorvel::model_install {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

// Turns the outcome of a call into a string that can be compared: the error's code, or an empty
// string when nothing was thrown. Exceptions of other types pass through and fail the test.
std::string code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ModelInstallError& e) {
    return e.code();
  }
  return "";
}

TEST(Catalog, RowsInOrderWithUrlsBelowTheBase) {
  auto entries = catalog_for_base("https://mirror.example/q/");
  std::vector<std::string> codes;
  for (const auto& e : entries) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"ru", "en", "es", "de", "it"}));
  // The base already ends in a slash, and the URL must not get a second one. The file name is
  // built from package and version, so the expected text takes the version from the entry and
  // needn't change with it.
  EXPECT_EQ(entries[1].url, "https://mirror.example/q/en_core_web_lg-" + entries[1].version + ".tar.xz");
  for (const auto& e : entries) EXPECT_EQ(code_of([&] { check_entry(e); }), "") << e.code;
}

// The checked-in values (computed by scripts/model-catalog.py with Python's tarfile and
// hashlib) must agree with our own reading of each shipped archive: its size, its SHA-256,
// and the model data digest over what our extractor writes. The whole archive goes through
// install_model_from_file, so the real xz archives are extracted and activated.
TEST(Catalog, DescribesTheShippedArchivesExactly) {
  TempDir tmp;
  for (const auto& entry : catalog()) {
    SCOPED_TRACE(entry.code);
    const fs::path archive = fs::path(QUORVEL_SOURCE_DIR) / "models" / source_archive_name(entry);
    ASSERT_TRUE(fs::exists(archive));
    // The catalogue stores sizes as signed numbers while file_size is unsigned, so the cast avoids
    // a comparison of mixed signs.
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(archive)), entry.compressed_size);
    EXPECT_EQ(file_sha256(archive), entry.sha256);
    InstallOptions options;
    // Reports 1 TiB free (1 << 40 bytes), so the result doesn't hang on the disk of the machine
    // that runs the test.
    options.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(1ULL << 40); };
    fs::path dir = install_model_from_file(entry, tmp / "root", archive, options);
    for (const auto& p : entry.required_paths) EXPECT_TRUE(fs::exists(dir / p)) << p;
    // The digest is taken over the files found on disk after the install, so a file too many, one
    // missing or a changed byte would show up here.
    EXPECT_EQ(model_data_digest(dir, list_regular_files(dir)), entry.model_data_sha256);
    EXPECT_TRUE(verify_model(entry, tmp / "root").ok);
  }
}

TEST(Catalog, EveryRuleBrokenIsInvalidCatalog) {
  // Two starting points are needed because entries choose their data in two ways: this one by
  // archive_data_prefix, the ru one by a list of archive_members. An entry must have exactly one
  // of the two, so adding members here is as wrong as clearing the prefix.
  const MacLanguageModel good = catalog_for_base("https://h")[1];
  const MacLanguageModel ru = catalog_for_base("https://h")[0];
  struct Case {
    const char* name;
    MacLanguageModel base;
    std::function<void(MacLanguageModel&)> mutate;
  };
  const std::vector<Case> cases = {
      {"package with a slash", good, [](auto& e) { e.package = "en/core"; }},
      {"version with a space", good, [](auto& e) { e.version = "1 0"; }},
      {"empty distribution", good, [](auto& e) { e.cli_distribution = ""; }},
      {"plain http url", good, [](auto& e) { e.url = "http://h/x.tar.xz"; }},
      {"upper-case digest", good, [](auto& e) { e.sha256[0] = 'A'; }},
      {"short data digest", good, [](auto& e) { e.model_data_sha256.pop_back(); }},
      {"zero size", good, [](auto& e) { e.compressed_size = 0; }},
      {"negative cap", good, [](auto& e) { e.max_installed_size = -1; }},
      {"no runtime", good, [](auto& e) { e.runtime_requirement.clear(); }},
      {"no required paths", good, [](auto& e) { e.required_paths.clear(); }},
      {"required path with ..", good, [](auto& e) { e.required_paths.push_back("../x"); }},
      {"prefix and members", good, [](auto& e) { e.archive_members = {{"a", "b"}}; }},
      {"neither prefix nor members", good, [](auto& e) { e.archive_data_prefix.reset(); }},
      {"prefix of another package", good, [](auto& e) { e.archive_data_prefix = "es_core_news_lg/"; }},
      {"duplicate source", ru, [](auto& e) { e.archive_members[1].first = e.archive_members[0].first; }},
      {"duplicate destination", ru, [](auto& e) { e.archive_members[1].second = "./embedding.tar"; }},
      {"absolute destination", ru, [](auto& e) { e.archive_members[0].second = "/etc/passwd"; }},
      {"required path not extracted", ru, [](auto& e) { e.required_paths.push_back("meta.json"); }},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so one broken rule can't hide behind the one before it.
    MacLanguageModel e = c.base;
    c.mutate(e);
    EXPECT_EQ(code_of([&] { check_entry(e); }), "invalid_catalog") << c.name;
  }
}

TEST(Catalog, SafeRelativePathsAndCodeFiles) {
  // Empty and "." components are dropped, so "./a//b/" becomes "a/b". An absolute path, a ".."
  // component or a path with nothing left gives no value. Only a whole component counts as "..",
  // which is why "a/..b" is accepted.
  const std::vector<std::pair<std::string, std::optional<std::string>>> paths = {
      {"a/b", "a/b"}, {"./a//b/", "a/b"}, {"a/./b", "a/b"}, {"", std::nullopt}, {"/a", std::nullopt},
      {".", std::nullopt}, {"a/../b", std::nullopt}, {"..", std::nullopt}, {"a/..b", "a/..b"}};
  for (const auto& [in, want] : paths) EXPECT_EQ(safe_relative_path(in), want) << in;
  // The extension of the last component decides, in any case of letters. A name that is nothing
  // but ".py" has no extension, and in "a.py/b" it belongs to the folder, so neither is code.
  const std::vector<std::pair<std::string, bool>> files = {
      {"x/run.py", true},  {"x/RUN.PYC", true}, {"lib.so", true},   {"a.dylib", true}, {"a.DLL", true},
      {"m.pyo", true},     {".py", false},      {"x/.so", false},   {"model.bin", false},
      {"py", false},       {"a.py/b", false},   {"tokenizer", false}};
  for (const auto& [in, want] : files) EXPECT_EQ(is_code_file(in), want) << in;
}

TEST(Catalog, RecordsAreWrittenInTheLayoutFormat) {
  // The example record of the layout: sorted keys, ", " and ": ", ASCII only, final LF.
  EXPECT_EQ(format_record({{"schema", 1}, {"package", "en_core_web_lg"}, {"version", "3.7.1"}}),
            "{\"package\": \"en_core_web_lg\", \"schema\": 1, \"version\": \"3.7.1\"}\n");
  EXPECT_EQ(format_record({{"k", "é"}}), "{\"k\": \"\\u00e9\"}\n");
}

}  // namespace
}  // namespace quorvel::model_install
