// Where the replacement tokens land, checked with poppler (pdftotext -layout and -bbox) on
// pages set at ordinary leading: each token must stay on its own line, on that line's
// baseline and inside the rectangle of the words it replaces, and the line above must come
// out whole. A token painted a few points too high is read as part of the line above.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tests/support/scoped_env.h"
#include "core/pdf_backends/textlayer_parser.h"
#include "core/pipeline.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_oracles.h"
#include "tests/support/surface_detector.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::PageSpec;
using testing::PdfWord;
using testing::TempDir;

std::string fmt(const char* format, double a, double b, double c, double d = 0) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  return buffer;
}

// One line of text whose baseline starts at (x, y) in user space, `size` points high on the
// page, drawn in one of several ways.
using LineWriter = std::string (*)(double x, double y, const std::string& text, double size);

std::string plain_line(double x, double y, const std::string& text, double size) {
  return testing::text_line(x, y, text, size);
}
// Half the font size, doubled by the text matrix.
std::string scaled_matrix_line(double x, double y, const std::string& text, double size) {
  return fmt("BT /F1 %.2f Tf 2 0 0 2 %.2f %.2f Tm (", size / 2, x, y) + text + ") Tj ET\n";
}
// Twice the font size in a coordinate system halved by cm.
std::string halved_ctm_line(double x, double y, const std::string& text, double size) {
  return fmt("q 0.5 0 0 0.5 0 0 cm BT /F1 %.2f Tf 1 0 0 1 %.2f %.2f Tm (", size * 2, x * 2, y * 2) + text +
         ") Tj ET Q\n";
}
// Glyphs stretched 125 % horizontally: MuPDF's font size then differs from the glyph height.
std::string stretched_line(double x, double y, const std::string& text, double size) {
  return fmt("BT /F1 %.2f Tf 1.25 0 0 1 %.2f %.2f Tm (", size, x, y) + text + ") Tj ET\n";
}

struct Layout {
  const char* name;
  double size;
  double leading;
  LineWriter line;
  std::string page_extra;
  // Whether baselines are read from pdftotext -bbox: not on a rotated page, whose words it
  // reports turned.
  bool measure_baselines;
};

const Layout kLayouts[] = {
    {"Plain12On16", 12, 16, plain_line, "", true},
    {"Plain10On12", 10, 12, plain_line, "", true},
    {"Plain9On11", 9, 11, plain_line, "", true},
    {"ScaledTextMatrix12On16", 12, 16, scaled_matrix_line, "", true},
    {"HalvedCtm10On12", 10, 12, halved_ctm_line, "", true},
    {"Stretched11On14", 11, 14, stretched_line, "", true},
    {"CropBox12On15", 12, 15, plain_line, "/CropBox [36 100 576 700]", true},
    {"Rotated12On16", 12, 16, plain_line, "/Rotate 90", false},
};

using testing::ScopedEnv;

const PdfWord* find_word(const std::vector<PdfWord>& words, const std::string& text) {
  for (const auto& w : words)
    if (w.text == text) return &w;
  return nullptr;
}

// Baseline of a word in -bbox coordinates. poppler sets every word of one font from the
// same ascent and descent shares of its size, so the share is taken from a word whose
// baseline is known (an untouched word of the same line) and applied to the token.
double baseline_share(const PdfWord& w, double baseline) { return (baseline - w.y0) / (w.y1 - w.y0); }

class TokenPlacement : public ::testing::TestWithParam<std::tuple<const char*, Layout>> {};

TEST_P(TokenPlacement, TokensStayOnTheirOwnLineAndInTheirRectangle) {
  const auto& [backend, layout] = GetParam();
  ScopedEnv backend_env("QUORVEL_PDF_BACKEND", backend);
  ScopedEnv config("QUORVEL_DISTRIBUTION_CONFIG", nullptr);
  ScopedEnv distribution("QUORVEL_DISTRIBUTION", nullptr);
  TempDir dir;

  const std::vector<std::string> lines = {"Agreement made in London this week", "Signed by John Smith in London",
                                          "Witness Mary Jones at noon"};
  const double first_baseline = 650;
  auto baseline = [&](int i) { return first_baseline - layout.leading * i; };
  std::string content;
  for (int i = 0; i < 3; ++i) content += layout.line(72, baseline(i), lines[static_cast<std::size_t>(i)], layout.size);
  const fs::path in = dir.write("lines.pdf", testing::text_pdf({PageSpec{content, "[0 0 612 792]", layout.page_extra}}));
  // The fixture itself reads as three lines.
  ASSERT_EQ(testing::pdftotext_layout_lines(in), lines);

  auto registry = testing::surface_registry({"John Smith", "Mary Jones"});
  Session session = Session::create();
  const fs::path out = dir / "lines.anonymized.pdf";
  process_document(ProcessOptions{in, out, {}, registry.get()}, session);

  const std::vector<std::string> expected = {lines[0], "Signed by [Person_1] in London", "Witness [Person_2] at noon"};
  EXPECT_EQ(testing::pdftotext_layout_lines(out), expected);
  // Our own parser, which restoring relies on, reads the tokens in place too.
  std::string parsed;
  for (const auto& block : TextLayerQpdfParser().parse(out).text_blocks) parsed += block.text + "\n";
  EXPECT_EQ(parsed, expected[0] + " " + expected[1] + " " + expected[2] + "\n");

  if (!layout.measure_baselines) return;
  const auto before = testing::pdftotext_words(in);
  const auto after = testing::pdftotext_words(out);
  struct Case {
    const char* token;
    const char* first;
    const char* last;
    const char* neighbour;  // an untouched word of the same line
    int line;
  };
  for (const Case& c : {Case{"[Person_1]", "John", "Smith", "Signed", 1}, Case{"[Person_2]", "Mary", "Jones", "Witness", 2}}) {
    SCOPED_TRACE(c.token);
    const PdfWord* first = find_word(before, c.first);
    const PdfWord* last = find_word(before, c.last);
    const PdfWord* neighbour = find_word(after, c.neighbour);
    const PdfWord* token = find_word(after, c.token);
    ASSERT_TRUE(first && last && neighbour && token);
    const double line_baseline = 792 - baseline(c.line);  // -bbox measures from the media box's top
    const double share = baseline_share(*neighbour, line_baseline);
    EXPECT_NEAR(token->y0 + share * (token->y1 - token->y0), line_baseline, 0.2);
    // Inside the replaced words' box (as poppler measures glyphs of that font and size).
    EXPECT_GE(token->x0, first->x0);
    EXPECT_LE(token->x1, last->x1);
    EXPECT_GE(token->y0, first->y0);
    EXPECT_LE(token->y1, first->y1);
  }
}

INSTANTIATE_TEST_SUITE_P(Pdf, TokenPlacement,
                         ::testing::Combine(::testing::Values("mupdf", "textlayer_qpdf"), ::testing::ValuesIn(kLayouts)),
                         [](const auto& info) {
                           return std::string(std::get<1>(info.param).name) + "_" +
                                  (std::string(std::get<0>(info.param)) == "mupdf" ? "Mupdf" : "TextLayerQpdf");
                         });

}  // namespace
}  // namespace quorvel
