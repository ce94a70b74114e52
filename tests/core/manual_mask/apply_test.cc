// Materialising overrides into entities, and spreading a manual mask to the other
// occurrences of its text.
#include <gtest/gtest.h>

#include "core/manual_mask/apply.h"

namespace quorvel::manual_mask {
namespace {

// Goes through the validating ManualOverride constructor, so the Anchors passed in must have
// exactly one member set, and it must match the format.
ManualOverride with(std::string format, std::string text, Anchors a, TokenType type = TokenType::PERSON) {
  return ManualOverride(std::move(format), type, std::move(text), std::move(a));
}

TEST(Materialize, EachFormatGivesItsBlockSpanAndDetector) {
  Anchors docx_cell, docx_plain, xlsx, pdf_block, pdf_manual, text;
  docx_cell.docx = DocxAnchor{0, 0, 2, 5, "body/table_0/r_1/c_2/p_0"};
  // With no block id, the block is named from the paragraph number, so 4 becomes "body/p_4".
  // docx_cell has an id, which is used as it stands.
  docx_plain.docx = DocxAnchor{4, 0, 0, 3, std::nullopt};
  xlsx.xlsx = XlsxAnchor{"Sheet 1", 4, 2, 0, 6};
  pdf_block.pdf = PdfAnchor{1, BBox{1, 2, 3, 4}, "pdf/page_1/textlayer_block_0", 3, 7};
  pdf_manual.pdf = PdfAnchor{2, BBox{5, 6, 7, 8}, std::nullopt, std::nullopt, std::nullopt};
  text.text = TextAnchor{"line/3", 1, 2};
  auto entities = materialize({with("docx", "abc", docx_cell), with("docx", "abc", docx_plain),
                               with("xlsx", "Ivanov", xlsx), with("pdf", "John", pdf_block),
                               with("pdf", "Пётр", pdf_manual), with("txt", "x", text, TokenType::EMAIL)});
  // An assertion rather than an expectation, because the checks below index up to entities[5].
  // They also rely on the entities coming back in the order of the overrides.
  ASSERT_EQ(entities.size(), 6u);
  EXPECT_EQ(entities[0].span(), TextSpan("body/table_0/r_1/c_2/p_0", 2, 5));
  EXPECT_EQ(entities[1].span(), TextSpan("body/p_4", 0, 3));
  EXPECT_EQ(entities[2].span(), TextSpan("xlsx/Sheet 1/4/2", 0, 6));
  EXPECT_EQ(entities[3].span(), TextSpan("pdf/page_1/textlayer_block_0", 3, 7, BBox{1, 2, 3, 4}, 1));
  // Without offsets: from 0 over the selected text's length in code points.
  EXPECT_EQ(entities[4].span(), TextSpan("pdf/page_2/manual", 0, 4, BBox{5, 6, 7, 8}, 2));
  EXPECT_EQ(entities[5], Entity(TokenType::EMAIL, "x", TextSpan("line/3", 1, 2), "manual_override"));
  for (const auto& e : entities) {
    EXPECT_EQ(e.detector(), "manual_override");
    EXPECT_EQ(e.confidence(), 1.0);
    EXPECT_FALSE(e.language());
  }
}

TEST(SpreadToRepeats, WholeWordsOnlyAndNeverShorteningAFinding) {
  std::vector<TextBlock> blocks = {
      {"line/0", "Signed by Zorbin and Zorbinski.", {}, std::nullopt},
      {"line/1", "Zorbin, Zorbin; Mr Zorbin Petrov", {}, std::nullopt},
      {"line/2", "Пётр Zorbin", {}, std::nullopt},
  };
  // "Signed by " is 10 characters, so the mask covers 10 to 16. "Zorbinski" at 21 starts with the
  // same letters but gets no copy, since the match must end at a word boundary.
  std::vector<Entity> manual = {Entity(TokenType::PERSON, "Zorbin", TextSpan("line/0", 10, 16), "manual_override")};
  // An automatic finding holding the word with more around it keeps it; one inside it does not.
  std::vector<Entity> automatic = {Entity(TokenType::PERSON, "Mr Zorbin Petrov", TextSpan("line/1", 16, 32), "p"),
                                   Entity(TokenType::PERSON, "Zorbin", TextSpan("line/2", 5, 11), "p")};
  auto copies = spread_to_repeats(manual, blocks, automatic);
  std::vector<TextSpan> spans;
  for (const auto& e : copies) {
    spans.push_back(e.span());
    EXPECT_EQ(e.text(), "Zorbin");
    EXPECT_EQ(e.detector(), "manual_override");
  }
  // The mask's own span is not returned again. In line/1 the third "Zorbin" (19 to 25) is skipped
  // because the finding at 16 to 32 is longer. In line/2 the finding has exactly the mask's span
  // and does not block the copy; its start of 5 counts code points, as "Пётр" is four.
  EXPECT_EQ(spans, (std::vector<TextSpan>{TextSpan("line/1", 0, 6), TextSpan("line/1", 8, 14),
                                          TextSpan("line/2", 5, 11)}));
}

TEST(SpreadToRepeats, LongerMaskClaimsFirstAndNothingForNoMasks) {
  std::vector<TextBlock> blocks = {{"b", "Anna Lee met Anna Lee and Anna", {}, std::nullopt}};
  // The shorter mask is listed first on purpose: taken in input order, "Anna" would claim 13 to 17
  // and leave "Anna Lee" at 13 to 21 without its copy.
  std::vector<Entity> manual = {Entity(TokenType::PERSON, "Anna", TextSpan("b", 26, 30), "manual_override"),
                                Entity(TokenType::PERSON, "Anna Lee", TextSpan("b", 0, 8), "manual_override")};
  auto copies = spread_to_repeats(manual, blocks);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].span(), TextSpan("b", 13, 21));
  EXPECT_TRUE(spread_to_repeats({}, blocks).empty());
}

}  // namespace
}  // namespace quorvel::manual_mask
