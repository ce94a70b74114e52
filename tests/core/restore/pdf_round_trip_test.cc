// A PDF anonymised and restored in one session reads, line for line (pdftotext -layout), as
// it did: each token was painted on its own line, so restoring it replaces only the token
// and leaves the neighbouring lines whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/support/scoped_env.h"
#include "core/pipeline.h"
#include "core/restore/token_restore.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_oracles.h"
#include "tests/support/surface_detector.h"
#include "tests/support/temp_dir.h"

namespace quorvel::restore {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

// The first pair leaves 4 units between a line's size and its leading, the second only 2, so 10 on
// 12 is the tighter test of whether painting a token disturbs the line above or below.
struct Spacing {
  double size;
  double leading;
};

class PdfRoundTrip : public ::testing::TestWithParam<std::tuple<const char*, Spacing>> {};

TEST_P(PdfRoundTrip, EveryLineReadsAsBefore) {
  const auto& [backend, spacing] = GetParam();
  ScopedEnv backend_env("QUORVEL_PDF_BACKEND", backend);
  ScopedEnv config("QUORVEL_DISTRIBUTION_CONFIG", nullptr);
  ScopedEnv distribution("QUORVEL_DISTRIBUTION", nullptr);
  testing::TempDir dir;
  const std::vector<std::string> lines = {"Minutes kept by the clerk of the board", "Signed by John Smith in London",
                                          "Witness Mary Jones at noon", "Filed with the registry today"};
  std::string content;
  // PDF's y axis points up, so the baseline falls as i grows: with a leading of 16 the four lines
  // sit at 700, 684, 668 and 652.
  for (std::size_t i = 0; i < lines.size(); ++i)
    content += testing::text_line(72, 700 - spacing.leading * static_cast<double>(i), lines[i], spacing.size);
  const fs::path in = dir.write("minutes.pdf", testing::text_pdf({testing::PageSpec{content}}));
  // The unprocessed file must already extract to these lines, since the last check compares
  // against the same list. ASSERT ends the test here, so that a bad fixture is not mistaken for a
  // restore failure.
  ASSERT_EQ(testing::pdftotext_layout_lines(in), lines);

  auto registry = testing::surface_registry({"John Smith", "Mary Jones"});
  Session session = Session::create();
  const fs::path anonymized = dir / "minutes.anonymized.pdf";
  // The session has to outlive this call, because the restore below reads the token mapping from
  // it.
  process_document(ProcessOptions{in, anonymized, {}, registry.get()}, session);
  EXPECT_EQ(testing::pdftotext_layout_lines(anonymized),
            (std::vector<std::string>{lines[0], "Signed by [Person_1] in London", "Witness [Person_2] at noon",
                                      lines[3]}));

  // The input is the anonymised file, not the original, so the names in the output can only come
  // from the session's mapping.
  const RestoreResult restored = restore_document(anonymized, restored_output_path(anonymized), session.mapping);
  EXPECT_EQ(restored.restored, 2u);
  EXPECT_EQ(testing::pdftotext_layout_lines(restored.output), lines);
}

INSTANTIATE_TEST_SUITE_P(Pdf, PdfRoundTrip,
                         ::testing::Combine(::testing::Values("mupdf", "textlayer_qpdf"),
                                            ::testing::Values(Spacing{12, 16}, Spacing{10, 12})),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and they must be unique. The casts to int avoid the
                           // "12.000000" that std::to_string gives for a double; a result is
                           // "mupdf_12On16".
                           const Spacing& s = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param)) + "_" + std::to_string(int(s.size)) + "On" +
                                  std::to_string(int(s.leading));
                         });

}  // namespace
}  // namespace quorvel::restore
