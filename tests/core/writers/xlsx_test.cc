/*
 * Builds small workbooks in memory, parses them into blocks, replaces chosen spans through the
 * writer, then inspects the result both by parsing it again and by searching the raw package
 * members. The second look matters because a name can survive in places that yield no block, such
 * as comments, relationships or unused shared strings. Two fixtures feed the tests: one covers
 * cell types and side parts, the other a sheet name that also occurs in headers and references.
 * Cell ids are "xlsx/SHEET/ROW/COLUMN", counted from one.
 */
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

// A cell's s attribute is an index into cellXfs, not a format id. Index 1 leads to built-in date
// format 14, index 2 to built-in time format 21, and index 3 to the custom date and time format
// 164 declared here.
const char* kStyles =
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy hh:mm\"/></numFmts>"
    "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"21\"/><xf numFmtId=\"164\"/>"
    "</cellXfs>";

// Cells with t="s" hold an index into the shared strings passed below. Index 1 is used by D2 here
// and by B2 of the second sheet, while index 3 sits in B3, which the merge A3:B4 covers. B2 is a
// formula with a cached result, and C3 has a style but no value.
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
  // The last argument marks the mailto target as external. The comment and its drawing are
  // internal parts, reached only through this relationship file.
  const std::string sheet1_rels = rels_xml(rel("rIdL", "hyperlink", "mailto:ivan@x.ru", true) +
                                           rel("rIdC", "comments", "../comments1.xml") +
                                           rel("rIdV", "vmlDrawing", "../drawings/vmlDrawing1.vml"));
  // "Olga Smirnova" is stored as two rich text runs plus a phonetic reading, so the parser has to
  // join the runs and leave out the reading.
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
  // Blocks come sheet by sheet, the name first and then the cells row by row. Three cells yield
  // nothing: the formula B2, the covered B3 and the empty C3. Serial 45356 reads as 2024-03-05,
  // and the fraction .75 adds 18:00:00.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"xlsx/Clients/name", "Clients"},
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
                     {"xlsx/Q1 2024/name", "Q1 2024"},
                     {"xlsx/Q1 2024/2/2", "Olga Smirnova"},
                     {"xlsx/Empty/name", "Empty"},
                 }));
  EXPECT_FALSE(doc.text_blocks[0].table);  // a sheet name is no table cell
  // The position counts from zero, unlike the block id. The size of 4 by 6 matches column F as the
  // last one used and the merge that reaches row 4, although the last row with cells is row 3.
  EXPECT_EQ(*doc.text_blocks[1].table, TableCellRef("xlsx/Clients", 0, 0, 4, 6));
  EXPECT_TRUE(doc.text_blocks[1].runs.empty());
  // The bytes start with a zip signature but are no archive, so this fails on opening. The case
  // after it is a readable archive that lacks the workbook part.
  EXPECT_THROW(XlsxParser().parse(dir.write("bad.xlsx", "PK\x03\x04 nope")), ParseError);
  try {
    XlsxParser().parse(dir.write("nowb.xlsx", make_zip({{"xl/other.xml", "<a/>"}})));
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find(": invalid xlsx (missing xl/workbook.xml)"), std::string::npos) << e.what();
  }
}

// Takes the surface from the parsed text, with start and end in code points. An unknown block id
// gets the surface "x" instead of failing, which lets tests hand the writer ids that it must
// reject or ignore.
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
  // Two findings share cell D2: 0 to 4 is "Olga" and 5 to 13 is "Smirnova", so the space at 4
  // belongs to neither and has to survive between the tokens.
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
  // The comment repeats the name found in A1 but has no block of its own, so no finding could
  // cover it. The part is therefore dropped whole, along with its drawing and the calculation
  // chain that lists the cleared formula.
  for (const char* gone : {"xl/comments1.xml", "xl/drawings/vmlDrawing1.vml", "xl/calcChain.xml"})
    EXPECT_FALSE(p.has(gone)) << gone;
  const std::string& sheet = p.read("xl/worksheets/sheet1.xml");
  // The cached result 158322469134 is twice the phone number in B1, so leaving it would give the
  // number away even with B1 replaced.
  for (const char* gone : {"<f>", "hyperlink", "legacyDrawing", "158322469134"})
    EXPECT_EQ(sheet.find(gone), std::string::npos) << gone;
  EXPECT_NE(sheet.find("<c r=\"B2\"/>"), std::string::npos);
  // B1 was a plain number. A token is text, so the cell changes its type to an inline string.
  EXPECT_NE(sheet.find("<c r=\"B1\" t=\"inlineStr\"><is><t>[PHONE_1]</t></is></c>"), std::string::npos) << sheet;
  const std::string& sst = p.read("xl/sharedStrings.xml");
  EXPECT_EQ(sst.find("Ivan"), std::string::npos) << sst;  // replaced text does not linger in shared strings
  EXPECT_EQ(sst.find("hidden under merge"), std::string::npos) << sst;
  // Four strings went in. The one for A1 was replaced and the one under the merge is dropped,
  // which leaves "Olga Smirnova", still used by the second sheet, and "merged top".
  EXPECT_NE(sst.find("uniqueCount=\"2\""), std::string::npos) << sst;
  // Searching all members also covers relationships and content types, where a link target or a
  // reference to the removed calculation chain could remain.
  for (const auto& [name, bytes] : p.members()) {
    EXPECT_EQ(bytes.find("ivan@x.ru"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("calcChain"), std::string::npos) << name;
  }
}

