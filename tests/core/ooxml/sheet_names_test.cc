/*
 * Checks how sheet names are made legal and how a rename spreads through formulas and a workbook
 * package. A wanted name is first turned into one a sheet may carry, given the names already
 * taken. The resulting old-to-new pairs then drive a formula scanner that swaps references while
 * leaving quoted text and other books alone. The package test joins the two steps: it passes
 * wanted names in, gets back the names really given, and looks for those in the parts. Defined
 * names have a scanner of their own, tested with the same table style.
 */
#include "core/ooxml/sheet_names.h"

#include <gtest/gtest.h>

#include "core/ooxml/xml.h"
#include "core/text/utf8.h"
#include "tests/support/ooxml_fixtures.h"

namespace quorvel::ooxml::sheet {
namespace {

// Square brackets become parentheses, so a token stays recognisable, while the other characters a
// sheet name cannot hold become underscores. A name with nothing left after trimming falls back to
// "Sheet".
TEST(SheetNames, LegalNames) {
  struct Case {
    const char* wanted;
    std::vector<std::string> taken;
    const char* name;
  };
  // The limit counts characters, not bytes. "Correspondence with " is 20 and "(Person_12)" is 11,
  // so together they fill 31 exactly. After "Correspondence and letters of " (30) a token of 10
  // cannot fit, so it is dropped whole along with the space before it. A suffix takes its 4
  // characters out of the same 31: only 27 remain for "Correspondence with (Person_12)", the token
  // goes, and the result is "Correspondence with (2)". "History" gets a suffix with nothing taken
  // because Excel reserves that name.
  const Case cases[] = {
      {"[Person_1]", {}, "(Person_1)"},
      {"Claims of [Person_1]", {}, "Claims of (Person_1)"},
      {"a:b*c?d/e\\f", {}, "a_b_c_d_e_f"},
      {"'[Person_1]'", {}, "(Person_1)"},  // no apostrophe at either end
      // 31 characters at most, never half a token.
      {"Correspondence with [Person_12] and [Company_3]", {}, "Correspondence with (Person_12)"},
      {"Correspondence and letters of [Person_1]", {}, "Correspondence and letters of"},
      {"Жалоба [Person_1] от января две тысячи", {}, "Жалоба (Person_1) от января две"},
      // Unique ignoring case; the suffix still fits in 31.
      {"[Person_1]", {"(person_1)"}, "(Person_1) (2)"},
      {"[Person_1]", {"(person_1)", "(person_1) (2)"}, "(Person_1) (3)"},
      {"Correspondence with [Person_12]", {"correspondence with (person_12)"}, "Correspondence with (2)"},
      {"History", {}, "History (2)"},
      {"   ", {}, "Sheet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    const std::string name = legal_sheet_name(c.wanted, c.taken);
    EXPECT_EQ(name, c.name);
    // Checked apart from the expected text, so a new row with an overlong expected name fails too.
    EXPECT_LE(utf8::length(name), 31u);
  }
}

TEST(SheetNames, FormulasFollowTheRename) {
  SheetRenames renames;
  renames.add("Ivan Petrov", "(Person_1)");
  renames.add("Anna", "(Person_2)");
  // The apostrophe is there to test escaping: inside a quoted sheet name it has to be written
  // twice, or the name would end at "D".
  renames.add("Data", "D'x");
  struct Case {
    const char* formula;
    const char* out;
  };
  // Matching works on whole sheet names: "AnnaB" and "Anna.B" are different names, not "Anna" with
  // something after it. In a range of sheets each end is looked up separately, so one end may
  // change while the other stays, and a single pair of quotes encloses both ends.
  const Case cases[] = {
      {"'Ivan Petrov'!$A$1:$B$9", "'(Person_1)'!$A$1:$B$9"},
      {"'ivan petrov'!A1", "'(Person_1)'!A1"},  // sheet names compare ignoring case
      {"SUM(Anna!B2:B5)+Anna!C1", "SUM('(Person_2)'!B2:B5)+'(Person_2)'!C1"},
      {"Anna:Data!A1", "'(Person_2):D''x'!A1"},  // a range of sheets; an apostrophe doubled
      {"'Anna:Other'!A1", "'(Person_2):Other'!A1"},
      {"Other!A1&\"Anna!A1\"", "Other!A1&\"Anna!A1\""},  // text in quotes is text
      {"\"say \"\"Anna!\"\"\"&Anna!A1", "\"say \"\"Anna!\"\"\"&'(Person_2)'!A1"},
      {"[1]Anna!A1+'[2]Anna'!A1+'C:\\x\\[b.xlsx]Anna'!A1", "[1]Anna!A1+'[2]Anna'!A1+'C:\\x\\[b.xlsx]Anna'!A1"},
      {"Table1[[#This Row],[Anna]]+Anna", "Table1[[#This Row],[Anna]]+Anna"},  // no "!": not a sheet
      {"AnnaB!A1+Anna.B!A1", "AnnaB!A1+Anna.B!A1"},
      {"'unclosed", "'unclosed"},
      {"[[[Anna!A1", "[[[Anna!A1"},  // an unclosed bracket runs to the end
      {"\"unclosed Anna!A1", "\"unclosed Anna!A1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(rename_in_formula(c.formula, renames), c.out);
  }
}

// Long hostile formulas are read once through: nested brackets, endless quotes, names.
TEST(SheetNames, DefinedNamesFollowTheRename) {
  // The key is spelled as in the workbook, yet the lookup has to ignore case, as the second row
  // shows.
  const std::map<std::string, std::string> renames = {{"Holloway_fees", "Name_1"}};
  struct Case {
    const char* formula;
    const char* out;
  };
  // What stands next to a name decides its role. A following "!" makes it a sheet and a following
  // "(" makes it a function, and both stay. A sheet prefix before it still leaves it a defined
  // name of this book, but a "[1]!" prefix places it in another one.
  const Case cases[] = {
      {"SUM(Holloway_fees)*2", "SUM(Name_1)*2"},
      {"holloway_FEES", "Name_1"},                            // names compare ignoring case
      {"Summary!Holloway_fees", "Summary!Name_1"},            // a sheet's own name
      {"Holloway_fees!A1+'Holloway_fees'!A1", "Holloway_fees!A1+'Holloway_fees'!A1"},  // sheets
      {"Holloway_fees(1)", "Holloway_fees(1)"},               // a function of that name
      {"\"Holloway_fees\"&Holloway_fees2", "\"Holloway_fees\"&Holloway_fees2"},  // text; a longer name
      {"[1]!Holloway_fees+Table1[Holloway_fees]", "[1]!Holloway_fees+Table1[Holloway_fees]"},  // other books
      {"\"unclosed Holloway_fees", "\"unclosed Holloway_fees"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    EXPECT_EQ(rename_names_in_formula(c.formula, renames), c.out);
  }
  // Underscores and dots both turn into spaces, giving the name as readable words.
  EXPECT_EQ(defined_name_reading("Holloway_fees.2024"), "Holloway fees 2024");
}

TEST(SheetNames, HostileFormulasStayLinear) {
  SheetRenames renames;
  renames.add("A", "B");
  // Starting a new scan at each of the 200000 opening brackets would take tens of billions of
  // steps, so a scanner that backtracks makes this test crawl.
  const std::string brackets = std::string(200000, '[') + std::string(200000, ']') + "A!A1";
  EXPECT_EQ(rename_in_formula(brackets, renames), brackets);  // after "[...]" it is another book's sheet
  std::string many;
  for (int i = 0; i < 50000; ++i) many += "A!A1+";
  std::string expected;
  // The new name is put in quotes even when, like B, it could stand without them.
  for (int i = 0; i < 50000; ++i) expected += "'B'!A1+";
  EXPECT_EQ(rename_in_formula(many, renames), expected);
  // The count is odd on purpose. After the opening apostrophe the other 300000 pair up as doubled
  // ones, so the quoted name never closes and the text must come back unchanged.
  const std::string quotes(300001, '\'');
  EXPECT_EQ(rename_in_formula(quotes, renames), quotes);
}

// Every part that names a sheet follows the rename; other sheets, other books' references
// and untouched parts stay.
TEST(SheetNames, RenameSheetsAcrossThePackage) {
  const std::string x = testing::kSheetNs;
  Package p;
  // The third sheet already holds the name that "[Person_1]" would turn into, which forces a
  // collision. The two defined names differ only in whose sheet they mean: this book's, or that of
  // book [1].
  p.put("xl/workbook.xml",
        "<workbook " + x + "><sheets><sheet name=\"Ivan Petrov\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"Summary\" sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"(Person_1)\" sheetId=\"3\" r:id=\"rId3\"/>"
        "</sheets><definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">'Ivan Petrov'!$A$1:$C$9"
        "</definedName><definedName name=\"Other\">[1]'Ivan Petrov'!A1</definedName></definedNames></workbook>");
  p.put("xl/worksheets/sheet2.xml",
        "<worksheet " + x + "><sheetData/><dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"A1\">"
        "<formula1>'Ivan Petrov'!$A$1:$A$5</formula1></dataValidation></dataValidations></worksheet>");
  p.put("xl/worksheets/sheet3.xml", "<worksheet " + x + "><sheetData/></worksheet>");
  p.put("xl/charts/chart1.xml",
        "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:f>'Ivan Petrov'!$B$2:$B$5"
        "</c:f></c:chartSpace>");
  p.put("xl/pivotCache/pivotCacheDefinition1.xml",
        "<pivotCacheDefinition " + x + "><cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:C9\" "
        "sheet=\"Ivan Petrov\"/></cacheSource></pivotCacheDefinition>");
  p.put("docProps/app.xml",
        "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
        "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"><TitlesOfParts>"
        "<vt:vector size=\"3\" baseType=\"lpstr\"><vt:lpstr>Ivan Petrov</vt:lpstr><vt:lpstr>Summary</vt:lpstr>"
        "<vt:lpstr>'Ivan Petrov'!Print_Area</vt:lpstr></vt:vector></TitlesOfParts></Properties>");
  // A copy, not a reference, because it has to keep the bytes from before the rename for the last
  // check.
  const std::string sheet3 = p.read("xl/worksheets/sheet3.xml");

  // "Nope" matches no sheet, so it is skipped and does not appear in the returned map. Callers
  // learn the final name from that map, since it can differ from the one they asked for.
  const auto given = rename_sheets(p, {{"Ivan Petrov", "[Person_1]"}, {"Nope", "x"}});
  // "(Person_1)" is taken by the third sheet, so the renamed one gets the next free name.
  EXPECT_EQ(given, (std::map<std::string, std::string>{{"Ivan Petrov", "(Person_1) (2)"}}));
  // The workbook part is left out here because it rightly keeps one old name, which is checked
  // separately below.
  for (const auto& [name, bytes] : p.members())
    if (name != "xl/workbook.xml") EXPECT_EQ(bytes.find("Ivan Petrov"), std::string::npos) << name << bytes;
  const std::string& wb = p.read("xl/workbook.xml");
  // Only the reference into another book (its own sheet of that name) keeps the old name.
  EXPECT_NE(wb.find(">[1]'Ivan Petrov'!A1</definedName>"), std::string::npos) << wb;
  // First and last occurrence coincide, so the old name is present exactly once, in the reference
  // found above.
  EXPECT_EQ(wb.find("Ivan Petrov"), wb.rfind("Ivan Petrov"));
  EXPECT_NE(wb.find("<sheet name=\"(Person_1) (2)\" sheetId=\"1\""), std::string::npos) << wb;
  EXPECT_NE(wb.find("'(Person_1) (2)'!$A$1:$C$9</definedName>"), std::string::npos) << wb;
  EXPECT_NE(p.read("xl/worksheets/sheet2.xml").find("<formula1>'(Person_1) (2)'!$A$1:$A$5</formula1>"),
            std::string::npos);
  EXPECT_NE(p.read("xl/charts/chart1.xml").find("<c:f>'(Person_1) (2)'!$B$2:$B$5</c:f>"), std::string::npos);
  EXPECT_NE(p.read("xl/pivotCache/pivotCacheDefinition1.xml").find("sheet=\"(Person_1) (2)\""), std::string::npos);
  const std::string& app = p.read("docProps/app.xml");
  EXPECT_NE(app.find("<vt:lpstr>(Person_1) (2)</vt:lpstr><vt:lpstr>Summary</vt:lpstr>"
                     "<vt:lpstr>'(Person_1) (2)'!Print_Area</vt:lpstr>"),
            std::string::npos)
      << app;
  EXPECT_EQ(p.read("xl/worksheets/sheet3.xml"), sheet3);  // no reference: not rewritten
}

TEST(SheetNames, MacrosFixTheNames) {
  Package p;
  p.put("xl/workbook.xml", "<workbook/>");
  // The presence of the macro part alone decides, as its content here is just "x". VBA code can
  // address sheets by name, so renaming them could break it.
  EXPECT_FALSE(sheet_names_are_fixed(p));
  p.put("xl/vbaProject.bin", "x");
  EXPECT_TRUE(sheet_names_are_fixed(p));
}

}  // namespace
}  // namespace quorvel::ooxml::sheet
