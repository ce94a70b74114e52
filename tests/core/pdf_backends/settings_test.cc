/*
 * Pins how PDF backend settings are derived from an environment map, optionally steered by a TOML
 * file named in that map, and how the result selects a backend object. Inputs are plain maps
 * handed to from_env, so the cases set nothing in the process environment. Accepted input is
 * compared as one whole settings value; refused input goes through a helper that turns the
 * exception into its text. The last test skips the environment and gives hand-built settings
 * straight to the resolver.
 */
#include "core/pdf_backends/settings.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/pdf_backends/backend.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;

// Only UnsupportedFormatError is caught, so another exception type escapes and fails the calling
// test. A call that succeeds yields "<no error>", which matches none of the expected messages.
std::string failure(const EnvMap& env) {
  try {
    PdfBackendSettings::from_env(env);
  } catch (const UnsupportedFormatError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(PdfBackendSettings, EnvironmentRules) {
  struct Case {
    EnvMap env;
    PdfBackendSettings expected;
  };
  // Values are trimmed and a blank one counts as unset: " textlayer_qpdf " selects that backend,
  // "" gives mupdf. The fallback flag defaults to true for package-index and to false for
  // rov-oza-dov. An unrecognised word such as "maybe" turns it off instead of raising an error.
  const std::vector<Case> cases = {
      {{}, {"mupdf", "package-index", true}},
      {{{"QUORVEL_DISTRIBUTION", "rov-oza-dov"}}, {"textlayer_qpdf", "rov-oza-dov", false}},
      {{{"QUORVEL_PDF_BACKEND", " textlayer_qpdf "}}, {"textlayer_qpdf", "package-index", true}},
      {{{"QUORVEL_PDF_BACKEND", ""}}, {"mupdf", "package-index", true}},
      {{{"QUORVEL_ALLOW_PDF_BACKEND_FALLBACK", "maybe"}}, {"mupdf", "package-index", false}},
      {{{"QUORVEL_ALLOW_PDF_BACKEND_FALLBACK", "0"}}, {"mupdf", "package-index", false}},
      {{{"QUORVEL_ALLOW_PDF_BACKEND_FALLBACK", " On "}}, {"mupdf", "package-index", true}},
      {{{"QUORVEL_DISTRIBUTION", "  "}}, {"mupdf", "package-index", true}},
      {{{"QUORVEL_DISTRIBUTION_CONFIG", "   "}, {"QUORVEL_PDF_BACKEND", "textlayer_qpdf"}},
       {"textlayer_qpdf", "package-index", true}},
  };
  for (const auto& c : cases) EXPECT_EQ(PdfBackendSettings::from_env(c.env), c.expected);

  // An explicit setting that contradicts the distribution is refused, not silently overridden. "
  // YES " is trimmed and case-folded before it counts as true.
  EXPECT_EQ(failure({{"QUORVEL_DISTRIBUTION", "rov-oza-dov"}, {"QUORVEL_PDF_BACKEND", "mupdf"}}),
            "rov-oza-dov distribution cannot use the mupdf backend");
  EXPECT_EQ(failure({{"QUORVEL_DISTRIBUTION", "rov-oza-dov"}, {"QUORVEL_ALLOW_PDF_BACKEND_FALLBACK", " YES "}}),
            "rov-oza-dov distribution must disable PDF backend fallback");
  // Distribution names are case-sensitive, unlike the truth words, and the message quotes the
  // value as it was given.
  EXPECT_EQ(failure({{"QUORVEL_DISTRIBUTION", "Rov-Oza-Dov"}}), "unsupported distribution 'Rov-Oza-Dov'");
  EXPECT_EQ(failure({{"QUORVEL_PDF_BACKEND", "pdfium"}}), "unsupported PDF backend 'pdfium'");
}

TEST(PdfBackendSettings, ConfigurationFileRules) {
  TempDir dir;
  // Each call rewrites the same dist.toml, so a returned map must be used before the next call.
  // Passing it straight to from_env or failure() keeps that order.
  auto with = [&](const std::string& toml, EnvMap env = {}) {
    env["QUORVEL_DISTRIBUTION_CONFIG"] = dir.write("dist.toml", toml).string();
    return env;
  };
  // The file decides the backend; the variable is not consulted at all.
  EXPECT_EQ(PdfBackendSettings::from_env(with("distribution = \"rov-oza-dov\"\n", {{"QUORVEL_PDF_BACKEND", "mupdf"}})),
            (PdfBackendSettings{"textlayer_qpdf", "rov-oza-dov", false}));
  // Unknown keys are ignored. A file that names no backend gives the default mupdf, although the
  // variable asks for textlayer_qpdf.
  EXPECT_EQ(PdfBackendSettings::from_env(with("unknown = 3\n", {{"QUORVEL_PDF_BACKEND", "textlayer_qpdf"}})),
            (PdfBackendSettings{"mupdf", "package-index", true}));
  // A blank distribution in the file falls back to the variable.
  EXPECT_EQ(PdfBackendSettings::from_env(with("distribution = \"  \"\n", {{"QUORVEL_DISTRIBUTION", "rov-oza-dov"}})),
            (PdfBackendSettings{"textlayer_qpdf", "rov-oza-dov", false}));
  // The file's flag wins over the variable; a boolean or truth words.
  EXPECT_EQ(PdfBackendSettings::from_env(
                with("allow_pdf_backend_fallback = false\n", {{"QUORVEL_ALLOW_PDF_BACKEND_FALLBACK", "yes"}})),
            (PdfBackendSettings{"mupdf", "package-index", false}));
  EXPECT_EQ(PdfBackendSettings::from_env(with("allow_pdf_backend_fallback = \"on\"\npdf_backend = \"textlayer_qpdf\"\n")),
            (PdfBackendSettings{"textlayer_qpdf", "package-index", true}));

  // The integer 1 is refused even though the string "on" is accepted just above.
  EXPECT_EQ(failure(with("allow_pdf_backend_fallback = 1\n")),
            "PDF distribution config field 'allow_pdf_backend_fallback' must be a boolean");
  EXPECT_EQ(failure(with("distribution = \"rov-oza-dov\"\nallow_pdf_backend_fallback = \"on\"\n")),
            "rov-oza-dov distribution must disable PDF backend fallback");
  EXPECT_EQ(failure(with("distribution = 5\n")), "PDF distribution config field 'distribution' must be a string");
  EXPECT_EQ(failure(with("pdf_backend = [\"mupdf\"]\n")), "PDF distribution config field 'pdf_backend' must be a string");
  EXPECT_EQ(failure(with("distribution = \"rov-oza-dov\"\npdf_backend = \"mupdf\"\n")),
            "rov-oza-dov distribution cannot use the mupdf backend");

  // A syntax error, invalid UTF-8 and an absent file share one message prefix. rfind(prefix, 0)
  // can match only at position 0, so it tests how the text starts and leaves the detail after it
  // free.
  const std::string broken = failure(with("distribution = \n"));
  EXPECT_EQ(broken.rfind("failed to read PDF distribution config: ", 0), 0u) << broken;
  const std::string not_utf8 = failure(with("distribution = \"\xff\"\n"));
  EXPECT_EQ(not_utf8.rfind("failed to read PDF distribution config: ", 0), 0u) << not_utf8;
  const std::string missing = failure({{"QUORVEL_DISTRIBUTION_CONFIG", (dir / "absent.toml").string()}});
  EXPECT_EQ(missing.rfind("failed to read PDF distribution config: ", 0), 0u) << missing;
  EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;
}

TEST(ResolvePdfBackend, ReturnsTheNamedBackendWithFreshObjects) {
  auto mupdf = resolve_pdf_backend(PdfBackendSettings{"mupdf", "package-index", true});
  EXPECT_EQ(mupdf->name(), "mupdf");
  auto textlayer = resolve_pdf_backend(PdfBackendSettings{"textlayer_qpdf", "rov-oza-dov", false});
  EXPECT_EQ(textlayer->name(), "textlayer_qpdf");
  // Both temporaries live until the end of the full expression, so the two parsers exist at once.
  // Different addresses therefore prove separate objects, not reuse of freed memory.
  EXPECT_NE(textlayer->create_parser().get(), textlayer->create_parser().get());
  EXPECT_EQ(textlayer->create_writer()->output_suffix(), ".pdf");
  // from_env refuses this name with UnsupportedFormatError, so meeting it here means the settings
  // were built by hand; hence std::logic_error.
  EXPECT_THROW(resolve_pdf_backend(PdfBackendSettings{"pdfium", "package-index", true}), std::logic_error);
}

}  // namespace
}  // namespace quorvel
