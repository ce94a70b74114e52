/*
 * Tests what the desktop app settles around startup: the ready line, the interface language, the
 * accepted distribution config and the self-test. The self-test has two halves here:
 * run_smoke_check does real work and returns a JSON report, and smoke_passed turns such a report
 * into a verdict. The first is run for real, while the second is fed edited reports to show which
 * values make it fail.
 */
#include "desktop/backend.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/errors.h"
#include "core/pdf_backends/backend.h"
#include "desktop/smoke.h"
#include "tests/support/temp_dir.h"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

TEST(Backend, ReadyLineHasTheFixedShape) {
  EXPECT_EQ(startup_payload(51234, "ab12"), R"({"event": "ready", "url": "http://127.0.0.1:51234/?t=ab12"})");
}

TEST(Backend, DefaultUiLanguage) {
  // A saved "en" or "ru" wins. Other saved values, including the empty string, are passed over for
  // the system language, where exactly "ru" gives Russian and everything else shown gives English.
  // So {"de", "ru"} ends as "ru", but "ru_RU" ends as "en".
  struct Case {
    std::optional<std::string> saved, system;
    std::string expected;
  } cases[] = {
      {"en", "ru", "en"}, {"ru", "en", "ru"}, {std::nullopt, "ru", "ru"}, {std::nullopt, "ru_RU", "en"},
      {std::nullopt, "ru-RU", "en"}, {"de", "ru", "ru"}, {std::nullopt, std::nullopt, "en"}, {"", "fr", "en"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(default_ui_language(c.saved, c.system), c.expected)
        << c.saved.value_or("none") << " / " << c.system.value_or("none");
}

TEST(Backend, RuntimeConfigAcceptsOnlyTheDesktopDistribution) {
  TempDir d;
  d.write("desktop.toml", "distribution = \"rov-oza-dov\"\n");
  d.write("general.toml", "distribution = \"package-index\"\n");
  d.write("broken.toml", "distribution = [\n");

  EnvMap env;
  // This test never creates "sub", so the ".." has to be resolved without that directory existing.
  PdfBackendSettings s = apply_runtime_config((d / "sub" / ".." / "desktop.toml").string(), &env);
  EXPECT_EQ(env["QUORVEL_DISTRIBUTION_CONFIG"], (d / "desktop.toml").string());  // absolute and resolved
  EXPECT_EQ(s.distribution, "rov-oza-dov");
  // The file names only a distribution, so the backend and the ban on fallback are not read from
  // it.
  EXPECT_EQ(s.backend, "textlayer_qpdf");
  EXPECT_FALSE(s.allow_fallback);

  EnvMap env2;
  try {
    apply_runtime_config((d / "general.toml").string(), &env2);
    FAIL() << "a general distribution was accepted";
  } catch (const UnsupportedFormatError& e) {
    EXPECT_STREQ(e.what(), "Mac app requires distribution 'rov-oza-dov', got 'package-index'");
  }
  EnvMap env3;
  // Malformed TOML is reported with the same exception type as a wrong distribution, so a caller
  // needs one handler for both.
  EXPECT_THROW(apply_runtime_config((d / "broken.toml").string(), &env3), UnsupportedFormatError);

  // "~" is the home directory.
  const char* old_home = std::getenv("HOME");
  // Copied before HOME changes, because a later setenv may invalidate the pointer that getenv
  // returned.
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", d.path().c_str(), 1);
  EnvMap env4;
  apply_runtime_config("~/desktop.toml", &env4);
  EXPECT_EQ(env4["QUORVEL_DISTRIBUTION_CONFIG"], (d / "desktop.toml").string());
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
}

// The self-test in this process: every functional check passes in any build; the verdict
// then depends only on what the build carries (the MuPDF backend in a general build).
TEST(SmokeCheck, FunctionalChecksPassAndTheVerdictFollowsTheBuild) {
  const std::string config = std::string(QUORVEL_SOURCE_DIR) + "/packaging/desktop.toml";
  // Reading the report with at() makes a missing key throw, so a dropped check fails the test
  // instead of passing as a default value.
  nlohmann::json r = run_smoke_check(config);
  for (const char* key : {"web_resources_ready", "nlp_model_roundtrip_ready", "translations_ready", "phone_runtime_ready",
                          "russian_runtime_ready", "processed", "output_created", "token_found", "source_absent",
                          "webapp_pdf_path_ready"})
    EXPECT_EQ(r.at(key), true) << key << "\n" << r.dump(2);
  for (const char* key : {"mupdf_alias_installed", "mupdf_alias_imported", "mupdf_imported", "catalog_compiler_installed",
                          "catalog_compiler_imported", "russian_model_preinstalled", "allow_fallback"})
    EXPECT_EQ(r.at(key), false) << key;
  EXPECT_EQ(r.at("entity_count"), 1);
  EXPECT_EQ(r.at("distribution"), "rov-oza-dov");
  EXPECT_EQ(r.at("backend"), "textlayer_qpdf");
  EXPECT_EQ(r.at("language_identifier_languages"), nlohmann::json({"de", "en", "es", "it", "ru"}));
  // No language model may be reachable during the self-test, whichever names the report lists.
  for (const auto& [name, reachable] : r.at("language_models").items()) EXPECT_EQ(reachable, false) << name;
  EXPECT_EQ(r.at("mupdf_installed"), mupdf_backend_compiled());
  // The verdict is the exact opposite of whether MuPDF was compiled in, so a general build is
  // expected to fail it although its functional checks pass.
  EXPECT_EQ(r.at("passed"), !mupdf_backend_compiled());
  // The environment is put back.
  EXPECT_EQ(std::getenv("QUORVEL_EXTERNAL_MODELS_ONLY"), nullptr);
}

TEST(SmokeCheck, EveryRequirementDecidesTheVerdict) {
  const nlohmann::json good = {
      {"distribution", "rov-oza-dov"}, {"backend", "textlayer_qpdf"}, {"allow_fallback", false},
      {"mupdf_alias_installed", false}, {"mupdf_installed", false}, {"catalog_compiler_installed", false},
      {"mupdf_alias_imported", false}, {"mupdf_imported", false}, {"catalog_compiler_imported", false},
      {"web_resources_ready", true}, {"detector_count", 40}, {"app_version", "0.1.0"},
      {"language_models", {{"en_core_web_lg", false}, {"de_core_news_lg", false}}},
      {"language_identifier_languages", {"de", "en", "es", "it", "ru"}}, {"russian_runtime_ready", true},
      {"russian_model_preinstalled", false}, {"nlp_model_roundtrip_ready", true}, {"translations_ready", true},
      {"phone_runtime_ready", true}, {"processed", true}, {"output_created", true}, {"token_found", true},
      {"source_absent", true}, {"entity_count", 1}, {"webapp_pdf_path_ready", true}};
  // If the baseline did not pass, the failures expected below would prove nothing, so the test
  // stops here.
  ASSERT_TRUE(smoke_passed(good));
  // Holds the values that cannot be broken by flipping a boolean, plus two flags that the second
  // loop therefore skips.
  const std::vector<std::pair<std::string, nlohmann::json>> breaks = {
      {"distribution", "package-index"}, {"backend", "mupdf"}, {"allow_fallback", true},
      {"detector_count", 0}, {"app_version", "0.0.0"},
      {"language_identifier_languages", {"en", "ru"}}, {"russian_model_preinstalled", true},
  };
  for (const auto& [key, value] : breaks) {
    nlohmann::json r = good;
    r[key] = value;
    EXPECT_FALSE(smoke_passed(r)) << key;
  }
  for (const auto& [key, value] : good.items()) {
    if (!value.is_boolean() || key == "allow_fallback" || key == "russian_model_preinstalled") continue;
    nlohmann::json r = good;
    // Flipping works in both directions: a check that must be true becomes false, and a component
    // that must be absent becomes present.
    r[key] = !value.get<bool>();
    EXPECT_FALSE(smoke_passed(r)) << key;
  }
  // The model list is an object, which the loop above passes over. One reachable model is enough
  // to fail the verdict, even with the other still false.
  nlohmann::json r = good;
  r["language_models"]["de_core_news_lg"] = true;
  EXPECT_FALSE(smoke_passed(r));
}

}  // namespace
}  // namespace quorvel::desktop
