/*
 * Sends small DOCX packages through DocxParser and DocxWriter and inspects the XML that comes out.
 * The parser yields blocks whose ids are paths to paragraphs and whose runs record where each
 * piece of text lies; the writer follows both back into the source package, so the document and
 * the file must agree. Successful writes are checked for tokens in the right run and for originals
 * left in other parts, such as relationships or fallback drawings. Failed writes must name the
 * block or span and leave no output file.
 */
#include "core/writers/docx_writer.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/ooxml/package.h"
#include "core/parsers/docx_parser.h"
#include "core/text/utf8.h"
#include "tests/support/ooxml_fixtures.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using namespace testing;

struct Finding {
  std::string block_id;
  // Half-open range in code points of the block's text.
  int start, end;
  std::string token;
  // Matters for errors: manual_override gets its own message when the block is unknown.
  std::string detector = "test";
};

// Takes each surface from the parsed text at the finding's offsets, so a test states only
// positions. For a block the document lacks, the surface stays "x"; that lets the failure tests
// build findings for ids such as body/p_99 and leave the refusal to the writer.
EntityTokenMap mapping_of(const ParsedDocument& doc, const std::vector<Finding>& findings) {
  EntityTokenMap map;
  for (const auto& f : findings) {
    std::string surface = "x";
    if (auto i = doc.block_index(f.block_id)) surface = utf8::substr_cp(doc.text_blocks[*i].text, f.start, f.end);
    map.set(Entity(TokenType::PERSON, surface, TextSpan(f.block_id, f.start, f.end), f.detector), f.token);
  }
  return map;
}

// Parses, writes with the findings and returns the output package's document.xml.
struct Written {
  // Parsed from the output, not from the input, so run counts and texts seen here are those after
  // writing.
  ParsedDocument parsed;
  ooxml::Package package;
};

// The findings are resolved against the parse of the input, the same document the writer receives.
// Parsing the result again also shows that the output is still a readable package.
Written write_with(const TempDir& dir, const std::string& docx, const std::vector<Finding>& findings) {
  auto in = dir.write("in.docx", docx);
  ParsedDocument parsed = DocxParser().parse(in);
  DocxWriter().write(in, parsed, mapping_of(parsed, findings), dir / "out.docx");
  return {DocxParser().parse(dir / "out.docx"), ooxml::Package::open_file(dir / "out.docx")};
}

