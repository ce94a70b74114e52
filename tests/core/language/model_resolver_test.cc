/*
 * Checks how a package name is turned into a model source, either a directory below an external
 * root or the name of a package installed with the program. In the external layout current.json
 * names a version, install.json in that version's folder must agree with it, and the model folder
 * beside it must hold the required entries. The install helper writes such a tree, and the tests
 * then spoil one part at a time and expect no result. The last test sets environment variables
 * through EnvGuard to choose between the two sources.
 */
#include "core/language/model_resolver.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace quorvel::language {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

// Has the accepted form, 64 lower-case hex digits. It is not computed from the files that install
// writes.
const std::string kDigest(64, 'a');

// Sets (or unsets, for nullptr) an environment variable for the scope.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    // The value is copied before the change below, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Guards in one scope are destroyed in reverse order, so nested changes to the same variable
  // unwind correctly.
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Kept as a pointer, not a copy: the name must outlive the guard, as a literal or constant does.
  const char* name_;
  // Empty means the variable was not set at all, which is restored differently from a variable set
  // to "".
  std::optional<std::string> old_;
};

// Writes the installed layout for `package` below `root`; returns the model directory.
fs::path install(const fs::path& root, const std::string& package, const std::string& current_version = "3.7.1",
                 const std::string& install_version = "3.7.1", const std::string& digest = kDigest,
                 const std::vector<std::string>& entries = DEFAULT_MODEL_PATHS) {
  // The folder is named after current_version, while install_version goes into install.json only.
  // Passing two different values therefore gives a tree whose records disagree.
  fs::path version_dir = root / package / current_version;
  fs::create_directories(version_dir / "model");
  std::ofstream(root / package / "current.json")
      << R"({"schema": 1, "package": ")" << package << R"(", "version": ")" << current_version << R"("})";
  // The extra key "x" shows that unknown fields in the record do not make it invalid.
  std::ofstream(version_dir / "install.json") << R"({"schema": 1, "package": ")" << package << R"(", "version": ")"
                                              << install_version << R"(", "sha256": ")" << digest << R"(", "x": 5})";
  for (const auto& e : entries) std::ofstream(version_dir / "model" / e) << "x";
  // The resolver returns a canonical path, so the expected one must be canonical too, or a
  // temporary directory reached through a symlink would compare unequal.
  return fs::canonical(version_dir / "model");
}

// A name starts with a lower-case letter; capitals, dots and dashes are refused anywhere. The
// resolver refuses the same names itself, so a caller need not check first.
TEST(ModelResolver, PackageNamePattern) {
  for (const char* bad : {"En_core", "en.core", "en-core", "1en", "", "_en"}) {
    EXPECT_FALSE(is_valid_package_name(bad)) << bad;
    EXPECT_FALSE(resolve_model_source(bad).has_value()) << bad;
  }
  EXPECT_TRUE(is_valid_package_name("en_core_web_lg"));
  EXPECT_TRUE(is_valid_package_name("ru_news_ner"));
}

TEST(ModelResolver, ExternalLayoutIsValidatedStepByStep) {
  TempDir dir;
  fs::path model = install(dir.path(), "en_core_web_lg");
  EXPECT_EQ(external_model_path(dir.path(), "en_core_web_lg"), model);
  EXPECT_FALSE(external_model_path(dir.path(), "de_core_news_lg"));
  EXPECT_FALSE(external_model_path(dir / "missing", "en_core_web_lg"));

  // Each row breaks one rule. The one-part and five-part versions are the same in both records, so
  // the number of parts is the only thing wrong with them.
  struct Case {
    const char* name;
    std::string current, install_v, digest;
  } cases[] = {
      {"version mismatch", "3.7.1", "3.7.0", kDigest},
      {"one-part version", "3", "3", kDigest},
      {"five-part version", "1.2.3.4.5", "1.2.3.4.5", kDigest},
      {"upper-case digest", "3.7.1", "3.7.1", std::string(63, 'a') + "A"},
      {"short digest", "3.7.1", "3.7.1", std::string(63, 'a')},
  };
  for (const auto& c : cases) {
    TempDir d;
    install(d.path(), "pkg", c.current, c.install_v, c.digest);
    EXPECT_FALSE(external_model_path(d.path(), "pkg")) << c.name;
  }
  // Four parts are still accepted, which places the upper limit between this case and the
  // five-part one above.
  TempDir four;
  install(four.path(), "pkg", "1.2.3.4", "1.2.3.4");
  EXPECT_TRUE(external_model_path(four.path(), "pkg"));
}

// A broken record must read as "no model", not as an exception. "schema": true guards against a
// boolean passing for 1, and the unquoted 1.0 against a number passing for the version string.
TEST(ModelResolver, MalformedRecordsResolveToAbsent) {
  struct Case {
    const char* name;
    std::string current;
  } cases[] = {
      {"not utf-8", "{\"schema\": 1, \"package\": \"pkg\", \"version\": \"1.0\", \"n\": \"\xff\"}"},
      {"not json", "{schema"},
      {"array", "[1]"},
      {"schema 2", R"({"schema": 2, "package": "pkg", "version": "1.0"})"},
      {"schema true", R"({"schema": true, "package": "pkg", "version": "1.0"})"},
      {"other package", R"({"schema": 1, "package": "other", "version": "1.0"})"},
      {"numeric version", R"({"schema": 1, "package": "pkg", "version": 1.0})"},
  };
  for (const auto& c : cases) {
    TempDir d;
    install(d.path(), "pkg", "1.0", "1.0");
    // Only current.json is replaced; install.json and the model folder stay as install wrote them.
    std::ofstream(d / "pkg" / "current.json", std::ios::trunc) << c.current;
    EXPECT_FALSE(external_model_path(d.path(), "pkg")) << c.name;
  }
}

