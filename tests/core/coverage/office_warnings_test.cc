/*
 * Builds tiny DOCX and XLSX archives in memory, writes them to a temporary directory and checks
 * which warning codes the scanners return for them. The archives hold only the parts a case needs,
 * so a code can be traced to one piece of XML. The DOCX cases separate content that the writer
 * cleans from content that stays in the file, and the XLSX cases do the same for drawings. Broken
 * archives and malformed parts are scanned as well, because the scanners must return what they
 * have found so far instead of throwing.
 */
#include "core/coverage/office_warnings.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace quorvel {
namespace {

// Keeps only the code, in the order returned, so a repeated or misplaced warning fails the
// comparison; tiers and messages are checked separately where they matter.
std::vector<std::string> codes(const std::vector<Warning_>& ws) {
  std::vector<std::string> out;
  for (const auto& w : ws) out.push_back(w.code);
  return out;
}

// Declares the w and mc prefixes on the root element, so body fragments can use both without
// repeating them. A fragment with another prefix, such as v or o, has to declare it itself.
const char* kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                 "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";

std::string document(const std::string& body) {
  return std::string("<w:document ") + kW + "><w:body>" + body + "</w:body></w:document>";
}

TEST(ScanDocx, StructuresInOrderOncePerCode) {
  testing::TempDir dir;
  // Holds two drawings, and both a REF field and a _Toc bookmark, while the expected list has one
  // shape code and one cross-reference code. This is what shows that a repeated finding is
  // reported once.
  const std::string body =
      "<w:p><w:r><w:drawing><w:txbxContent><w:p/></w:txbxContent></w:drawing></w:r>"
      "<w:r><w:drawing/></w:r><w:r><w:instrText> REF _Ref1 </w:instrText></w:r>"
      "<w:bookmarkStart w:id=\"0\" w:name=\"_Toc123456789\"/></w:p>";
  // The link target lives in the relationships part, not in the body, so the hyperlink warning can
  // only come from reading this part; the body has no hyperlink element.
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\""
      " Target=\"mailto:ivan@example.com\" TargetMode=\"External\"/></Relationships>";
  // Custom XML is added after the document part but expected first in the result, so the order of
  // warnings is not the order of entries in the archive.
  auto path = dir.write("a.docx", testing::make_zip({{"word/document.xml", document(body)},
                                                     {"word/_rels/document.xml.rels", rels},
                                                     {"customXml/item1.xml", "<client>Ivanov</client>"},
                                                     {"customXml/itemProps1.xml", "<p/>"}}));
  // Text boxes are read by the parser, which reports the ones it could not read.
  EXPECT_EQ(codes(scan_docx(path)),
            (std::vector<std::string>{"DOCX_CUSTOMXML_UNSUPPORTED", "DOCX_SHAPE_UNSUPPORTED", "DOCX_CROSSREF_MAY_DRIFT",
                                      "DOCX_HYPERLINK_PII_IN_URL"}));
  auto w = scan_docx(path);
  // The indexes rely on the order checked above: 0 is custom XML, 1 the shape and 2 the
  // cross-reference.
  EXPECT_EQ(w[0].tier, "unsafe");
  EXPECT_EQ(w[1].message, "drawing or shape content is not anonymized");
  EXPECT_EQ(w[2].tier, "informational");
}

// A drawing or AlternateContent that holds only what the writer cleans (text-box shapes,
// charts, descriptions) gives no warning; a picture or an OLE object keeps it.
TEST(ScanDocx, CleanedDrawingsAreNoLongerReported) {
  // Serves both as the uri of the graphic data and as the namespace of the wps prefix, so the two
  // cannot drift apart.
  const std::string wps = "http://schemas.microsoft.com/office/word/2010/wordprocessingShape";
  // The first argument is pasted straight after the name attribute, so it must be empty or begin
  // with a space, as in " descr=...". The second becomes the content of the graphic element.
  auto drawing = [&](const std::string& doc_pr, const std::string& graphic) {
    return "<w:drawing><wp:anchor xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
           "<wp:docPr id=\"1\" name=\"Text Box 1\"" + doc_pr + "/><a:graphic "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" + graphic +
           "</a:graphic></wp:anchor></w:drawing>";
  };
  const std::string text_box = "<a:graphicData uri=\"" + wps + "\"><wps:wsp xmlns:wps=\"" + wps +
                               "\"><wps:txbx><w:txbxContent><w:p><w:r><w:t>Ivan Petrov</w:t></w:r></w:p>"
                               "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData>";
  const std::string picture = "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                              "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                              "<pic:blipFill><a:blip/></pic:blipFill></pic:pic></a:graphicData>";
  // The older VML form of the same text box, which serves as the fallback branch for the drawing
  // above.
  const std::string vml_box = "<w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent>"
                              "<w:p><w:r><w:t>Ivan Petrov</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict>";
  // Differs from the VML text box in holding image data instead of text, which is enough to turn a
  // quiet fallback into a reported one.
  const std::string vml_image = "<w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:imagedata/></v:shape></w:pict>";
  // Wraps two renderings of one object. Both branches count: a picture in the choice or an image
  // in the fallback is enough for the AlternateContent code, even when the other branch is a plain
  // text box.
  auto alternate = [](const std::string& choice, const std::string& fallback) {
    return "<mc:AlternateContent><mc:Choice Requires=\"wps\">" + choice + "</mc:Choice><mc:Fallback>" + fallback +
           "</mc:Fallback></mc:AlternateContent>";
  };
  struct Case {
    std::string run;
    std::vector<std::string> codes;
  };
  // The shape code follows the drawing and the AlternateContent code follows the wrapper, so a
  // picture in the choice gives both, while an image or object in the fallback gives only the
  // second. Attributes are judged by namespace: a title in the office namespace is quiet, but the
  // same title under urn:other is reported. Descriptions do not matter on their own, as the
  // picture is reported for its image and the text box with a description is not.
  const Case cases[] = {
      {alternate(drawing("", text_box), vml_box), {}},
      {drawing("", text_box), {}},
      {vml_box, {}},
      {alternate(drawing(" descr=\"Photo of Ivan Petrov\" title=\"Ivan\"", text_box), vml_box), {}},
      {drawing("", "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart "
                   "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"/></a:graphicData>"),
       {}},
      {drawing(" descr=\"Ivan Petrov\"", picture), {"DOCX_SHAPE_UNSUPPORTED"}},
      {alternate(drawing("", picture), vml_box), {"DOCX_SHAPE_UNSUPPORTED", "DOCX_ALTERNATECONTENT_UNSUPPORTED"}},
      {alternate(drawing("", text_box), vml_image), {"DOCX_ALTERNATECONTENT_UNSUPPORTED"}},
      {alternate(drawing("", text_box), "<w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\" "
                                        "xmlns:o=\"urn:schemas-microsoft-com:office:office\" o:title=\"Ivan\"/></w:pict>"),
       {}},
      {alternate(drawing("", text_box), "<w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\" "
                                        "xmlns:z=\"urn:other\" z:title=\"Ivan\"/></w:pict>"),
       {"DOCX_ALTERNATECONTENT_UNSUPPORTED"}},
      {alternate(drawing("", text_box), "<w:object/>"), {"DOCX_ALTERNATECONTENT_UNSUPPORTED"}},
      // An embedded object is the writer's; one linking to a file is not.
      {"<w:object><o:OLEObject xmlns:o=\"urn:schemas-microsoft-com:office:office\" Type=\"Embed\"/></w:object>", {}},
      {"<w:object><o:OLEObject xmlns:o=\"urn:schemas-microsoft-com:office:office\" Type=\"Link\"/></w:object>",
       {"DOCX_OLE_UNSUPPORTED"}},
  };
  testing::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    // A fresh file name per case, t0.docx, t1.docx and so on, keeps the cases from sharing a file.
    auto path = dir.write("t" + std::to_string(n++) + ".docx",
                          testing::make_zip({{"word/document.xml", document("<w:p><w:r>" + c.run + "</w:r></w:p>")}}));
    EXPECT_EQ(codes(scan_docx(path)), c.codes);
  }
}

TEST(ScanDocx, QuietCasesAndBrokenInput) {
  testing::TempDir dir;
  // A bibliography store with no entries, only white space inside the root, so there is no client
  // data in it to warn about.
  const std::string bib =
      "<b:Sources xmlns:b=\"http://schemas.openxmlformats.org/officeDocument/2006/bibliography\" "
      "SelectedStyle=\"\">\n </b:Sources>";
  auto quiet = dir.write("q.docx", testing::make_zip({{"word/document.xml",
                                                       document("<w:p><w:bookmarkStart w:name=\"_GoBack\"/>"
                                                                "<mc:AlternateContent/><w:object/></w:p>")},
                                                      {"customXml/item1.xml", bib}}));
  // The empty AlternateContent is the one element here that is reported. The _GoBack bookmark
  // gives no cross-reference code, the empty object no OLE code and the empty bibliography no
  // custom XML code.
  EXPECT_EQ(codes(scan_docx(quiet)), (std::vector<std::string>{"DOCX_ALTERNATECONTENT_UNSUPPORTED"}));
  // Custom XML found before a malformed document part still counts; nothing throws.
  auto broken = dir.write("b.docx", testing::make_zip({{"customXml/item1.xml", "<x>1</x>"},
                                                       {"word/document.xml", "<w:document"}}));
  EXPECT_EQ(codes(scan_docx(broken)), std::vector<std::string>{"DOCX_CUSTOMXML_UNSUPPORTED"});
  // Starts with the signature of a ZIP entry but is no archive, so checking the first bytes alone
  // would not be enough to reject it.
  EXPECT_TRUE(scan_docx(dir.write("junk.docx", "PK\x03\x04 junk")).empty());
  EXPECT_TRUE(scan_docx(dir / "missing.docx").empty());
}

TEST(ScanXlsx, PartsFormulasAndHyperlinks) {
  testing::TempDir dir;
  const std::string sheet1 =
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\">"
      "<c r=\"A1\"><f>1+1</f><v>2</v></c></row></sheetData></worksheet>";
  // The same vocabulary as the first sheet, but with an x prefix instead of a default namespace,
  // so a scanner that compares raw tag names would miss this hyperlink.
  const std::string sheet2 =
      "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData/>"
      "<x:hyperlinks><x:hyperlink ref=\"A1\"/></x:hyperlinks></x:worksheet>";
  auto all = dir.write("a.xlsx", testing::make_zip({{"xl/workbook.xml", "<w/>"},
                                                    {"xl/worksheets/sheet1.xml", sheet1},
                                                    {"xl/worksheets/sheet2.xml", sheet2},
                                                    {"xl/embeddings/oleObject1.bin", "x"},
                                                    {"xl/charts/chart1.xml", "<c/>"}}));
  // Charts and embedded objects are the writer's and not reported.
  EXPECT_EQ(codes(scan_xlsx(all)), (std::vector<std::string>{"XLSX_FORMULA_UNSUPPORTED", "XLSX_HYPERLINK_UNSUPPORTED"}));
  auto formulas = dir.write("f.xlsx", testing::make_zip({{"xl/workbook.xml", "<w/>"},
                                                         {"xl/worksheets/sheet1.xml", sheet1},
                                                         {"xl/drawings/drawing1.xml", "<d/>"},
                                                         {"xl/pivotCache/pivotCacheDefinition1.xml", "<p/>"}}));
  // The drawing has no picture and the pivot cache is cleaned, so the formula in the sheet is the
  // only finding left.
  EXPECT_EQ(codes(scan_xlsx(formulas)), (std::vector<std::string>{"XLSX_FORMULA_UNSUPPORTED"}));
  // A DTD stops that part, a malformed part is skipped, neither throws; later parts count.
  auto odd = dir.write("o.xlsx", testing::make_zip({{"xl/worksheets/sheet1.xml", "<!DOCTYPE x [<!ENTITY a 'b'>]><x><f/>"},
                                                    {"xl/worksheets/sheet2.xml", "<x><y></x>"},
                                                    {"xl/worksheets/sheet3.xml", "<x><hyperlink/></x>"}}));
  // The first sheet does contain a formula element, but it stands after the DTD where reading
  // stops, so no formula code is expected. The third sheet declares no namespace and its hyperlink
  // still counts.
  EXPECT_EQ(codes(scan_xlsx(odd)), std::vector<std::string>{"XLSX_HYPERLINK_UNSUPPORTED"});
}

// Shapes, charts and pivot caches are cleaned; a drawing keeps its warning only for a
// picture (pixels are not read) or legacy VML text that is not a cell comment.
TEST(ScanXlsx, DrawingsReportedOnlyForWhatStays) {
  // Opens the root element of a VML drawing; each case that uses it must add its shapes and the
  // closing xml tag.
  const std::string v = "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">";
  struct Case {
    const char* name;
    std::string xml;
    bool reported;
  };
  // The two text boxes differ in ObjectType: Note marks a cell comment and is quiet, Rect is an
  // ordinary shape whose text stays. The last case has an unclosed br, so it cannot be parsed and
  // is reported, unlike a malformed worksheet, which is skipped without a warning.
  const Case cases[] = {
      {"xl/drawings/drawing1.xml",
       "<xdr:wsDr xmlns:xdr=\"x\" xmlns:a=\"a\"><xdr:sp><xdr:txBody><a:p><a:r><a:t>Ivan</a:t></a:r></a:p></xdr:txBody>"
       "</xdr:sp></xdr:wsDr>",
       false},
      {"xl/drawings/drawing1.xml", "<xdr:wsDr xmlns:xdr=\"x\" xmlns:a=\"a\"><xdr:pic><a:blip/></xdr:pic></xdr:wsDr>", true},
      {"xl/drawings/vmlDrawing1.vml",
       v + "<v:shape><v:textbox><div>Call Ivan</div></v:textbox><x:ClientData ObjectType=\"Note\"/></v:shape></xml>", false},
      {"xl/drawings/vmlDrawing1.vml",
       v + "<v:shape><v:textbox><div>Ivan Petrov</div></v:textbox><x:ClientData ObjectType=\"Rect\"/></v:shape></xml>", true},
      {"xl/drawings/vmlDrawing1.vml", "<xml><v:shape><br></v:shape></xml>", true},  // unreadable: not shown clean
  };
  testing::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    // The drawing is the only entry, with no workbook beside it, so the scanner must find it by
    // its part name.
    auto path = dir.write("d" + std::to_string(n++) + ".xlsx", testing::make_zip({{c.name, c.xml}}));
    EXPECT_EQ(codes(scan_xlsx(path)),
              c.reported ? std::vector<std::string>{"XLSX_DRAWING_UNSUPPORTED"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quorvel