TEST(DocxWriter, TokenTakesTheFormattingOfTheRunWhereTheFindingStarts) {
  TempDir dir;
  const std::string body = "<w:p>" + run("Pe", "<w:b/>") + run("ter Sm") + run("ith, hello") + "</w:p>" +
                           "<w:p>" + run("Ann and Bob") + run(" meet") + run(" Carl") + "</w:p>";
  // In the first paragraph the runs cover 0 to 2, 2 to 8 and 8 to 18. The span 0 to 11 starts in
  // the bold run, which receives the whole token; the second run is emptied but stays as <w:r/>,
  // and the third keeps what follows offset 11. In the second paragraph the runs start at 0, 11
  // and 16, so Carl at 17 lies inside the last one, after its leading space.
  Written w = write_with(dir, docx_zip(body),
                         {{"body/p_0", 0, 11, "[Person_1]"},
                          {"body/p_1", 0, 3, "[Person_2]"},
                          {"body/p_1", 8, 11, "[Person_3]"},
                          {"body/p_1", 17, 21, "[Person_4]"}});
  const std::string& xml = w.package.read("word/document.xml");
  EXPECT_NE(xml.find("<w:r><w:rPr><w:b/></w:rPr><w:t>[Person_1]</w:t></w:r><w:r/><w:r><w:t>, hello</w:t></w:r>"),
            std::string::npos)
      << xml;
  // Two findings in one run; a finding that starts where a run starts leaves the run before untouched.
  EXPECT_NE(xml.find("<w:r><w:t>[Person_2] and [Person_3]</w:t></w:r><w:r><w:t xml:space=\"preserve\"> meet</w:t>"
                     "</w:r><w:r><w:t xml:space=\"preserve\"> [Person_4]</w:t></w:r>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(w.parsed.text_blocks[0].runs.size(), 3u);  // no run created or removed
}

TEST(DocxWriter, NotesHeadersHyperlinksAndFields) {
  TempDir dir;
  // The sectPr inside the third paragraph closes section 0, so the header referenced by the final
  // sectPr belongs to section 1. That is why its block id begins with header_1_first.
  const std::string body =
      para("body") + "<w:p><w:hyperlink r:id=\"l1\">" + run("ivan@x.ru") + "</w:hyperlink>"
      "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"mailto:ivan@x.ru\" </w:instrText></w:r></w:p>" +
      "<w:p><w:pPr><w:sectPr/></w:pPr></w:p>"
      "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"h1\"/></w:sectPr>";
  // The separator note has no text and must come through unchanged. In note 2 the reference mark
  // adds no characters, so the text starts with the space and the name takes 1 to 13. The block id
  // footnotes/p_2|0 carries the note's id, not its position in the part.
  const std::string notes =
      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"2\"><w:p><w:r><w:footnoteRef/></w:r>" + run(" Olga Petrova wrote") + "</w:p></w:footnote>";
  auto docx = docx_zip(body,
                       {{"word/header1.xml", word_part("hdr", para("Header Ivan"))},
                        {"word/footnotes.xml", word_part("footnotes", notes)}},
                       rel("h1", "header", "header1.xml") + rel("l1", "hyperlink", "mailto:ivan@x.ru", true));
  Written w = write_with(dir, docx,
                         {{"body/p_1", 0, 9, "[EMAIL_1]"},
                          {"header_1_first/p_0", 7, 11, "[Person_1]"},
                          {"footnotes/p_2|0", 1, 13, "[Person_2]"}});
  EXPECT_EQ(w.package.read("word/header1.xml").find("Ivan"), std::string::npos);
  const std::string& foot = w.package.read("word/footnotes.xml");
  EXPECT_NE(foot.find("<w:t xml:space=\"preserve\"> [Person_2] wrote</w:t>"), std::string::npos) << foot;
  EXPECT_NE(foot.find("<w:separator/>"), std::string::npos);
  // The finding covers only the link's visible text, yet the address also stands in the field
  // instruction and in the relationship target. All three copies must go, while the mailto: prefix
  // stays in the last two.
  for (const auto& [name, bytes] : w.package.members()) EXPECT_EQ(bytes.find("ivan@x.ru"), std::string::npos) << name;
  EXPECT_NE(w.package.read("word/_rels/document.xml.rels").find("Target=\"mailto:[EMAIL_1]\""), std::string::npos);
  EXPECT_NE(w.package.read("word/document.xml").find("HYPERLINK \"mailto:[EMAIL_1]\""), std::string::npos);
}

// Text boxes the VML way and the DrawingML way (both branches of an AlternateContent), in
// the body, a table, a header and a box inside a box: read as blocks after the paragraph
// that anchors them, cleaned in their runs; a box the block model cannot reach is reported.
std::string vml_box(const std::string& content) {
  // Gives a complete run, so it can be placed directly in a paragraph; content must itself be
  // whole paragraphs.
  return "<w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent>" + content +
         "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
}

std::string drawing_box(const std::string& content) {
  const std::string wps = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
  // The content is written twice, once in Choice and once in Fallback, so a single box yields two
  // sets of blocks. The fallback already sits inside the outer run, so the wrapper of vml_box is
  // cut off: 5 characters for <w:r> at the front and 6 for </w:r> at the end, 11 in total.
  return "<w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
         "<mc:Choice Requires=\"wps\"><w:drawing><wp:anchor "
         "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><wp:docPr id=\"1\" "
         "name=\"Text Box 1\"/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
         "<a:graphicData uri=\"" + wps + "\"><wps:wsp xmlns:wps=\"" + wps + "\"><wps:txbx><w:txbxContent>" + content +
         "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>"
         "<mc:Fallback>" + vml_box(content).substr(5, vml_box(content).size() - 11) + "</mc:Fallback>"
         "</mc:AlternateContent></w:r>";
}

TEST(DocxWriter, TextBoxesAreBlocksAndCleanedInTheirRuns) {
  TempDir dir;
  // The bold run holds 14 characters, the last two being the comma and space. The address proper
  // is therefore 0 to 12 and the e-mail 14 to 23.
  const std::string address = para("Ivan Petrov") + "<w:p>" + run("12 Lenina St, ", "<w:b/>") + run("ivan@x.ru") + "</w:p>";
  const std::string body =
      "<w:p>" + run("To:") + vml_box(address) + "</w:p>" + "<w:p>" + drawing_box(para("Olga Smirnova")) + "</w:p>" +
      "<w:tbl><w:tr><w:tc><w:p>" + vml_box(para("Anna Lee") + "<w:p>" + vml_box(para("Inner Ivan Petrov")) +
      "</w:p>") + "</w:p></w:tc></w:tr></w:tbl>" +
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"h1\"/></w:sectPr>";
  auto docx = docx_zip(body, {{"word/header1.xml", word_part("hdr", "<w:p>" + drawing_box(para("Ivan Petrov")) + "</w:p>")}},
                       rel("h1", "header", "header1.xml"));
  auto in = dir.write("in.docx", docx);
  ParsedDocument parsed = DocxParser().parse(in);
  // Collected in order because the sequence is checked as well as the ids: a paragraph, then its
  // boxes, then the next paragraph, with headers after the body. Paragraphs that merely hold a box
  // still appear, with empty text, and their ids are the prefix for the ids inside the box.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& b : parsed.text_blocks) got.emplace_back(b.block_id, b.text);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"body/p_0", "To:"},
                     {"body/p_0/txbx_0/p_0", "Ivan Petrov"},
                     {"body/p_0/txbx_0/p_1", "12 Lenina St, ivan@x.ru"},
                     {"body/p_1", ""},
                     {"body/p_1/txbx_0/p_0", "Olga Smirnova"},  // the DrawingML branch
                     {"body/p_1/txbx_1/p_0", "Olga Smirnova"},  // its VML fallback
                     {"body/table_0/r_0/c_0/p_0", ""},
                     {"body/table_0/r_0/c_0/p_0/txbx_0/p_0", "Anna Lee"},
                     {"body/table_0/r_0/c_0/p_0/txbx_0/p_1", ""},
                     {"body/table_0/r_0/c_0/p_0/txbx_0/p_1/txbx_0/p_0", "Inner Ivan Petrov"},
                     {"header_0_default/p_0", ""},
                     {"header_0_default/p_0/txbx_0/p_0", "Ivan Petrov"},
                     {"header_0_default/p_0/txbx_1/p_0", "Ivan Petrov"}}));
  // All boxes above are reachable through paragraphs, nested one included, so nothing is reported
  // as unsupported.
  EXPECT_TRUE(parsed.warnings.empty());

  // Both branches of a DrawingML box need a finding of their own, txbx_0 and txbx_1. With only the
  // first, the name would remain in the fallback and the search through the package members would
  // find it.
  DocxWriter().write(in, parsed,
                     mapping_of(parsed, {{"body/p_0/txbx_0/p_0", 0, 11, "[Person_1]"},
                                         {"body/p_0/txbx_0/p_1", 0, 12, "[ADDRESS_1]"},
                                         {"body/p_0/txbx_0/p_1", 14, 23, "[EMAIL_1]"},
                                         {"body/p_1/txbx_0/p_0", 0, 13, "[Person_2]"},
                                         {"body/p_1/txbx_1/p_0", 0, 13, "[Person_2]"},
                                         {"body/table_0/r_0/c_0/p_0/txbx_0/p_0", 0, 8, "[Person_3]"},
                                         {"body/table_0/r_0/c_0/p_0/txbx_0/p_1/txbx_0/p_0", 6, 17, "[Person_1]"},
                                         {"header_0_default/p_0/txbx_0/p_0", 0, 11, "[Person_1]"},
                                         {"header_0_default/p_0/txbx_1/p_0", 0, 11, "[Person_1]"}}),
                     dir / "out.docx");
  ooxml::Package out = ooxml::Package::open_file(dir / "out.docx");
  for (const auto& [name, bytes] : out.members())
    for (const char* surface : {"Ivan", "Petrov", "Olga", "Smirnova", "Anna Lee", "Lenina", "ivan@x.ru"})
      EXPECT_EQ(bytes.find(surface), std::string::npos) << surface << " in " << name;
  const std::string& xml = out.read("word/document.xml");
  // The token keeps the run it started in: the bold address run.
  EXPECT_NE(xml.find("<w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">[ADDRESS_1], </w:t>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:t>Inner [Person_1]</w:t>"), std::string::npos) << xml;
  // Reads the fallback branch through the parser, showing that its block id still resolves after
  // the write.
  ParsedDocument again = DocxParser().parse(dir / "out.docx");
  EXPECT_EQ(again.text_blocks[*again.block_index("body/p_1/txbx_1/p_0")].text, "[Person_2]");

  // A box outside any paragraph the block model reads stays as it is, and is reported.
  auto stray = dir.write("stray.docx", docx_zip(para("x") + "<w:customXmlDelRangeStart/><w:bogus><w:txbxContent>" +
                                                para("Ivan Petrov") + "</w:txbxContent></w:bogus>"));
  ParsedDocument with_stray = DocxParser().parse(stray);
  // An ASSERT, because the next lines index the first warning and must not run on an empty list.
  // The warning comes from parsing alone; this document is not written.
  ASSERT_EQ(with_stray.warnings.size(), 1u);
  EXPECT_EQ(with_stray.warnings[0].code, "DOCX_TEXTBOX_UNSUPPORTED");
  EXPECT_EQ(with_stray.warnings[0].message, "textbox content is not anonymized");
}

TEST(DocxWriter, FailuresNameTheBlockAndWriteNothing) {
  TempDir dir;
  auto in = dir.write("in.docx", docx_zip(para("Peter Smith") + "<w:p>" + run("a") + run("b") + "</w:p>"));
  ParsedDocument parsed = DocxParser().parse(in);
  // The file's second paragraph has two runs, a and b. The copy claims a further run with id 5
  // over 2 to 3 and gains a matching character, so the span 1 to 3 is valid in the parsed text but
  // leads to a run the file lacks.
  ParsedDocument shrunk = parsed;
  shrunk.text_blocks[1].runs.push_back(quorvel::Run{5, 2, 3});  // bookkeeping from a different paragraph
  shrunk.text_blocks[1].text += "c";
  // Here the blocks exist in the document but not in the file, so the lookup of the text succeeds
  // and the search for the paragraph fails.
  ParsedDocument ghost = parsed;
  ghost.text_blocks.push_back(TextBlock{"body/p_7", "ghost", {quorvel::Run{0, 0, 5}}, std::nullopt});
  // Three ways for a path to lead nowhere: a text box the paragraph does not have, a box index
  // that is not a number, and a paragraph directly under a paragraph.
  for (const char* id : {"body/p_0/txbx_0/p_0", "body/p_0/txbx_x/p_0", "body/p_0/p_0"})
    ghost.text_blocks.push_back(TextBlock{id, "ghost", {quorvel::Run{0, 0, 5}}, std::nullopt});
  struct Case {
    // Points at the documents above, which have to outlive the list of cases.
    const ParsedDocument* doc;
    Finding finding;
    std::string message;
  };
  // The first two cases differ only in the detector, which selects the message. In the [6:15] case
  // the paragraph Peter Smith ends at 11.
  std::vector<Case> cases = {
      {&parsed, {"body/p_99", 0, 1, "[Person_1]", "manual_override"}, "manual_override anchor body/p_99 not found"},
      {&parsed, {"body/p_99", 0, 1, "[Person_1]"}, "could not resolve text block 'body/p_99'"},
      {&ghost, {"body/p_7", 0, 5, "[Person_1]"}, "could not resolve DOCX paragraph for block 'body/p_7'"},
      {&ghost, {"body/p_0/txbx_0/p_0", 0, 5, "[Person_1]"},
       "could not resolve DOCX paragraph for block 'body/p_0/txbx_0/p_0'"},  // the paragraph has no text box
      {&ghost, {"body/p_0/txbx_x/p_0", 0, 5, "[Person_1]"},
       "could not resolve DOCX paragraph for block 'body/p_0/txbx_x/p_0'"},
      {&ghost, {"body/p_0/p_0", 0, 5, "[Person_1]"}, "could not resolve DOCX paragraph for block 'body/p_0/p_0'"},
      {&parsed, {"body/p_0", 6, 15, "[Person_1]"},
       "could not map span [6:15] to runs in this block — the span may extend beyond the paragraph"},
      {&shrunk, {"body/p_1", 1, 3, "[Person_1]"}, "body/p_1: run_id 5 is outside available runs (2)"},
  };
  for (const auto& c : cases) {
    try {
      DocxWriter().write(in, *c.doc, mapping_of(*c.doc, {c.finding}), dir / "out.docx");
      ADD_FAILURE() << c.message;
    } catch (const WriteError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // Checked after each case on the same path, so a refused write may not leave even a partial
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.docx"));
  }
}

}  // namespace
}  // namespace quorvel
