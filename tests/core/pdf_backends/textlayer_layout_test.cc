// Spans to lines to blocks: every threshold of the text-layer layout rules.
#include <gtest/gtest.h>

#include "core/pdf_backends/textlayer_parser.h"

namespace quorvel {
namespace {

// idx is the span's position in the library's order. The box is {x0, y0, x1, y1} with y growing
// downwards, and fields not set here, such as the widths, keep their defaults.
SpanSummary span(int idx, std::string text, BBox box) {
  SpanSummary s;
  s.original_idx = idx;
  s.text = std::move(text);
  s.bbox = box;
  return s;
}

std::vector<std::string> texts(const std::vector<TextBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.text);
  return out;
}

TEST(SpansToLines, ColumnGapSplitsUnlessSpacesOrPunctuation) {
  struct Case {
    std::string left, right;
    double gap;
    std::size_t lines;
  };
  // For these 12-point spans the limit is 48: a gap of 48.0 still joins and 48.5 splits. A space
  // on either side of the gap, or a right-hand text that starts with a comma or closing bracket,
  // joins the spans even beyond the limit.
  const std::vector<Case> cases = {
      {"alpha", "beta", 48.0, 1}, {"alpha", "beta", 48.5, 2},  {"alpha ", "beta", 48.5, 1},
      {"alpha", " beta", 48.5, 1}, {"alpha", ", beta", 48.5, 1}, {"alpha", ") beta", 48.5, 1},
  };
  for (const auto& c : cases) {
    // The right-hand span is passed first, so the order check below holds only if the spans are
    // sorted by position.
    auto lines = spans_to_lines({span(1, c.right, {100 + c.gap, 10, 150 + c.gap, 22}), span(0, c.left, {50, 10, 100, 22})});
    EXPECT_EQ(lines.size(), c.lines) << c.left << "|" << c.right << " " << c.gap;
    EXPECT_EQ(lines[0].spans[0].text, c.left);  // left to right whatever the library order
  }
}

TEST(SpansToLines, SameVisualLineTolerance) {
  // Height 12: tolerance max(2, 3) = 3.
  EXPECT_EQ(spans_to_lines({span(0, "a", {0, 10, 10, 22}), span(1, "b", {11, 13, 20, 25})}).size(), 1u);
  // An offset of 3.5 exceeds the tolerance of 3, although the two boxes still overlap over most of
  // their height.
  EXPECT_EQ(spans_to_lines({span(0, "a", {0, 10, 10, 22}), span(1, "b", {11, 13.5, 20, 25.5})}).size(), 2u);
  // Tiny heights: at least 2 points.
  EXPECT_EQ(spans_to_lines({span(0, "a", {0, 10, 10, 11}), span(1, "b", {11, 12, 20, 13})}).size(), 1u);
  // Within the line, order is by x0 then original index; the text joins without separator.
  auto lines = spans_to_lines({span(0, "Smith", {40, 10, 70, 22}), span(1, "John ", {10, 11, 38, 23})});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "John Smith");
  // The line's box is the union of its spans: the top 10 comes from "Smith", the bottom 23 from
  // "John ".
  EXPECT_EQ(lines[0].bbox, (BBox{10, 10, 70, 23}));
}

TEST(LinesToBlocks, GapAndIndentThresholds) {
  // Puts a second 12-point line `gap` below the first line's bottom edge at 22 and `indent` to its
  // right, then counts the blocks. A negative gap means that the lines overlap.
  auto two_lines = [](double gap, double indent) {
    return lines_to_blocks(spans_to_lines({span(0, "first", {50, 10, 200, 22}),
                                           span(1, "second", {50 + indent, 22 + gap, 200, 34 + gap})}),
                           0)
        .size();
  };
  // One measure varies at a time while the other stays 0. The pairs bracket each limit: a gap of
  // 6.25 joins and 6.5 splits, an overlap of 2 joins and 2.5 splits, an indent of 18 joins and
  // 18.5 splits.
  EXPECT_EQ(two_lines(6.25, 0), 1u);
  EXPECT_EQ(two_lines(6.5, 0), 2u);
  EXPECT_EQ(two_lines(-2.0, 0), 1u);
  EXPECT_EQ(two_lines(-2.5, 0), 2u);
  EXPECT_EQ(two_lines(0, 18.0), 1u);
  EXPECT_EQ(two_lines(0, 18.5), 2u);
}