// A sheet named after a person with a print header and footer that name them too: the
// header and footer get tokens with their codes kept, the sheet a legal new name, and the
// defined name and validation that point at the sheet follow it.
std::string person_workbook() {
  // In the footer the bold code &B falls inside the name, as "Iv&Ban&B Petrov", so a search of the
  // raw markup would miss "Ivan". The first-page header holds only a date code. The validation on
  // the second sheet refers to the first by its quoted name.
  return xlsx_zip(
      {{"Ivan Petrov",
        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Claims</t></is></c></row></sheetData>"
        "<headerFooter differentFirst=\"1\"><oddHeader>&amp;L&amp;\"Arial,Bold\"Prepared for Ivan Petrov&amp;RPage "
        "&amp;P</oddHeader><oddFooter>&amp;CConfidential - Iv&amp;Ban&amp;B Petrov</oddFooter>"
        "<firstHeader>&amp;D</firstHeader></headerFooter>"},
       {"Summary",
        "<sheetData/><dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"A1\">"
        "<formula1>'Ivan Petrov'!$A$1:$A$5</formula1></dataValidation></dataValidations>"}},
      {}, kStyles, {}, "");
}

TEST(XlsxWriter, SheetNamesAndPrintHeadersAreAnonymised) {
  TempDir dir;
  std::string bytes = person_workbook();
  {
    ooxml::Package p = ooxml::Package::open_bytes(bytes);
    std::string wb = p.read("xl/workbook.xml");
    const std::string names = "<definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">"
                              "'Ivan Petrov'!$A$1:$C$9</definedName></definedNames>";
    // Inserts just before the closing tag, which must be present literally: insert throws when
    // find returns npos.
    wb.insert(wb.find("</workbook>"), names);
    p.put("xl/workbook.xml", wb);
    bytes = p.save();
  }
  auto in = dir.write("w.xlsx", bytes);
  ParsedDocument doc = XlsxParser().parse(in);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& b : doc.text_blocks) got.emplace_back(b.block_id, b.text);
  // Section codes and the page number read as line breaks, while font and bold codes vanish, so
  // the split name in the footer becomes whole. The header made of a date code alone yields no
  // block. Header and footer blocks stand between the sheet name and its cells.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"xlsx/Ivan Petrov/name", "Ivan Petrov"},
                     {"xlsx/Ivan Petrov/headerFooter/oddHeader", "\nPrepared for Ivan Petrov\nPage \n"},
                     {"xlsx/Ivan Petrov/headerFooter/oddFooter", "\nConfidential - Ivan Petrov"},
                     {"xlsx/Ivan Petrov/1/1", "Claims"},
                     {"xlsx/Summary/name", "Summary"}}));
  // The leading line break counts as a code point. In the header it and "Prepared for " take 14,
  // so the name spans 14 to 25; in the footer the name starts at 16.
  XlsxWriter().write(in, doc,
                     findings(doc, {{"xlsx/Ivan Petrov/name", 0, 11, "[Person_1]"},
                                    {"xlsx/Ivan Petrov/headerFooter/oddHeader", 14, 25, "[Person_1]"},
                                    {"xlsx/Ivan Petrov/headerFooter/oddFooter", 16, 27, "[Person_1]"}}),
                     dir / "out.xlsx");
  ooxml::Package p = ooxml::Package::open_file(dir / "out.xlsx");
  for (const auto& [name, member] : p.members()) {
    EXPECT_EQ(member.find("Ivan"), std::string::npos) << name;
    EXPECT_EQ(member.find("Petrov"), std::string::npos) << name;
  }
  // Square brackets are not allowed in sheet names, so the token [Person_1] becomes (Person_1)
  // here and in references, while headers keep the brackets.
  EXPECT_NE(p.read("xl/workbook.xml").find("name=\"(Person_1)\""), std::string::npos);
  EXPECT_NE(p.read("xl/workbook.xml").find(">'(Person_1)'!$A$1:$C$9</definedName>"), std::string::npos);
  const std::string& sheet = p.read("xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<oddHeader>&amp;L&amp;\"Arial,Bold\"Prepared for [Person_1]&amp;RPage &amp;P</oddHeader>"),
            std::string::npos)
      << sheet;
  // The token goes where the finding starts, and both bold codes from inside the name follow it.
  // Keeping the pair leaves bold switched on and off again as before.
  EXPECT_NE(sheet.find("<oddFooter>&amp;CConfidential - [Person_1]&amp;B&amp;B</oddFooter>"), std::string::npos);
  EXPECT_NE(sheet.find("<firstHeader>&amp;D</firstHeader>"), std::string::npos);
  EXPECT_NE(p.read("xl/worksheets/sheet2.xml").find("<formula1>'(Person_1)'!$A$1:$A$5</formula1>"), std::string::npos);
  // The output reads again: the renamed sheet's cells under their new name.
  ParsedDocument again = XlsxParser().parse(dir / "out.xlsx");
  EXPECT_TRUE(again.block_index("xlsx/(Person_1)/1/1"));

  // Macros call sheets by name: names are kept and the warning says so.
  ooxml::Package with_macros = ooxml::Package::open_bytes(person_workbook());
  // This member is the only change to the workbook, so its presence alone makes the difference
  // tested below.
  with_macros.put("xl/vbaProject.bin", "macros");
  ParsedDocument fixed = XlsxParser().parse(dir.write("m.xlsx", with_macros.save()));
  // With no block for the name, no finding can arise that would rename the sheet. Headers still
  // give blocks, since their text can change without breaking a macro's lookup by sheet name.
  EXPECT_FALSE(fixed.block_index("xlsx/Ivan Petrov/name"));
  EXPECT_TRUE(fixed.block_index("xlsx/Ivan Petrov/headerFooter/oddHeader"));
  ASSERT_EQ(fixed.warnings.size(), 1u);
  EXPECT_EQ(fixed.warnings[0].code, "XLSX_SHEET_NAME_KEPT");
  EXPECT_EQ(fixed.warnings[0].tier, "risky");
}

