/*
 * Builds small docx packages in memory, writes them to a temporary directory and checks the blocks
 * the parser returns. Block ids are the main contract: they encode where a paragraph sits, and the
 * expected lists also fix the order, with the body first, then headers and footers by section,
 * then notes. The later tests cover revision marks, comments and the exceptions thrown for broken
 * or protected files.
 */
#include "core/parsers/docx_parser.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "tests/support/ooxml_fixtures.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using namespace testing;

// Reduces a document to id and text pairs, so one comparison checks the number, order and content
// of the blocks.
std::vector<std::pair<std::string, std::string>> ids_and_texts(const ParsedDocument& doc) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& b : doc.text_blocks) out.emplace_back(b.block_id, b.text);
  return out;
}

// Paragraphs and tables have separate counters within their container, so the paragraph after
// table_0 is p_1. A content control adds no level to the path: its paragraph is numbered as if it
// stood directly in the body. Empty paragraphs get a block too, which keeps the numbering in step
// with the document.
TEST(DocxParser, BlockGrammarForBodyTablesAndWrappers) {
  // The cell number is a grid column, not a position in the row. "wide" spans two columns, so its
  // neighbour is c_2. The first cell of the second row merely continues the vertical merge and
  // yields no block, although it contains a paragraph.
  const std::string table =
      "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"restart\"/></w:tcPr>" + para("wide") +
      "</w:tc><w:tc>" + para("right") + "</w:tc></w:tr>"
      "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:vMerge/></w:tcPr><w:p/></w:tc><w:tc>" + para("below") +
      "<w:tbl><w:tr><w:tc>" + para("deep") + "</w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>";
  const std::string body =
      "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/></w:r><w:hyperlink r:id=\"x\">" + run("link") +
      "</w:hyperlink></w:p>" + table + "<w:sdt><w:sdtContent>" + para("in control") + "</w:sdtContent></w:sdt><w:p/>";
  TempDir dir;
  ParsedDocument doc = DocxParser().parse(dir.write("a.docx", docx_zip(body)));
  EXPECT_EQ(doc.format, "docx");
  EXPECT_EQ(ids_and_texts(doc), (std::vector<std::pair<std::string, std::string>>{
                                    {"body/p_0", "a\tb\nlink"},
                                    {"body/table_0/r_0/c_0/p_0", "wide"},
                                    {"body/table_0/r_0/c_2/p_0", "right"},
                                    {"body/table_0/r_1/c_2/p_0", "below"},
                                    {"body/table_0/r_1/c_2/table_0/r_0/c_0/p_0", "deep"},
                                    {"body/p_1", "in control"},
                                    {"body/p_2", ""},
                                }));
  const TextBlock& first = doc.text_blocks[0];
  // Tab and line break count as one character each: a, tab, b and newline take 0 to 3, so the link
  // text runs from 4 up to, but not including, 8. The run inside the hyperlink is numbered in one
  // sequence with the paragraph's direct runs.
  ASSERT_EQ(first.runs.size(), 2u);
  EXPECT_EQ(first.runs[1].run_id, 1);
  EXPECT_EQ(first.runs[1].text_start, 4);
  EXPECT_EQ(first.runs[1].text_end, 8);
  EXPECT_FALSE(first.table);
  // The values are row, column, row count and column count. The count of 3 comes from the grid, as
  // each row has only two cells. A nested table reports its own size and carries its full path as
  // its id.
  EXPECT_EQ(*doc.text_blocks[2].table, TableCellRef("body/table_0", 0, 2, 2, 3));
  EXPECT_EQ(*doc.text_blocks[4].table, TableCellRef("body/table_0/r_1/c_2/table_0", 0, 0, 1, 1));
}

TEST(DocxParser, SectionsHeadersFootersAndNotes) {
  const std::string hdr = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/header";
  // Section properties inside a paragraph close the section that ends there, and the ones directly
  // in the body belong to the last. This makes three sections, 0 to 2, and those closing
  // paragraphs still appear as the empty blocks p_1 and p_3.
  const std::string body = para("s0") +
                           "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"h1\"/>"
                           "<w:footerReference w:type=\"default\" r:id=\"f1\"/></w:sectPr></w:pPr></w:p>" +
                           para("s1") +
                           "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"first\" r:id=\"h2\"/>"
                           "</w:sectPr></w:pPr></w:p>"
                           "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"h1\"/></w:sectPr>";
  const std::string rels = rel("h1", "header", "header1.xml") + rel("h2", "header", "header2.xml") +
                           rel("f1", "footer", "footer1.xml");
  // The separator note holds no user text and gives no block. In the ids, the number before the
  // bar is the note's w:id and the one after it counts paragraphs within the note, continuing into
  // tables: "two" sits in a cell and still gets 1.
  const std::string notes =
      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"1\">" + para("one") + "<w:tbl><w:tr><w:tc>" + para("two") + "</w:tc></w:tr></w:tbl>" +
      "</w:footnote>";
  TempDir dir;
  auto path = dir.write("s.docx", docx_zip(body,
                                           {{"word/header1.xml", word_part("hdr", para("H default"))},
                                            {"word/header2.xml", word_part("hdr", para("H first"))},
                                            {"word/footer1.xml", word_part("ftr", para("F"))},
                                            {"word/footnotes.xml", word_part("footnotes", notes)},
                                            {"word/endnotes.xml",
                                             word_part("endnotes", "<w:endnote w:id=\"3\">" + para("end") +
                                                                       "</w:endnote>")}},
                                           rels));
  auto blocks = ids_and_texts(DocxParser().parse(path));
  // Section 2 reuses header1: it is named once, by section 0.
  EXPECT_EQ(blocks, (std::vector<std::pair<std::string, std::string>>{
                        {"body/p_0", "s0"},
                        {"body/p_1", ""},
                        {"body/p_2", "s1"},
                        {"body/p_3", ""},
                        {"header_0_default/p_0", "H default"},
                        {"footer_0_default/p_0", "F"},
                        {"header_1_first/p_0", "H first"},
                        {"footnotes/p_1|0", "one"},
                        {"footnotes/p_1|1", "two"},
                        {"endnotes/p_3|0", "end"},
                    }));
}

