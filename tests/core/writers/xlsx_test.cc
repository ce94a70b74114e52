#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/ooxml/package.h"
#include "core/parsers/xlsx_parser.h"
#include "core/text/utf8.h"
#include "core/writers/xlsx_writer.h"
#include "tests/support/ooxml_fixtures.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using namespace testing;

const char* kStyles =
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy hh:mm\"/></numFmts>"
    "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"21\"/><xf numFmtId=\"164\"/>"
    "</cellXfs>";

std::string workbook() {
  const std::string sheet1 =
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>79161234567</v></c>"
      "<c r=\"C1\" s=\"1\"><v>45356</v></c><c r=\"D1\" s=\"2\"><v>0.5</v></c><c r=\"E1\" s=\"3\"><v>45356.75</v></c>"
      "</row><row r=\"2\"><c r=\"A2\" t=\"b\"><v>1</v></c><c r=\"B2\"><f>B1*2</f><v>158322469134</v></c>"
      "<c r=\"C2\" t=\"inlineStr\"><is><t>inline Ivan</t></is></c><c r=\"D2\" t=\"s\"><v>1</v></c>"
      "<c r=\"E2\" t=\"e\"><v>#N/A</v></c><c r=\"F2\"><v>0.1</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>2</v></c><c r=\"B3\" t=\"s\"><v>3</v></c><c r=\"C3\" s=\"1\"/></row>"
      "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A3:B4\"/></mergeCells>"
      "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rIdL\"/></hyperlinks><legacyDrawing r:id=\"rIdV\"/>";
  const std::string sheet1_rels = rels_xml(rel("rIdL", "hyperlink", "mailto:ivan@x.ru", true) +
                                           rel("rIdC", "comments", "../comments1.xml") +
                                           rel("rIdV", "vmlDrawing", "../drawings/vmlDrawing1.vml"));
  return xlsx_zip({{"Clients", sheet1}, {"Q1 2024", "<sheetData><row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c>"
                                                     "</row></sheetData>"},
                   {"Empty", "<sheetData/>"}},
                  {"<t>Ivan Petrov</t>", "<r><t>Olga </t></r><r><t>Smirnova</t></r><rPh><t>phonetic</t></rPh>",
                   "<t>merged top</t>", "<t>hidden under merge</t>"},
                  kStyles,
                  {{"xl/worksheets/_rels/sheet1.xml.rels", sheet1_rels},
                   {"xl/comments1.xml", "<comments><commentList><comment ref=\"A1\"><text><t>Call Ivan Petrov"
                                        "</t></text></comment></commentList></comments>"},
                   {"xl/drawings/vmlDrawing1.vml", "<xml>comment box</xml>"},
                   {"xl/calcChain.xml", "<calcChain><c r=\"B2\" i=\"1\"/></calcChain>"}},
                  rel("rIdCC", "calcChain", "calcChain.xml"));
}

TEST(XlsxParser, CellTextRulesIdsAndTableRefs) {
  TempDir dir;
  ParsedDocument doc = XlsxParser().parse(dir.write("w.xlsx", workbook()));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& b : doc.text_blocks) got.emplace_back(b.block_id, b.text);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"xlsx/Clients/1/1", "Ivan Petrov"},
                     {"xlsx/Clients/1/2", "79161234567"},
                     {"xlsx/Clients/1/3", "2024-03-05"},
                     {"xlsx/Clients/1/4", "12:00:00"},
                     {"xlsx/Clients/1/5", "2024-03-05 18:00:00"},
                     {"xlsx/Clients/2/1", "True"},
                     {"xlsx/Clients/2/3", "inline Ivan"},
                     {"xlsx/Clients/2/4", "Olga Smirnova"},
                     {"xlsx/Clients/2/5", "#N/A"},
                     {"xlsx/Clients/2/6", "0.1"},
                     {"xlsx/Clients/3/1", "merged top"},
                     {"xlsx/Q1 2024/2/2", "Olga Smirnova"},
                 }));
  EXPECT_EQ(*doc.text_blocks[0].table, TableCellRef("xlsx/Clients", 0, 0, 4, 6));
  EXPECT_TRUE(doc.text_blocks[0].runs.empty());
  EXPECT_THROW(XlsxParser().parse(dir.write("bad.xlsx", "PK\x03\x04 nope")), ParseError);
  try {
    XlsxParser().parse(dir.write("nowb.xlsx", make_zip({{"xl/other.xml", "<a/>"}})));
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find(": invalid xlsx (missing xl/workbook.xml)"), std::string::npos) << e.what();
  }
}

EntityTokenMap findings(const ParsedDocument& doc, const std::vector<std::tuple<std::string, int, int, std::string>>& fs) {
  EntityTokenMap map;
  for (const auto& [id, s, e, token] : fs) {
    auto i = doc.block_index(id);
    std::string surface = i ? utf8::substr_cp(doc.text_blocks[*i].text, s, e) : "x";
    map.set(Entity(TokenType::PERSON, surface, TextSpan(id, s, e), "test"), token);
  }
  return map;
}