TEST(XlsxWriter, BadBlocksFailAndWriteNothing) {
  TempDir dir;
  auto in = dir.write("w.xlsx", workbook());
  ParsedDocument doc = XlsxParser().parse(in);
  ParsedDocument with_cover = doc;
  // Row 4, column 2 is B4, which the merge A3:B4 covers, so the parser gives it no block. Adding
  // one by hand gets past the "missing parsed text" error and reaches the check for merged cells.
  with_cover.text_blocks.push_back(TextBlock{"xlsx/Clients/4/2", "hidden", {}, std::nullopt});
  struct Case {
    const ParsedDocument* doc;
    std::string id;
    std::string message;
  };
  // An unknown sheet, a row that is no number and an id without a cell part count as invalid ids.
  // A well-formed id on a known sheet that has no parsed block gets the "missing parsed text"
  // message instead.
  for (const Case& c : std::vector<Case>{
           {&doc, "xlsx/Nope/1/1", "invalid xlsx block id 'xlsx/Nope/1/1'"},
           {&doc, "xlsx/Clients/x/1", "invalid xlsx block id 'xlsx/Clients/x/1'"},
           {&doc, "xlsx/Clients", "invalid xlsx block id 'xlsx/Clients'"},
           {&doc, "xlsx/Clients/headerFooter/oddHeader", "missing parsed text for xlsx block 'xlsx/Clients/headerFooter/oddHeader'"},
           {&doc, "xlsx/Nope/name", "invalid xlsx block id 'xlsx/Nope/name'"},
           {&with_cover, "xlsx/Clients/4/2", "cannot write to merged xlsx cell for block 'xlsx/Clients/4/2'"},
           {&doc, "xlsx/Clients/9/9", "missing parsed text for xlsx block 'xlsx/Clients/9/9'"},
       }) {
    try {
      XlsxWriter().write(in, *c.doc, findings(*c.doc, {{c.id, 0, 1, "[Person_1]"}}), dir / "out.xlsx");
      ADD_FAILURE() << c.id;
    } catch (const WriteError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // A rejected block must leave no file at all, since a partly anonymised workbook could be
    // taken for a finished one. The successful write at the end uses the same path, which shows
    // that the path itself was writable.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.xlsx"));
  }
  // Ids of other formats are ignored.
  XlsxWriter().write(in, doc, findings(doc, {{"body/p_0", 0, 1, "[Person_1]"}}), dir / "out.xlsx");
  EXPECT_TRUE(std::filesystem::exists(dir / "out.xlsx"));
}

}  // namespace
}  // namespace quorvel
