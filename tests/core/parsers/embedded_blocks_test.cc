/*
 * Covers documents embedded in other documents: which ones are read, and what else must go when
 * one is removed. Reading walks the embedded parts of a container and hands each to a callback,
 * with either a parsed document or a reason. Nesting depth and a shared size budget limit that
 * walk, and the append function turns its results into blocks and warnings. Removal works on the
 * package itself and follows the object through markup, drawings and relationships.
 */
#include "core/parsers/embedded_blocks.h"

#include <gtest/gtest.h>

#include "core/ooxml/embeddings.h"
#include "core/ooxml/opc.h"
#include "tests/support/ooxml_fixtures.h"

namespace quorvel {
namespace {

using namespace testing;

// Which embedded parts are read and why the others are not.
TEST(EmbeddedBlocks, ReadOrRemovedWithTheReason) {
  // One good document serves several roles: whole as a.docx, cut in half as a broken archive under
  // c.xlsx, and repeated in the budget check.
  const std::string letter = docx_zip(para("Olga Smirnova"));
  // The single part expands to 70 MiB of spaces. It must be reported as unreadable without
  // stopping the walk over the other parts.
  const std::string bomb = make_zip({{"word/document.xml", std::string(70u << 20, ' ')}});
  const ooxml::Package container = ooxml::Package::open_bytes(make_zip({
      {"word/document.xml", "<w:document " + std::string(kWordNs) + "><w:body/></w:document>"},
      {"word/embeddings/a.docx", letter},
      {"word/embeddings/b.bin", "\xd0\xcf\x11\xe0 Olga"},
      {"word/embeddings/c.xlsx", letter.substr(0, letter.size() / 2)},
      {"word/embeddings/d.docx", bomb},
  }));
  struct Case {
    int depth;
    std::vector<std::string> reasons;  // "" when read
  };
  // Depth 2 is the first level not read. The order of checks shows in that row: b.bin keeps its
  // own reason because the kind of file is judged first, while the broken and the oversized
  // package are turned away for depth before being opened.
  const Case cases[] = {
      {0, {"", "not a Word or Excel document", "unreadable", "unreadable"}},
      {1, {"", "not a Word or Excel document", "unreadable", "unreadable"}},
      {2, {"embedded too deep", "not a Word or Excel document", "embedded too deep", "embedded too deep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    std::vector<std::string> reasons;
    for_each_embedded_part(container, c.depth, [&](EmbeddedReading& r) {
      EXPECT_EQ(r.document.has_value(), r.reason.empty()) << r.part;
      // Only the text before the colon is compared, as details may follow it. Without a colon,
      // find returns npos and substr keeps the whole reason.
      reasons.push_back(r.reason.substr(0, r.reason.find(':')));
    });
    EXPECT_EQ(reasons, c.reasons);
  }
  // Packages are counted together against one budget: here 2.5 packages' worth.
  std::uint64_t one = 0;  // the expanded size of one package
  // The budget is measured in expanded bytes, so the sizes of the members are added up, not the
  // size of the zip.
  for (const auto& member : ooxml::Package::open_bytes(letter).members()) one += member.second.size();
  std::vector<std::pair<std::string, std::string>> many = {
      {"word/document.xml", "<w:document " + std::string(kWordNs) + "><w:body/></w:document>"}};
  for (int i = 0; i < 4; ++i) many.push_back({"word/embeddings/p" + std::to_string(i) + ".docx", letter});
  std::vector<std::string> budget_reasons;
  // With one*5/2 as the budget, two packages use 2 of 2.5 shares and are read. The third would
  // bring the total to 3, so it and the fourth are refused.
  for_each_embedded_part(ooxml::Package::open_bytes(make_zip(many)), 0,
                         [&](EmbeddedReading& r) { budget_reasons.push_back(r.reason); }, one * 5 / 2);
  EXPECT_EQ(budget_reasons, (std::vector<std::string>{"", "", "unreadable: embedded packages exceed the budget of all",
                                                      "unreadable: embedded packages exceed the budget of all"}));

  ParsedDocument parsed;
  // Ids are "embed/", the part's path, then the id inside the embedded document, so they cannot
  // collide with the container's own. Three parts go unread but there are only two warnings, so
  // the count of warnings is not the count of removed parts.
  append_embedded_blocks(container, "DOCX", 0, parsed);
  ASSERT_EQ(parsed.text_blocks.size(), 1u);
  EXPECT_EQ(parsed.text_blocks[0].block_id, "embed/word/embeddings/a.docx/body/p_0");
  EXPECT_EQ(parsed.text_blocks[0].text, "Olga Smirnova");
  ASSERT_EQ(parsed.warnings.size(), 2u);
  EXPECT_EQ(parsed.warnings[1].code, "DOCX_EMBEDDED_REMOVED");
  EXPECT_NE(parsed.warnings[1].message.find("word/embeddings/d.docx (unreadable: "), std::string::npos);
}

// An OLE object of a worksheet goes with both branches of its AlternateContent, the list
// left empty, its VML shape and its preview; a picture something else still uses stays.
TEST(EmbeddedParts, RemovalTakesWhatShowsTheObject) {
  // The number 1025 ties the pieces together: shapeId in the sheet matches the VML shape
  // _x0000_s1025. The preview image1.emf is referenced twice, from the sheet as rP and from the
  // drawing as rI, so it can be deleted only after both relationships are gone.
  const std::string mc = "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
  const std::string sheet =
      std::string("<worksheet ") + kSheetNs + " " + mc + "><sheetData/><legacyDrawing r:id=\"rV\"/><oleObjects>"
      "<mc:AlternateContent><mc:Choice Requires=\"x14\"><oleObject progId=\"Package\" shapeId=\"1025\" r:id=\"rO\">"
      "<objectPr r:id=\"rP\"/></oleObject></mc:Choice><mc:Fallback><oleObject progId=\"Package\" shapeId=\"1025\" "
      "r:id=\"rO\"/></mc:Fallback></mc:AlternateContent></oleObjects></worksheet>";
  const std::string vml =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\">"
      "<v:shape id=\"_x0000_s1025\"><v:imagedata o:relid=\"rI\"/></v:shape><v:shape id=\"_x0000_s1026\">"
      "<v:imagedata o:relid=\"rK\"/></v:shape></xml>";
  ooxml::Package p = ooxml::Package::open_bytes(make_zip({
      {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                              "<Override PartName=\"/xl/embeddings/oleObject1.bin\" ContentType=\"b\"/></Types>"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       rels_xml(rel("rO", "oleObject", "../embeddings/oleObject1.bin") + rel("rP", "image", "../media/image1.emf") +
                rel("rV", "vmlDrawing", "../drawings/vmlDrawing1.vml"))},
      {"xl/drawings/vmlDrawing1.vml", vml},
      {"xl/drawings/_rels/vmlDrawing1.vml.rels",
       rels_xml(rel("rI", "image", "../media/image1.emf") + rel("rK", "image", "../media/image2.png"))},
      {"xl/embeddings/oleObject1.bin", "Olga"},
      {"xl/media/image1.emf", "preview"},
      {"xl/media/image2.png", "kept"},
  }));
  ooxml::remove_embedded_part(p, "xl/embeddings/oleObject1.bin");
  for (const char* gone : {"xl/embeddings/oleObject1.bin", "xl/media/image1.emf"}) EXPECT_FALSE(p.has(gone)) << gone;
  EXPECT_TRUE(p.has("xl/media/image2.png"));
  const std::string& s = p.read("xl/worksheets/sheet1.xml");
  // This also covers the enclosing oleObjects element, whose name contains the same text.
  EXPECT_EQ(s.find("oleObject"), std::string::npos) << s;
  EXPECT_EQ(s.find("AlternateContent"), std::string::npos) << s;
  // The drawing still holds shape 1026, so the sheet must keep its link to it.
  EXPECT_NE(s.find("legacyDrawing"), std::string::npos);
  const std::string& v = p.read("xl/drawings/vmlDrawing1.vml");
  EXPECT_EQ(v.find("_x0000_s1025"), std::string::npos) << v;
  EXPECT_NE(v.find("_x0000_s1026"), std::string::npos) << v;
  const std::string& r = p.read("xl/worksheets/_rels/sheet1.xml.rels");
  EXPECT_EQ(r.find("rO"), std::string::npos) << r;
  EXPECT_EQ(r.find("rP"), std::string::npos) << r;
  EXPECT_NE(p.read("xl/drawings/_rels/vmlDrawing1.vml.rels").find("rK"), std::string::npos);
  EXPECT_EQ(p.read("xl/drawings/_rels/vmlDrawing1.vml.rels").find("rI"), std::string::npos);
  // The content type override goes as well, otherwise the package would declare a part it no
  // longer has.
  EXPECT_EQ(p.read("[Content_Types].xml").find("oleObject1"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