TEST(DocxParser, TrackedChangesAcceptedAndCommentsGone) {
  // Insertions are kept, deletions and the source of a move are dropped. Being inside a deletion
  // wins over being inserted, so "Nested" disappears as well. What remains is "Dear " + "Ivan" + "
  // here".
  const std::string body =
      "<w:p>" + run("Dear ") + "<w:ins w:id=\"1\" w:author=\"Rev\">" + run("Ivan") + "</w:ins>" +
      "<w:del w:id=\"2\" w:author=\"Rev\"><w:r><w:delText>Petr</w:delText></w:r>"
      "<w:ins w:id=\"3\">" + run("Nested") + "</w:ins></w:del>" +
      "<w:moveFrom w:id=\"4\">" + run("Moved away") + "</w:moveFrom>"
      "<w:commentRangeStart w:id=\"0\"/>" + run(" here") + "<w:commentRangeEnd w:id=\"0\"/>"
      "<w:r><w:commentReference w:id=\"0\"/></w:r></w:p>";
  TempDir dir;
  auto path = dir.write("t.docx", docx_zip(body,
                                           {{"word/comments.xml",
                                             word_part("comments", "<w:comment w:id=\"0\">" + para("Secret") +
                                                                       "</w:comment>")}},
                                           rel("c", "comments", "comments.xml")));
  ParsedDocument doc = DocxParser().parse(path);
  ASSERT_EQ(doc.text_blocks.size(), 1u);
  EXPECT_EQ(doc.text_blocks[0].text, "Dear Ivan here");
}

TEST(DocxParser, ErrorsNameTheCulprit) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // after "{path}: "
  };
  // The message names the declaration itself as the reason, so the document is refused instead of
  // having the entity expanded.
  const std::string entities = make_zip(
      {{"word/document.xml", "<!DOCTYPE d [<!ENTITY a \"aaaa\">]><w:document " + std::string(kWordNs) +
                                 "><w:body><w:p><w:r><w:t>&a;</w:t></w:r></w:p></w:body></w:document>"}});
  // The first file starts with the zip signature, so it gets past a check of the first bytes and
  // fails only when read as an archive. The others are readable archives with one bad part each.
  std::vector<Case> cases = {
      {"junk.docx", "PK\x03\x04 not really", "invalid docx package ("},
      {"footer.docx", docx_zip(para("x"), {{"word/footer2.xml", "<w:ftr><w:p></w:ftr>"}}),
       "malformed word/footer2.xml (line 1: "},
      {"nobody.docx", make_zip({{"word/document.xml", std::string("<w:document ") + kWordNs + "/>"}}),
       "missing w:body element in word/document.xml"},
      {"entities.docx", entities, "malformed word/document.xml (document type declarations are not allowed)"},
      {"badrels.docx", docx_zip(para("x"), {}, "<broken"), "failed to sanitize docx package (line 1: "},
  };
  for (const auto& c : cases) {
    auto path = dir.write(c.name, c.bytes);
    // A plain throw assertion could not look at the text, which must start with the file path.
    // ADD_FAILURE lets the remaining cases run.
    try {
      DocxParser().parse(path);
      ADD_FAILURE() << c.name << " parsed";
    } catch (const ParseError& e) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // Details the XML or zip library adds after the prefix may vary.
      EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": " + c.message, 0), 0u) << e.what();
    }
  }
  // The archive is otherwise a good docx. The extra EncryptionInfo member is enough to report it
  // as encrypted, with a reason of its own and not as a parse error.
  auto irm = dir.write("irm.docx", docx_zip(para("x"), {{"EncryptionInfo", "x"}}));
  try {
    DocxParser().parse(irm);
    FAIL();
  } catch (const EncryptedFileError& e) {
    EXPECT_EQ(e.reason(), "IRM-protected docx");
  }
}

}  // namespace
}  // namespace quorvel