TEST(XlsxWriter, TokensCommentsHyperlinksFormulasAndSharedStrings) {
  TempDir dir;
  auto in = dir.write("w.xlsx", workbook());
  ParsedDocument doc = XlsxParser().parse(in);
  XlsxWriter().write(in, doc,
                     findings(doc, {{"xlsx/Clients/1/1", 0, 11, "[Person_1]"},
                                    {"xlsx/Clients/2/4", 0, 4, "[Person_2]"},
                                    {"xlsx/Clients/2/4", 5, 13, "[Person_3]"},
                                    {"xlsx/Clients/1/2", 0, 11, "[PHONE_1]"}}),
                     dir / "out.xlsx");
  ParsedDocument out = XlsxParser().parse(dir / "out.xlsx");
  auto text = [&](const std::string& id) { return out.text_blocks[*out.block_index(id)].text; };
  EXPECT_EQ(text("xlsx/Clients/1/1"), "[Person_1]");
  EXPECT_EQ(text("xlsx/Clients/2/4"), "[Person_2] [Person_3]");
  EXPECT_EQ(text("xlsx/Clients/1/2"), "[PHONE_1]");
  EXPECT_EQ(text("xlsx/Clients/1/3"), "2024-03-05");        // untouched cells keep their value and type
  EXPECT_EQ(text("xlsx/Q1 2024/2/2"), "Olga Smirnova");     // the shared string another cell still uses
  EXPECT_FALSE(out.block_index("xlsx/Clients/2/2"));        // formula cleared, not turned into a value

  ooxml::Package p = ooxml::Package::open_file(dir / "out.xlsx");
  for (const char* gone : {"xl/comments1.xml", "xl/drawings/vmlDrawing1.vml", "xl/calcChain.xml"})
    EXPECT_FALSE(p.has(gone)) << gone;
  const std::string& sheet = p.read("xl/worksheets/sheet1.xml");
  for (const char* gone : {"<f>", "hyperlink", "legacyDrawing", "158322469134"})
    EXPECT_EQ(sheet.find(gone), std::string::npos) << gone;
  EXPECT_NE(sheet.find("<c r=\"B2\"/>"), std::string::npos);
  EXPECT_NE(sheet.find("<c r=\"B1\" t=\"inlineStr\"><is><t>[PHONE_1]</t></is></c>"), std::string::npos) << sheet;
  const std::string& sst = p.read("xl/sharedStrings.xml");
  EXPECT_EQ(sst.find("Ivan"), std::string::npos) << sst;  // replaced text does not linger in shared strings
  EXPECT_EQ(sst.find("hidden under merge"), std::string::npos) << sst;
  EXPECT_NE(sst.find("uniqueCount=\"2\""), std::string::npos) << sst;
  for (const auto& [name, bytes] : p.members()) {
    EXPECT_EQ(bytes.find("ivan@x.ru"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("calcChain"), std::string::npos) << name;
  }
}

TEST(XlsxWriter, BadBlocksFailAndWriteNothing) {
  TempDir dir;
  auto in = dir.write("w.xlsx", workbook());
  ParsedDocument doc = XlsxParser().parse(in);
  ParsedDocument with_cover = doc;
  with_cover.text_blocks.push_back(TextBlock{"xlsx/Clients/4/2", "hidden", {}, std::nullopt});
  struct Case {
    const ParsedDocument* doc;
    std::string id;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {&doc, "xlsx/Nope/1/1", "invalid xlsx block id 'xlsx/Nope/1/1'"},
           {&doc, "xlsx/Clients/x/1", "invalid xlsx block id 'xlsx/Clients/x/1'"},
           {&doc, "xlsx/Clients", "invalid xlsx block id 'xlsx/Clients'"},
           {&with_cover, "xlsx/Clients/4/2", "cannot write to merged xlsx cell for block 'xlsx/Clients/4/2'"},
           {&doc, "xlsx/Clients/9/9", "missing parsed text for xlsx block 'xlsx/Clients/9/9'"},
       }) {
    try {
      XlsxWriter().write(in, *c.doc, findings(*c.doc, {{c.id, 0, 1, "[Person_1]"}}), dir / "out.xlsx");
      ADD_FAILURE() << c.id;
    } catch (const WriteError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.xlsx"));
  }
  // Ids of other formats are ignored.
  XlsxWriter().write(in, doc, findings(doc, {{"body/p_0", 0, 1, "[Person_1]"}}), dir / "out.xlsx");
  EXPECT_TRUE(std::filesystem::exists(dir / "out.xlsx"));
}

}  // namespace
}  // namespace quorvel
