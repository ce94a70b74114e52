// Manual overrides: anchors built from selections in each format, validation messages,
// pane offsets, category coercion and the JSON form.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tuple>

#include "core/manual_mask/apply.h"
#include "core/manual_mask/overrides.h"

namespace quorvel::manual_mask {
namespace {

// Sets just the format and the blocks, which is all these tests vary; the other fields keep their
// defaults.
ParsedDocument doc_of(std::string format, std::vector<TextBlock> blocks) {
  ParsedDocument d;
  d.format = std::move(format);
  d.text_blocks = std::move(blocks);
  return d;
}

TextBlock block(std::string id, std::string text, std::vector<Run> runs = {}) {
  return TextBlock{std::move(id), std::move(text), std::move(runs), std::nullopt};
}

// Returns the message of a std::invalid_argument so that tests can compare its exact wording. A
// call that succeeds gives "(no error)", which then shows up in the failed comparison, and an
// exception of another type escapes and fails the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(FromBlockOffset, DocxAnchorsKeepTheBlockAndTakeTheParagraphAfterTheLastP) {
  struct Case {
    std::string block_id;
    int paragraph_id;
  };
  // The number is read from the last "p_" up to the end or a "|", so "footnotes/p_3|0" gives 3,
  // and the table and row numbers in a cell's id play no part.
  for (const Case& c : std::vector<Case>{{"body/p_7", 7},
                                         {"body/table_0/r_1/c_2/p_0", 0},
                                         {"footnotes/p_3|0", 3},
                                         {"header_0_default/p_12", 12}}) {
    auto doc = doc_of("docx", {block(c.block_id, "Иван Петров")});
    // "Иван " is five code points, so 5 to 11 selects "Петров"; in UTF-8 bytes the same word would
    // be 9 to 21.
    auto o = ManualOverride::from_block_offset(doc, c.block_id, 5, 11, "person");
    // Stops the test here if the anchor is missing, since the next line dereferences the optional.
    ASSERT_TRUE(o.anchors().docx) << c.block_id;
    EXPECT_EQ(*o.anchors().docx, (DocxAnchor{c.paragraph_id, 0, 5, 11, c.block_id})) << c.block_id;
    EXPECT_EQ(o.selected_text(), "Петров");  // code points, not bytes
    EXPECT_EQ(o.token_type(), TokenType::PERSON);
  }
  // Three ways to lack a paragraph number: no "p_" at all, nothing after it, and a letter before
  // the "|". The selection 0 to 2 fits "text", so the id is the sole reason for refusal.
  for (std::string bad : {"body/x_1", "body/p_", "body/p_x|1"}) {
    auto doc = doc_of("docx", {block(bad, "text")});
    EXPECT_EQ(failure([&] { ManualOverride::from_block_offset(doc, bad, 0, 2, "Person"); }),
              "invalid docx block id '" + bad + "'");
  }
}

TEST(FromBlockOffset, XlsxBlockIdGivesSheetRowAndColumn) {
  auto doc = doc_of("xlsx", {block("xlsx/Sheet 1/4/2", "Ivanov"), block("xlsx/S/0/1", "x"), block("csv/1/1", "ab"),
                             block("xlsx/S/a/1", "ab")});
  // The sheet name may contain a space; the last two parts of the id are the row and the column,
  // here 4 and 2.
  auto o = ManualOverride::from_block_offset(doc, "xlsx/Sheet 1/4/2", 0, 6, "Person");
  EXPECT_EQ(*o.anchors().xlsx, (XlsxAnchor{"Sheet 1", 4, 2, 0, 6}));
  EXPECT_EQ(failure([&] { ManualOverride::from_block_offset(doc, "csv/1/1", 0, 1, "x"); }),
            "invalid xlsx block id 'csv/1/1'");
  EXPECT_EQ(failure([&] { ManualOverride::from_block_offset(doc, "xlsx/S/a/1", 0, 1, "x"); }),
            "invalid xlsx block id 'xlsx/S/a/1'");
  // This id has the right shape, so it gets past the block id check and is refused by the row rule
  // instead, with a different message. Rows count from 1.
  EXPECT_EQ(failure([&] { ManualOverride::from_block_offset(doc, "xlsx/S/0/1", 0, 1, "x"); }), "row must be >= 1");
}

// A sheet name or a print header is no cell: the anchor keeps its block id, survives JSON
// and names the same block again; other tails stay invalid.
TEST(FromBlockOffset, XlsxSheetNamesAndPrintHeadersKeepTheirBlock) {
  // The header text begins with a newline that counts as a character, which puts "Ivan" at 14 to
  // 18. The last two ids come close to the accepted tails: "names" is not "name", and
  // "headerFooter" lacks the part naming the header.
  auto doc = doc_of("xlsx", {block("xlsx/Ivan Petrov/name", "Ivan Petrov"),
                             block("xlsx/S/headerFooter/oddHeader", "\nPrepared for Ivan"), block("xlsx/S/names", "x"),
                             block("xlsx/S/headerFooter", "x")});
  for (const auto& [id, start, end] : std::vector<std::tuple<std::string, int, int>>{
           {"xlsx/Ivan Petrov/name", 0, 11}, {"xlsx/S/headerFooter/oddHeader", 14, 18}}) {
    auto o = ManualOverride::from_block_offset(doc, id, start, end, "Person");
    ASSERT_TRUE(o.anchors().xlsx) << id;
    EXPECT_EQ(o.anchors().xlsx->block_id, id);
    // The block id has to be written to JSON as well: sheet, row and column alone could not lead
    // back to a name or header block.
    EXPECT_EQ(override_from_json(nlohmann::json(o)), o);
    EXPECT_EQ(materialize({o})[0].span(), TextSpan(id, start, end));
  }
  for (const char* bad : {"xlsx/S/names", "xlsx/S/headerFooter"})
    EXPECT_EQ(failure([&] { ManualOverride::from_block_offset(doc, bad, 0, 1, "x"); }),
              std::string("invalid xlsx block id '") + bad + "'");
  // A block id of another sheet is refused when read back.
  EXPECT_THROW(override_from_json(nlohmann::json::parse(
                   R"({"format":"xlsx","token_type":"Person","selected_text":"x","xlsx_anchor":{"sheet":"A","row":1,)"
                   R"("col":1,"char_offset_start":0,"char_offset_end":1,"block_id":"xlsx/B/name"}})")),
               std::invalid_argument);
}

TEST(FromBlockOffset, PdfRectangleIsTheUnionOfTheSelectedRunsAndThePageOfTheFirst) {
  // The two runs sit on different pages and differ in height, so the test can tell a union from a
  // plain copy of the first rectangle, and a run's page from the page in the block id.
  quorvel::Run a{0, 0, 5, BBox{10, 20, 60, 30}, 2};
  quorvel::Run b{1, 6, 11, BBox{70, 18, 120, 32}, 3};
  quorvel::Run bare{2, 12, 15, std::nullopt, std::nullopt};
  auto doc = doc_of("pdf", {block("pdf/page_2/textlayer_block_0", "Hello World Foo", {a, b, bare}),
                            block("pdf/page_0/textlayer_block_1", "xyz")});
  // Characters 0 to 11 touch both runs. The union takes the smallest left and top (10, 18) and the
  // largest right and bottom (120, 32), while the page stays 2, from the first run.
  auto both = ManualOverride::from_block_offset(doc, "pdf/page_2/textlayer_block_0", 0, 11, "Person");
  EXPECT_EQ(*both.anchors().pdf, (PdfAnchor{2, BBox{10, 18, 120, 32}, "pdf/page_2/textlayer_block_0", 0, 11}));
  auto second = ManualOverride::from_block_offset(doc, "pdf/page_2/textlayer_block_0", 6, 11, "Person");
  // The page comes from the selected run, even though the block id says page_2.
  EXPECT_EQ(second.anchors().pdf->page, 3);
  EXPECT_EQ(second.anchors().pdf->bbox, (BBox{70, 18, 120, 32}));
  // No run with a rectangle under the selection: the first run's rectangle and page.
  auto tail = ManualOverride::from_block_offset(doc, "pdf/page_2/textlayer_block_0", 12, 15, "Person");
  EXPECT_EQ(tail.anchors().pdf->bbox, (BBox{10, 20, 60, 30}));
  EXPECT_EQ(tail.anchors().pdf->page, 2);
  // A block without runs: an empty rectangle on page 0.
  auto none = ManualOverride::from_block_offset(doc, "pdf/page_0/textlayer_block_1", 0, 3, "Person");
  EXPECT_EQ(none.anchors().pdf->bbox, (BBox{0, 0, 0, 0}));
  EXPECT_EQ(none.anchors().pdf->page, 0);
}

TEST(FromBlockOffset, PdfRectangleIsClippedToTheSelectedCharactersWhenTheRunHasWidths) {
  // "Hello John" over x 0..100, every character 10 wide: "John" is x 60..100 (less the inset).
  quorvel::Run line{0, 0, 10, BBox{0, 0, 100, 12}, 0, std::nullopt, std::nullopt, std::nullopt,
           std::vector<double>(10, 1.0)};
  auto doc = doc_of("pdf", {block("pdf/page_0/textlayer_block_0", "Hello John", {line})});
  // "John" is characters 6 to 10. Six equal widths precede it out of ten, so its left edge falls
  // at 60 of 100; the bounds below leave less than one unit for the inset on the left and on the
  // right.
  auto o = ManualOverride::from_block_offset(doc, "pdf/page_0/textlayer_block_0", 6, 10, "Person");
  const BBox r = o.anchors().pdf->bbox;
  EXPECT_GE(r[0], 60.0);
  EXPECT_LT(r[0], 61.0);
  EXPECT_GT(r[2], 99.0);
  EXPECT_LE(r[2], 100.0);
}

TEST(FromBlockOffset, TextFormatsAndSelectionBounds) {
  // These formats share the text anchor, which stores the block id without parsing it, so an id
  // such as "b/0" works for each of them. The end is exclusive and may equal the block's length,
  // here 6.
  for (std::string format : {"txt", "md", "csv", "html", "rtf"}) {
    auto doc = doc_of(format, {block("b/0", "abcdef")});
    auto o = ManualOverride::from_block_offset(doc, "b/0", 0, 6, "EMAIL");
    EXPECT_EQ(*o.anchors().text, (TextAnchor{"b/0", 0, 6})) << format;
    EXPECT_EQ(o.format(), format);
  }
  auto doc = doc_of("txt", {block("line/0", "abcdef")});
  // An empty range, a negative start, an end one past the six characters, and a reversed range.
  // All four are refused with one message that repeats the offsets as given, not clamped to the
  // block.
  for (auto [start, end] : std::vector<std::pair<int, int>>{{5, 5}, {-1, 2}, {0, 7}, {4, 3}})
    EXPECT_EQ(failure([&] { ManualOverride::from_block_offset(doc, "line/0", start, end, "x"); }),
              "invalid selection [" + std::to_string(start) + "," + std::to_string(end) + ") for block 'line/0'");
  EXPECT_EQ(failure([&] { ManualOverride::from_block_offset(doc, "line/9", 0, 1, "x"); }),
            "unknown block_id 'line/9'");
}

TEST(FromPaneOffset, BlocksJoinedByOneNewline) {
  // The pane reads "abc", newline, "de": line/0 covers 0 to 3, the newline is at 3, and line/1
  // begins at 4. Pane offset 4 therefore becomes offset 0 in line/1.
  auto doc = doc_of("txt", {block("line/0", "abc"), block("line/1", "de")});
  auto o = ManualOverride::from_pane_offset(doc, 4, 5, "x");
  EXPECT_EQ(*o.anchors().text, (TextAnchor{"line/1", 0, 1}));
  // A selection running past its block is cut at the block's end.
  EXPECT_EQ(*ManualOverride::from_pane_offset(doc, 1, 6, "x").anchors().text, (TextAnchor{"line/0", 1, 3}));
  // A start on the newline is not inside line/0, so it is measured against line/1: 3 - 4 = -1 and
  // 4 - 4 = 0, and the block's own bounds check refuses it.
  EXPECT_EQ(failure([&] { ManualOverride::from_pane_offset(doc, 3, 4, "x"); }),
            "invalid selection [-1,0) for block 'line/1'");
  // Offset 6 lies just after "de" and no block follows to take it. The total of 7 counts a newline
  // after each block: 3 + 1 + 2 + 1.
  EXPECT_EQ(failure([&] { ManualOverride::from_pane_offset(doc, 6, 7, "x"); }), "offset 6 out of pane range (total len 7)");
}

TEST(ManualOverride, AnchorRulesInOrder) {
  // One of the two anchors is the right one for "txt", which shows that the number of anchors is
  // checked before their match with the format.
  Anchors two;
  two.docx = DocxAnchor{0, 0, 0, 1, std::nullopt};
  two.text = TextAnchor{"line/0", 0, 1};
  EXPECT_EQ(failure([&] { ManualOverride("txt", TokenType::DATA, "x", two); }),
            "exactly one anchor must be populated, got 2");
  EXPECT_EQ(failure([&] { ManualOverride("txt", TokenType::DATA, "x", Anchors{}); }),
            "exactly one anchor must be populated, got 0");
  Anchors docx;
  docx.docx = DocxAnchor{0, 0, 0, 1, std::nullopt};
  EXPECT_EQ(failure([&] { ManualOverride("txt", TokenType::DATA, "x", docx); }),
            "text_anchor must be populated for format='txt'");
  EXPECT_EQ(failure([&] { ManualOverride("pdf", TokenType::DATA, "x", docx); }),
            "pdf_anchor must be populated for format='pdf'");
  Anchors pdf;
  // PDF offsets are optional but come as a pair; here the start is 3 and the end is missing.
  pdf.pdf = PdfAnchor{0, BBox{}, std::nullopt, 3, std::nullopt};
  EXPECT_EQ(failure([&] { ManualOverride("pdf", TokenType::DATA, "x", pdf); }),
            "char_offset_start and char_offset_end must be provided together");
  // Completes the pair with an equal end, so the range 3 to 3 is empty and fails the next rule.
  pdf.pdf->char_offset_end = 3;
  EXPECT_EQ(failure([&] { ManualOverride("pdf", TokenType::DATA, "x", pdf); }),
            "char_offset_end must be greater than char_offset_start");
  // With both offsets removed the anchor is valid, since a PDF mask can rest on its rectangle
  // alone. The two checks after this reuse it so that just the text or the format is at fault.
  pdf.pdf->char_offset_start.reset();
  pdf.pdf->char_offset_end.reset();
  EXPECT_NO_THROW(ManualOverride("pdf", TokenType::DATA, "x", pdf));
  EXPECT_EQ(failure([&] { ManualOverride("pdf", TokenType::DATA, "", pdf); }), "selected_text must not be empty");
  EXPECT_EQ(failure([&] { ManualOverride("odt", TokenType::DATA, "x", pdf); }), "unsupported format 'odt'");
}

TEST(CoerceTokenType, MembersValuesAndAliases) {
  struct Case {
    const char* text;
    TokenType type;
  };
  // Matching ignores case and outer spaces, and several document and amount words lead to NUMBER.
  // It compares whole labels: "crypto" is known but "crypto wallet" is not. Unknown or empty text
  // becomes DATA instead of raising an error, so a free-form category is still usable.
  for (const Case& c : std::vector<Case>{{"Person", TokenType::PERSON},      {"person", TokenType::PERSON},
                                         {" PERSON ", TokenType::PERSON},    {"company", TokenType::COMPANY},
                                         {"Email", TokenType::EMAIL},        {"crypto", TokenType::CRYPTO},
                                         {"Doc Number", TokenType::NUMBER},  {"doc_number", TokenType::NUMBER},
                                         {"amount", TokenType::NUMBER},      {"INN", TokenType::NUMBER},
                                         {"snils", TokenType::NUMBER},       {"Passport", TokenType::NUMBER},
                                         {"Custom", TokenType::DATA},        {"crypto wallet", TokenType::DATA},
                                         {"e-mail", TokenType::DATA},        {"", TokenType::DATA},
                                         {"Address", TokenType::ADDRESS},    {"phone", TokenType::PHONE},
                                         {"Date", TokenType::DATE},          {"салют", TokenType::DATA}})
    EXPECT_EQ(coerce_token_type(c.text), c.type) << c.text;
}

TEST(OverrideJson, RoundTripsAndRefusesMalformedRecords) {
  auto doc = doc_of("pdf", {block("pdf/page_0/textlayer_block_0", "Hello", {quorvel::Run{0, 0, 5, BBox{1, 2, 3, 4}, 0}})});
  auto o = ManualOverride::from_block_offset(doc, "pdf/page_0/textlayer_block_0", 1, 4, "Person");
  // Anchors that are not set are written as null, and the reader must accept those nulls for the
  // round trip to hold.
  nlohmann::json j = o;
  EXPECT_EQ(j["token_type"], "Person");
  EXPECT_TRUE(j["docx_anchor"].is_null());
  EXPECT_EQ(override_from_json(j), o);

  // Here the unused anchors are left out altogether, which the reader treats the same as null.
  auto parsed = override_from_json(nlohmann::json::parse(
      R"({"format":"txt","token_type":"EMAIL","selected_text":"a@b.c","text_anchor":{"block_id":"line/0","char_offset_start":0,"char_offset_end":5}})"));
  EXPECT_EQ(*parsed.anchors().text, (TextAnchor{"line/0", 0, 5}));
  // In order: a token type in the wrong case, which coerce_token_type would accept but the reader
  // does not; an offset given as a string; an unknown key; a rectangle of three numbers; no
  // anchor; and an array in place of an object. Each must surface as std::invalid_argument, not as
  // the JSON library's own exception type.
  for (const char* bad : {
           R"({"format":"txt","token_type":"person","selected_text":"x","text_anchor":{"block_id":"l","char_offset_start":0,"char_offset_end":1}})",
           R"({"format":"txt","token_type":"Person","selected_text":"x","text_anchor":{"block_id":"l","char_offset_start":"0","char_offset_end":1}})",
           R"({"format":"txt","token_type":"Person","selected_text":"x","extra":1,"text_anchor":{"block_id":"l","char_offset_start":0,"char_offset_end":1}})",
           R"({"format":"pdf","token_type":"Person","selected_text":"x","pdf_anchor":{"page":0,"bbox":[1,2,3]}})",
           R"({"format":"txt","token_type":"Person","selected_text":"x"})",
           R"([1,2])"})
    EXPECT_THROW(override_from_json(nlohmann::json::parse(bad)), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace quorvel::manual_mask
