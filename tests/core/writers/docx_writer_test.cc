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
  int start, end;
  std::string token;
  std::string detector = "test";
};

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
  ParsedDocument parsed;
  ooxml::Package package;
};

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
  const std::string body =
      para("body") + "<w:p><w:hyperlink r:id=\"l1\">" + run("ivan@x.ru") + "</w:hyperlink>"
      "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"mailto:ivan@x.ru\" </w:instrText></w:r></w:p>" +
      "<w:p><w:pPr><w:sectPr/></w:pPr></w:p>"
      "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"h1\"/></w:sectPr>";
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
  for (const auto& [name, bytes] : w.package.members()) EXPECT_EQ(bytes.find("ivan@x.ru"), std::string::npos) << name;
  EXPECT_NE(w.package.read("word/_rels/document.xml.rels").find("Target=\"mailto:[EMAIL_1]\""), std::string::npos);
  EXPECT_NE(w.package.read("word/document.xml").find("HYPERLINK \"mailto:[EMAIL_1]\""), std::string::npos);
}

TEST(DocxWriter, FailuresNameTheBlockAndWriteNothing) {
  TempDir dir;
  auto in = dir.write("in.docx", docx_zip(para("Peter Smith") + "<w:p>" + run("a") + run("b") + "</w:p>"));
  ParsedDocument parsed = DocxParser().parse(in);
  ParsedDocument shrunk = parsed;
  shrunk.text_blocks[1].runs.push_back(quorvel::Run{5, 2, 3});  // bookkeeping from a different paragraph
  shrunk.text_blocks[1].text += "c";
  ParsedDocument ghost = parsed;
  ghost.text_blocks.push_back(TextBlock{"body/p_7", "ghost", {quorvel::Run{0, 0, 5}}, std::nullopt});
  struct Case {
    const ParsedDocument* doc;
    Finding finding;
    std::string message;
  };
  std::vector<Case> cases = {
      {&parsed, {"body/p_99", 0, 1, "[Person_1]", "manual_override"}, "manual_override anchor body/p_99 not found"},
      {&parsed, {"body/p_99", 0, 1, "[Person_1]"}, "could not resolve text block 'body/p_99'"},
      {&ghost, {"body/p_7", 0, 5, "[Person_1]"}, "could not resolve DOCX paragraph for block 'body/p_7'"},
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
    EXPECT_FALSE(std::filesystem::exists(dir / "out.docx"));
  }
}

}  // namespace
}  // namespace quorvel
