/*
 * Checks the text slots of Office parts: places such as shape paragraphs, chart caches, pivot
 * items, picture descriptions and text constants, each read as one string and written back through
 * replace_in_slot. The name of a part decides its kind, and the kind decides which elements and
 * attributes text_slots looks at. Offsets of a replacement refer to the slot's text as read, after
 * escapes are undone and runs are joined. Writing changes the parsed tree, so the result is
 * checked there or in its serialized form.
 */
#include "core/ooxml/part_text.h"

#include <gtest/gtest.h>

#include "core/ooxml/xml.h"

namespace quorvel::ooxml {
namespace {

const std::string kA = "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";
const std::string kC = "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"";
const std::string kX = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// Reads the slots while the parsed document is still alive and returns plain strings, so nothing
// in the result depends on the tree that is freed at the end.
std::vector<std::string> texts(SlotPartKind kind, const std::string& xml) {
  XmlDoc doc = parse_xml(xml);
  std::vector<std::string> out;
  for (const TextSlot& s : text_slots(kind, root(doc.get()))) out.push_back(s.text());
  return out;
}

TEST(PartText, SlotsOfEachKindOfPart) {
  struct Case {
    // The part name does double duty: it labels a failure and selects the slot kind in the loop
    // below.
    const char* name;
    std::string xml;
    std::vector<std::string> slots;
  };
  // The expected lists also fix what is left out, such as cell references, numeric caches and the
  // text of Word runs. An empty description still makes a slot with empty text. For a Word picture
  // the description comes before the title, although the XML has them the other way round.
  const Case cases[] = {
      // A shape's paragraphs: runs and fields joined, a line break read, a paragraph without text skipped.
      {"xl/drawings/drawing1.xml",
       "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" " + kA +
           "><xdr:sp><xdr:txBody><a:p><a:r><a:t>Ms Eleanor </a:t></a:r><a:r><a:t>Whit</a:t></a:r><a:fld><a:t>combe"
           "</a:t></a:fld></a:p><a:p><a:endParaRPr/></a:p><a:p><a:r><a:t>14 Harrow Road</a:t></a:r><a:br/><a:r>"
           "<a:t>London</a:t></a:r></a:p></xdr:txBody></xdr:sp></xdr:wsDr>",
       {"Ms Eleanor Whitcombe", "14 Harrow Road\nLondon"}},
      // Chart title and axis title, a series name literal and the string cache; numbers are no text.
      {"xl/charts/chart1.xml",
       "<c:chartSpace " + kC + " " + kA + "><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Fees of Ivan Petrov"
           "</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart><c:ser><c:tx><c:v>Smith</c:v></c:tx>"
           "<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$3</c:f><c:strCache><c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>Olga"
           "</c:v></c:pt><c:pt idx=\"1\"><c:v>Oleg</c:v></c:pt></c:strCache></c:strRef></c:cat><c:val><c:numRef>"
           "<c:numCache><c:pt idx=\"0\"><c:v>100</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser></c:barChart>"
           "<c:valAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Paid to</a:t></a:r></a:p></c:rich></c:tx></c:title>"
           "</c:valAx></c:plotArea></c:chart></c:chartSpace>",
       {"Fees of Ivan Petrov", "Smith", "Olga", "Oleg", "Paid to"}},
      // Field names, string items (numbers and blanks are not text), grouped items.
      {"xl/pivotCache/pivotCacheDefinition1.xml",
       "<pivotCacheDefinition " + kX + "><cacheFields count=\"2\"><cacheField name=\"Client\"><sharedItems>"
           "<s v=\"Olga Smirnova\"/><m/><s v=\"Ivan Petrov\"/></sharedItems></cacheField><cacheField name=\"Fee\">"
           "<sharedItems><n v=\"5\"/></sharedItems><fieldGroup><groupItems><s v=\"&lt;5\"/></groupItems></fieldGroup>"
           "</cacheField></cacheFields></pivotCacheDefinition>",
       {"Client", "Olga Smirnova", "Ivan Petrov", "Fee", "<5"}},
      {"xl/pivotCache/pivotCacheRecords1.xml",
       "<pivotCacheRecords " + kX + "><r><x v=\"0\"/><s v=\"note on Petrov\"/><n v=\"1\"/></r></pivotCacheRecords>",
       {"note on Petrov"}},
      // Descriptions of a picture and a shape, in document order with the shape's text.
      {"xl/drawings/drawing2.xml",
       "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" " + kA +
           "><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"2\" name=\"Picture 1\" descr=\"Photo of Ivan Petrov\" "
           "title=\"Petrov\"/></xdr:nvPicPr></xdr:pic><xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"3\" name=\"Box\" "
           "descr=\"\"/></xdr:nvSpPr><xdr:txBody><a:p><a:r><a:t>Olga</a:t></a:r></a:p></xdr:txBody></xdr:sp></xdr:wsDr>",
       {"Photo of Ivan Petrov", "Petrov", "", "Olga"}},
      {"word/document.xml",
       "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
       "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
       "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\"><w:body><w:p>"
       "<w:r><w:t>Name only in runs</w:t></w:r><w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Picture 1\" "
       "title=\"Ivan\" descr=\"Ivan at home\"/></wp:inline></w:drawing></w:r><w:r><w:pict><v:shape alt=\"Olga\">"
       "<v:imagedata o:title=\"Oleg\"/></v:shape></w:pict></w:r></w:p></w:body></w:document>",
       {"Ivan at home", "Ivan", "Olga", "Oleg"}},
      {"word/settings.xml",
       "<w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:docVars>"
       "<w:docVar w:name=\"ClientName\" w:val=\"Ivan Petrov\"/></w:docVars></w:settings>",
       {"Ivan Petrov"}},
      // Only a formula that is one text constant is text: references and expressions are not.
      {"xl/workbook.xml",
       "<workbook " + kX + "><definedNames><definedName name=\"Client\">\"Ivan \"\"Vanya\"\" Petrov\"</definedName>"
           "<definedName name=\"Range\">Sheet1!$A$1</definedName><definedName name=\"Expr\">\"a\"&amp;\"b\""
           "</definedName></definedNames></workbook>",
       {"Ivan \"Vanya\" Petrov"}},
      {"xl/pivotTables/pivotTable1.xml",
       "<pivotTableDefinition " + kX + "><pivotFields><pivotField><items><item x=\"0\" n=\"Mr Petrov\"/><item x=\"1\"/>"
           "</items></pivotField></pivotFields></pivotTableDefinition>",
       {"Mr Petrov"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Word and Excel parts have separate name rules, so the folder prefix chooses the function. A
    // wrong kind would show up as wrong slots in the comparison.
    const SlotPartKind kind = std::string_view(c.name).starts_with("word/") ? docx_slot_part_kind(c.name)
                                                                             : xlsx_slot_part_kind(c.name);
    EXPECT_EQ(texts(kind, c.xml), c.slots);
  }
  // Takes the pivot cache from the table by index; the assertion below stops the test if a new
  // case shifts it.
  XmlDoc cache = parse_xml(cases[2].xml);
  ASSERT_EQ(std::string(cases[2].name), "xl/pivotCache/pivotCacheDefinition1.xml");
  auto slots = text_slots(SlotPartKind::kPivotCache, root(cache.get()));
  std::vector<std::pair<int, int>> cells;
  // A cell is a pair of row and field. The field's name is row 0 and its shared items count from
  // 1, so "Client" is {0, 0} and "Olga Smirnova" {1, 0}. The grouped item belongs to no row and
  // shows as {-1, -1}.
  for (const auto& s : slots) cells.push_back(s.cell.value_or(std::pair{-1, -1}));
  // The second item is at row 3: the blank before it keeps its row.
  EXPECT_EQ(cells, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {3, 0}, {0, 1}, {-1, -1}}));
}

TEST(PartText, PartKindsByName) {
  // Diagrams are read with the same kind as drawings.
  EXPECT_EQ(xlsx_slot_part_kind("xl/diagrams/data1.xml"), SlotPartKind::kDrawing);
  EXPECT_EQ(xlsx_slot_part_kind("xl/drawings/vmlDrawing1.vml"), SlotPartKind::kNone);
  // A .rels file inside the charts folder is no chart, so the folder alone must not decide.
  EXPECT_EQ(xlsx_slot_part_kind("xl/charts/_rels/chart1.xml.rels"), SlotPartKind::kNone);
  EXPECT_EQ(xlsx_slot_part_kind("xl/worksheets/sheet1.xml"), SlotPartKind::kNone);
  // Headers, like the main document, give just their descriptions as slots.
  EXPECT_EQ(docx_slot_part_kind("word/header2.xml"), SlotPartKind::kDescriptions);
  EXPECT_EQ(docx_slot_part_kind("word/charts/chart1.xml"), SlotPartKind::kChart);
  // The glossary has its own document.xml; matching by file name alone would wrongly take it for
  // the main one.
  EXPECT_EQ(docx_slot_part_kind("word/glossary/document.xml"), SlotPartKind::kNone);
  EXPECT_EQ(docx_slot_part_kind("word/styles.xml"), SlotPartKind::kNone);
}

TEST(PartText, TokensGoWhereTheirFindingStarts) {
  struct Case {
    const char* what;
    // The joined text has "Ms Eleanor " at 0 to 11, "Whit" at 11 to 15, "combe" at 15 to 20, the
    // line break at 20 and the address run at 21 to 41. The range 3 to 20 thus starts in the first
    // run and ends with the third: the token goes into the first, and the other two stay as empty
    // elements.
    std::vector<sheet::TextReplacement> replacements;
    const char* out;
  };
  // "Ms Eleanor " + "Whit" + "combe" + "\n" + "Olga, 14 Harrow Road"
  const Case cases[] = {
      {"inside one run", {{3, 10, "[Person_1]"}}, "Ms [Person_1] |Whit|combe|\n|Olga, 14 Harrow Road"},
      {"across three runs", {{3, 20, "[Person_1]"}}, "Ms [Person_1]|||\n|Olga, 14 Harrow Road"},
      {"two in one run", {{27, 41, "[ADDRESS_1]"}, {21, 25, "[Person_2]"}}, "Ms Eleanor |Whit|combe|\n|[Person_2], [ADDRESS_1]"},
      // A range that starts on the line break: the token goes to the next run.
      {"from a line break", {{20, 25, "[Person_2]"}}, "Ms Eleanor |Whit|combe|\n|[Person_2], 14 Harrow Road"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XmlDoc wrapped = parse_xml("<w " + kA + "><a:p><a:r><a:t>Ms Eleanor </a:t></a:r><a:r><a:t>Whit</a:t></a:r>"
                               "<a:r><a:t>combe</a:t></a:r><a:br/><a:r><a:t>Olga, 14 Harrow Road</a:t></a:r></a:p></w>");
    auto slots = text_slots(SlotPartKind::kDrawing, root(wrapped.get()));
    ASSERT_EQ(slots.size(), 1u);
    // The third case lists the later range first, so callers need not sort. Applied naively from
    // front to back, a token of another length would shift the offsets after it.
    replace_in_slot(slots[0], c.replacements);
    std::string got;
    // Collects runs and breaks in document order with "|" between them, so text that moved to
    // another run, or a lost break, changes the result even if the joined text is the same.
    for (xmlNode* n : descendants(root(wrapped.get()), [](xmlNode* e) {
           return local_name(e) == "t" || local_name(e) == "br";
         }))
      got += (got.empty() ? "" : "|") + (local_name(n) == "br" ? std::string("\n") : text_content(n));
    EXPECT_EQ(got, c.out);
  }
  XmlDoc cache = parse_xml("<pivotCacheRecords " + kX + "><r><s v=\"Olga &amp; Oleg\"/></r></pivotCacheRecords>");
  auto slots = text_slots(SlotPartKind::kPivotRecords, root(cache.get()));
  // Offsets count the decoded text "Olga & Oleg", where the ampersand is one character: "Oleg" is
  // 7 to 11. The serializer escapes it again.
  replace_in_slot(slots[0], {{0, 4, "[Person_1]"}, {7, 11, "[Person_2]"}});
  EXPECT_NE(serialize_xml(cache.get()).find("<s v=\"[Person_1] &amp; [Person_2]\"/>"), std::string::npos);
  XmlDoc names = parse_xml("<workbook " + kX + "><definedNames><definedName name=\"Client\">\"Ivan \"\"V\"\" Petrov\""
                           "</definedName></definedNames></workbook>");
  slots = text_slots(SlotPartKind::kDefinedNames, root(names.get()));
  // The slot reads Ivan "V" Petrov, 15 characters without the outer quotes and with the doubled
  // ones read as one. Writing must put the outer quotes back, or the constant would turn into an
  // expression.
  replace_in_slot(slots[0], {{0, 15, "[Person_1]"}});
  EXPECT_NE(serialize_xml(names.get()).find("<definedName name=\"Client\">\"[Person_1]\"</definedName>"),
            std::string::npos);
  // A namespaced description keeps its namespace.
  XmlDoc vml = parse_xml("<w:document xmlns:w=\"w\" xmlns:v=\"urn:schemas-microsoft-com:vml\" "
                         "xmlns:o=\"urn:schemas-microsoft-com:office:office\"><v:imagedata o:title=\"Oleg Petrov\"/>"
                         "</w:document>");
  // The slot variable is reused, but each document has its own variable, so the tree behind the
  // current slots stays alive.
  slots = text_slots(SlotPartKind::kDescriptions, root(vml.get()));
  ASSERT_EQ(slots.size(), 1u);
  replace_in_slot(slots[0], {{0, 11, "[Person_3]"}});
  // Setting a plain "title" would leave the old name in o:title and add a second attribute beside
  // it.
  EXPECT_NE(serialize_xml(vml.get()).find("<v:imagedata o:title=\"[Person_3]\"/>"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::ooxml