TEST(LinesToBlocks, LineSeparatorsRunsAndIds) {
  // A space is added only where the joined text needs one: not after a hyphen, slash or existing
  // space, not before a closing bracket, and not after empty text.
  EXPECT_EQ(line_separator("exam-", "ple"), "");
  EXPECT_EQ(line_separator("and", "so"), " ");
  EXPECT_EQ(line_separator("a/", "b"), "");
  EXPECT_EQ(line_separator("end", ") more"), "");
  EXPECT_EQ(line_separator("end ", "more"), "");
  EXPECT_EQ(line_separator("", "more"), "");

  auto blocks = lines_to_blocks(spans_to_lines({span(0, "exam-", {50, 10, 100, 22}), span(1, "ple and", {50, 24, 120, 36}),
                                                span(2, "so", {50, 38, 70, 50})}),
                                2);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].block_id, "pdf/page_2/textlayer_block_0");
  EXPECT_EQ(blocks[0].text, "exam-ple and so");
  ASSERT_EQ(blocks[0].runs.size(), 3u);
  // Offsets count in the joined block text. "exam-" takes 0..5 and gets no separator, so "ple and"
  // takes 5..12. The space at 12 belongs to no run, so "so" starts at 13.
  EXPECT_EQ(blocks[0].runs[1].text_start, 5);
  EXPECT_EQ(blocks[0].runs[1].text_end, 12);
  EXPECT_EQ(blocks[0].runs[2].text_start, 13);
  EXPECT_EQ(blocks[0].runs[2].run_id, 2);
  EXPECT_EQ(blocks[0].runs[2].page, 2);
  EXPECT_EQ(blocks[0].runs[2].bbox, (BBox{50, 38, 70, 50}));
}

// Two columns: the lines alternate between the columns in visual order, yet a name that wraps
// within its column stays in one block.
TEST(LinesToBlocks, TwoColumnPageKeepsEachColumnTogether) {
  // Rows are pushed left, right, left, right, so the columns interleave in the input. The 70
  // points between them (250 to 320) exceed the column gap limit, while lines within a column are
  // only 2 points apart (12 high, 14 from top to top).
  std::vector<SpanSummary> spans;
  const std::vector<std::string> left = {"The buyer is John", "Smith of 1 High", "Street, London."};
  const std::vector<std::string> right = {"Der Kaeufer ist Hans", "Mueller aus der", "Hauptstrasse 5."};
  for (int i = 0; i < 3; ++i) {
    const double y = 100 + 14.0 * i;
    spans.push_back(span(2 * i, left[static_cast<std::size_t>(i)], {50, y, 250, y + 12}));
    spans.push_back(span(2 * i + 1, right[static_cast<std::size_t>(i)], {320, y, 540, y + 12}));
  }
  // The last column line ends at 140, so the footer at 400 is far beyond the block gap and forms
  // its own block.
  spans.push_back(span(6, "Page footer", {50, 400, 120, 412}));
  auto blocks = lines_to_blocks(spans_to_lines(spans), 0);
  EXPECT_EQ(texts(blocks), (std::vector<std::string>{"The buyer is John Smith of 1 High Street, London.",
                                                     "Der Kaeufer ist Hans Mueller aus der Hauptstrasse 5.",
                                                     "Page footer"}));
  EXPECT_EQ(blocks[1].block_id, "pdf/page_0/textlayer_block_1");
}

TEST(SpanSummaries, BlankSpansWidthsAndCropBox) {
  // The crop box is given as left, bottom, right, top with y up, and the result has y down. So x
  // is 150 - 50 = 100, and the top edge is 700 - (600 + 12) = 88.
  const CropBox crop{50, 0, 662, 700};
  // Relative to the crop box's top-left corner.
  EXPECT_EQ(span_rect_to_top_left(150, 600, 30, 12, crop), (BBox{100, 88, 130, 100}));
  EXPECT_FALSE(summarize_span(RawTextSpan{"   "}, 0, crop));
  struct Case {
    std::string text;
    std::vector<double> widths;
    bool kept;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Widths are kept only if there is one per character, each is finite and not negative, and they
  // are not all zero. "äöü" is six bytes but three characters, so three widths fit. Unusable
  // widths are dropped while the span itself is kept.
  const std::vector<Case> cases = {{"abc", {1, 2, 3}, true},  {"abc", {1, 2}, false},     {"abc", {1, -1, 3}, false},
                                   {"abc", {1, inf, 3}, false}, {"abc", {0, 0, 0}, false}, {"äöü", {1, 1, 1}, true}};
  for (const auto& c : cases) {
    RawTextSpan raw{c.text, 0, 0, 10, 10, "", 12.0, c.widths};
    auto s = summarize_span(raw, 3, crop);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->char_widths.has_value(), c.kept) << c.text;
    EXPECT_FALSE(s->font_name);  // an empty font name is absent
    EXPECT_EQ(s->original_idx, 3);
  }
}

TEST(OcrRotation, RectanglesFollowThePageRotation) {
  // The page is 600 wide and 800 high after rotation. At 90 degrees the old y range 20..40 becomes
  // x, and y runs from 800 - 110 = 690 to 800 - 10 = 790. Angles are taken modulo 360, so -270
  // equals 90, and one that is no quarter turn leaves the rectangle as it is.
  const BBox r{10, 20, 110, 40};
  EXPECT_EQ(rotate_ocr_rect(r, 0, 600, 800), r);
  EXPECT_EQ(rotate_ocr_rect(r, 90, 600, 800), (BBox{20, 690, 40, 790}));
  EXPECT_EQ(rotate_ocr_rect(r, 180, 600, 800), (BBox{490, 760, 590, 780}));
  EXPECT_EQ(rotate_ocr_rect(r, 270, 600, 800), (BBox{560, 10, 580, 110}));
  EXPECT_EQ(rotate_ocr_rect(r, -270, 600, 800), (BBox{20, 690, 40, 790}));
  EXPECT_EQ(rotate_ocr_rect(r, 45, 600, 800), r);
}

}  // namespace
}  // namespace quorvel
