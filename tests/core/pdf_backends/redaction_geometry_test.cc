#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/pdf_backends/redaction_writer.h"

namespace quorvel {
namespace {

Run run_with(int start, int end, BBox box, std::optional<std::vector<double>> widths = std::nullopt, int id = 0) {
  Run r;
  r.run_id = id;
  r.text_start = start;
  r.text_end = end;
  r.bbox = box;
  r.page = 0;
  r.char_widths = std::move(widths);
  return r;
}

std::string write_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const WriteError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(RunOverlapRect, WholeRunPartialRunAndRunsWithoutWidths) {
  const BBox box{100, 10, 200, 22};
  const std::vector<double> ten(10, 1.0);
  // The whole run: its rectangle.
  EXPECT_EQ(run_overlap_rect(run_with(0, 10, box, ten), 0, 10), box);
  // Characters 2..5 of ten equal widths: x 120..150, shrunk by min(0.5, 10% of 30) each side.
  const BBox part = run_overlap_rect(run_with(0, 10, box, ten), 2, 5);
  EXPECT_DOUBLE_EQ(part[0], 120.5);
  EXPECT_DOUBLE_EQ(part[2], 149.5);
  EXPECT_DOUBLE_EQ(part[1], 10);
  EXPECT_DOUBLE_EQ(part[3], 22);
  // A one-character overlap of 10 points wide: inset 0.5; of a 2-point character: 10% = 0.2.
  const BBox narrow = run_overlap_rect(run_with(0, 2, {0, 0, 12, 10}, std::vector<double>{2, 10}), 0, 1);
  EXPECT_DOUBLE_EQ(narrow[0], 0.2);
  EXPECT_DOUBLE_EQ(narrow[2], 1.8);
  // Without valid widths the whole run is redacted.
  EXPECT_EQ(run_overlap_rect(run_with(0, 10, box), 2, 5), box);
  EXPECT_EQ(run_overlap_rect(run_with(0, 10, box, std::vector<double>{1, 2}), 2, 5), box);
  EXPECT_EQ(run_overlap_rect(run_with(0, 10, box, std::vector<double>(10, 0.0)), 2, 5), box);
  // Run offsets are block offsets: a run starting at 20.
  const BBox shifted = run_overlap_rect(run_with(20, 30, box, ten), 25, 40);
  EXPECT_DOUBLE_EQ(shifted[0], 150.5);
  EXPECT_DOUBLE_EQ(shifted[2], 199.5);  // clipped to the run, inset
  quorvel::Run bare = run_with(0, 4, box);
  bare.bbox.reset();
  EXPECT_EQ(write_error([&] { run_overlap_rect(bare, 0, 2); }), "cannot clip a PDF run without a bounding box");
}

TEST(EntityRectangles, PagesBlocksAndGeometryErrors) {
  TextBlock block{"pdf/page_3/textlayer_block_0", "John Smith", {}, std::nullopt};
  block.runs.push_back(run_with(0, 5, {10, 10, 40, 20}, std::nullopt, 0));
  block.runs.push_back(run_with(5, 10, {10, 24, 40, 34}, std::nullopt, 1));
  block.runs[0].page = 3;
  block.runs[1].page = 3;
  BlockIndex index{{block.block_id, &block}};

  // A finding spread over two lines gives two rectangles on the run's page.
  Entity both(TokenType::PERSON, "John Smith", TextSpan(block.block_id, 0, 10), "t");
  EXPECT_EQ(entity_rectangles(both, index),
            (std::vector<PageRect>{{3, {10, 10, 40, 20}}, {3, {10, 24, 40, 34}}}));
  // A manual mask's own page and rectangle.
  Entity manual(TokenType::PERSON, "x", TextSpan("pdf/page_1/manual", 0, 1, BBox{1, 2, 3, 4}, 1), "manual_override");
  EXPECT_EQ(entity_rectangles(manual, index), (std::vector<PageRect>{{1, {1, 2, 3, 4}}}));
  // Page from the block id when the block is unknown, then the missing block.
  Entity unknown(TokenType::PERSON, "x", TextSpan("pdf/page_7/textlayer_block_9", 0, 1), "t");
  EXPECT_EQ(write_error([&] { entity_rectangles(unknown, index); }),
            "missing PDF text block for entity span 'pdf/page_7/textlayer_block_9'");
  Entity pageless(TokenType::PERSON, "x", TextSpan("body/p_1", 2, 4), "t");
  EXPECT_EQ(write_error([&] { entity_rectangles(pageless, index); }), "missing PDF page for entity span body/p_1[2:4]");
  Entity bad_page(TokenType::PERSON, "x", TextSpan("pdf/page_x/textlayer_block_0", 0, 1), "t");
  EXPECT_EQ(write_error([&] { entity_rectangles(bad_page, index); }),
            "missing PDF page for entity span pdf/page_x/textlayer_block_0[0:1]");
  TextBlock no_geometry{"pdf/page_0/ocr/block_0", "abc", {}, std::nullopt};
  BlockIndex index2{{no_geometry.block_id, &no_geometry}};
  Entity floating(TokenType::PERSON, "b", TextSpan(no_geometry.block_id, 1, 2), "t");
  EXPECT_EQ(write_error([&] { entity_rectangles(floating, index2); }),
            "missing PDF geometry for entity span pdf/page_0/ocr/block_0[1:2]");
}

TEST(TokenPainting, FontSizeBaselineAndContentStream) {
  // [Person_1] is 10 characters.
  EXPECT_DOUBLE_EQ(fit_token({0, 0, 60, 12}, 10).size, 9.6);        // height-bound
  EXPECT_NEAR(fit_token({0, 0, 20, 12}, 10).size, 3.3333, 1e-4);    // width-bound
  EXPECT_DOUBLE_EQ(fit_token({0, 0, 60, 0.5}, 10).size, 1.0);       // floor
  EXPECT_DOUBLE_EQ(fit_token({0, 100, 300, 130}, 10).size, 12.0);   // ceiling

  // A run's rectangle reaches 0.8 of the font size above its baseline and 0.2 below (user
  // space, y up). The token goes back on that baseline, and Helvetica's deepest and tallest
  // Latin-1 glyphs (-0.225 and 0.931 em) stay inside the rectangle.
  struct TextLine {
    double baseline, size, width;
  };
  for (const TextLine& line : {TextLine{700, 12, 60}, TextLine{500, 10, 48}, TextLine{300, 9, 20},
                              TextLine{100, 30, 400}, TextLine{50, 1.2, 30}}) {
    SCOPED_TRACE(line.size);
    const BBox rect{72, line.baseline - 0.2 * line.size, 72 + line.width, line.baseline + 0.8 * line.size};
    const TokenFit fit = fit_token(rect, 10);
    EXPECT_NEAR(fit.baseline, line.baseline, 1e-9);
    if (fit.size > 1.0) {  // the 1-point floor may stick out of a smaller rectangle
      EXPECT_GE(fit.baseline - 0.225 * fit.size, rect[1]);
      EXPECT_LE(fit.baseline + 0.931 * fit.size, rect[3]);
    }
  }

  EXPECT_EQ(token_content_stream("/FQuorvel", {72, 697.6, 132, 709.6}, "[Person_1]"),
            "q\nBT\n/FQuorvel 9.600 Tf\n0 0 0 rg\n1 0 0 1 72.500 700.000 Tm\n<5B506572736F6E5F315D> Tj\nET\nQ\n");
  // Latin-1 characters are kept as bytes, others become "?".
  EXPECT_NE(token_content_stream("/F", {0, 0, 100, 20}, "é€").find("<E93F>"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