// Entries are relative paths below the model folder. "./tokenizer" is accepted, but "a/../../b"
// goes down one level and up two, so it ends outside. One bad entry refuses the whole list, even
// beside a valid one, and an empty list is refused rather than trivially satisfied.
TEST(ModelResolver, RequiredEntriesMustBeSafeAndPresent) {
  TempDir d;
  fs::path model = install(d.path(), "pkg");
  EXPECT_EQ(external_model_path(d.path(), "pkg", {"./tokenizer", "meta.json"}), model);
  EXPECT_FALSE(external_model_path(d.path(), "pkg", {"../x"}));
  EXPECT_FALSE(external_model_path(d.path(), "pkg", {"/x"}));
  EXPECT_FALSE(external_model_path(d.path(), "pkg", {""}));
  EXPECT_FALSE(external_model_path(d.path(), "pkg", {"tokenizer", "a/../../b"}));
  EXPECT_FALSE(external_model_path(d.path(), "pkg", {}));
  EXPECT_FALSE(external_model_path(d.path(), "pkg", {"vectors"}));
}

TEST(ModelResolver, ModelSymlinksMustStayInsideTheRoot) {
  TempDir outside;
  fs::create_directories(outside / "model");
  for (const auto& e : DEFAULT_MODEL_PATHS) std::ofstream(outside / "model" / e) << "x";

  TempDir d;
  install(d.path(), "pkg");
  fs::path link = d / "pkg" / "3.7.1" / "model";
  // The real folder has to go first, since a symlink cannot be created over an existing path.
  fs::remove_all(link);
  fs::create_directory_symlink(outside / "model", link);
  EXPECT_FALSE(external_model_path(d.path(), "pkg"));

  // This target lies outside the package's own folder but below the root, and the root is the
  // boundary. The result is the link's target, not the link.
  fs::create_directories(d / "shared" / "m");
  for (const auto& e : DEFAULT_MODEL_PATHS) std::ofstream(d / "shared" / "m" / e) << "x";
  fs::remove(link);
  fs::create_directory_symlink(d / "shared" / "m", link);
  EXPECT_EQ(external_model_path(d.path(), "pkg"), fs::canonical(d / "shared" / "m"));
}

TEST(ModelResolver, EnvironmentDecidesBetweenExternalAndInstalledPackages) {
  TempDir share, root;
  // A package installed with the program.
  fs::create_directories(share / "models" / "en_core_web_lg" / "tokenizer");
  std::ofstream(share / "models" / "en_core_web_lg" / "config.cfg") << "x";
  std::ofstream(share / "models" / "en_core_web_lg" / "meta.json") << "x";
  // Stays in force for the whole test, so the packaged copy is available in each block below.
  EnvGuard share_env("QUORVEL_SHARE_DIR", share.path().c_str());

  {
    EnvGuard a(MODEL_DIR_ENV, "");  // empty counts as unset
    // Unset explicitly, so that a value in the developer's own environment cannot change the
    // outcome.
    EnvGuard b(EXTERNAL_ONLY_ENV, nullptr);
    auto src = resolve_model_source("en_core_web_lg");
    ASSERT_TRUE(src);
    EXPECT_EQ(std::get<std::string>(*src), "en_core_web_lg");
    EXPECT_EQ(model_package_directory("en_core_web_lg"), share / "models" / "en_core_web_lg");
    EXPECT_FALSE(resolve_model_source("en_core_web_lg", {"missing"}));
    // The alternative package replaces the package name in the lookup.
    EXPECT_FALSE(resolve_model_source("en_core_web_lg", DEFAULT_MODEL_PATHS, "other_pkg"));
    EXPECT_FALSE(resolve_model_source("en_core_web_lg", DEFAULT_MODEL_PATHS, "Bad-Name"));
  }
  // Only "1" switches external-only mode on; "true" and "yes" count as off, just like "0".
  for (const char* value : {"true", "yes", "0"}) {
    EnvGuard b(EXTERNAL_ONLY_ENV, value);
    EXPECT_TRUE(resolve_model_source("en_core_web_lg")) << value;
  }
  {
    // The packaged copy still exists but is no longer considered. Once the external root holds the
    // same name, the result is the path alternative of the variant, not the string.
    EnvGuard b(EXTERNAL_ONLY_ENV, "1");
    EXPECT_FALSE(resolve_model_source("en_core_web_lg"));
    fs::path model = install(root.path(), "en_core_web_lg");
    EnvGuard a(MODEL_DIR_ENV, root.path().c_str());
    auto src = resolve_model_source("en_core_web_lg");
    ASSERT_TRUE(src);
    EXPECT_EQ(std::get<fs::path>(*src), model);
  }
}

}  // namespace
}  // namespace quorvel::language
