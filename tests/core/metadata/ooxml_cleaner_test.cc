/*
 * Runs the metadata cleaners on Office Open XML packages that are built in memory and written to a
 * temporary folder. A cleaner gets only a path and rewrites that file in place, so the tests
 * reopen or reread it afterwards to see what really reached the disk. The string constants are the
 * parts of one full package and depend on each other: a part that is to be removed is also named
 * in the content types or the relationships, and those mentions must go with it.
 */
#include "core/metadata/ooxml_cleaner.h"

#include <gtest/gtest.h>

#include "core/ooxml/opc.h"
#include "core/ooxml/xml.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace quorvel {
namespace {

using ooxml::Package;

// Title, creator, last editor, keywords and both dates are to be emptied, while the category must
// survive. The dates carry an xsi:type attribute, so that the test can see whether emptying an
// element keeps its attributes.
const char* kCore =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<dc:title>Sale of shares to Ivanov</dc:title><dc:creator>Ivan Ivanov</dc:creator>"
    "<cp:lastModifiedBy>Olga Petrova</cp:lastModifiedBy><cp:keywords>secret</cp:keywords>"
    "<cp:category>contracts</cp:category><cp:revision>7</cp:revision>"
    "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2024-03-05T10:00:00Z</dcterms:created>"
    "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">2024-03-06T10:00:00Z</dcterms:modified>"
    "</cp:coreProperties>";
// Pages is the harmless value that must stay. The mail address sits three elements below HLinks,
// so clearing only the direct text of HLinks would leave it in place.
const char* kApp =
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<Template>Ivanov.dotm</Template><Company>Romashka LLC</Company><Manager>Boss</Manager><Pages>3</Pages>"
    "<HLinks><vt:vector size=\"1\" baseType=\"variant\"><vt:variant><vt:lpwstr>mailto:ivan@x.ru</vt:lpwstr>"
    "</vt:variant></vt:vector></HLinks><Application>Word</Application></Properties>";
// There is no XML declaration here, so the standalone="yes" that the test looks for later can come
// only from the rewritten part. Part names start with a slash in this list, but not in the zip.
const char* kTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Override PartName=\"/word/document.xml\" ContentType=\"d\"/>"
    "<Override PartName=\"/customXml/itemProps1.xml\" ContentType=\"p\"/>"
    "<Override PartName=\"/docProps/custom.xml\" ContentType=\"c\"/></Types>";
const char* kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"t/officeDocument\" Target=\"word/document.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"t/custom-properties\" Target=\"docProps/custom.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"t/metadata/thumbnail\" Target=\"docProps/thumbnail.jpeg\"/></Relationships>";
// Targets are relative to the folder of the source part: seen from word/document.xml,
// ../customXml/item1.xml is customXml/item1.xml in the zip.
const char* kDocRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"t/customXml\" Target=\"../customXml/item1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"t/styles\" Target=\"styles.xml\"/></Relationships>";

TEST(OoxmlMetadataCleaner, ClearsPropertiesAndRemovesCustomParts) {
  testing::TempDir dir;
  auto path = dir.write("a.docx", testing::make_zip({{"[Content_Types].xml", kTypes},
                                                     {"_rels/.rels", kRootRels},
                                                     {"word/document.xml", "<d/>"},
                                                     {"word/_rels/document.xml.rels", kDocRels},
                                                     {"customXml/item1.xml", "<b>Ivanov</b>"},
                                                     {"customXml/itemProps1.xml", "<p/>"},
                                                     {"customXml/_rels/item1.xml.rels", "<r/>"},
                                                     {"docProps/core.xml", kCore},
                                                     {"docProps/app.xml", kApp},
                                                     {"docProps/custom.xml", "<c>Client: Ivanov</c>"},
                                                     {"docProps/thumbnail.jpeg", "JFIF first page"}}));
  DocxMetadataCleaner().clean(path);
  Package p = Package::open_file(path);
  // Five of the eleven parts are gone: the three under customXml, the custom properties and the
  // thumbnail. Comparing whole lists also pins the order of those that stay.
  EXPECT_EQ(p.names(), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                                 "word/_rels/document.xml.rels", "docProps/core.xml",
                                                 "docProps/app.xml"}));
  const std::string& core = p.read("docProps/core.xml");
  // "Ivan" also catches every "Ivanov", and "2024-03" catches both dates.
  for (const char* gone : {"Ivan", "Olga", "Sale of", "secret", "2024-03"})
    EXPECT_EQ(core.find(gone), std::string::npos) << gone;
  EXPECT_NE(core.find("<cp:category>contracts</cp:category>"), std::string::npos);
  // The element stays, empty and with its type attribute; only the text goes. The same holds for
  // Company in app.xml, which has to be found as an empty element.
  EXPECT_NE(core.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\"/>"), std::string::npos) << core;
  const std::string& app = p.read("docProps/app.xml");
  for (const char* gone : {"Ivanov", "Romashka", "Boss", "ivan@x.ru"}) EXPECT_EQ(app.find(gone), std::string::npos);
  EXPECT_NE(app.find("<Pages>3</Pages>"), std::string::npos);
  EXPECT_NE(app.find("<Company/>"), std::string::npos);
  const std::string& types = p.read("[Content_Types].xml");
  // Two searches are needed, since "customXml" has no dot and so doesn't match the entry for
  // custom.xml.
  EXPECT_EQ(types.find("customXml"), std::string::npos);
  EXPECT_EQ(types.find("custom.xml"), std::string::npos);
  EXPECT_NE(types.find("standalone=\"yes\""), std::string::npos);
  // The entry for the removed custom part must go, or the document would point at a part that is
  // no longer in the package.
  auto doc_rels = ooxml::read_relationships(p, "word/document.xml");
  ASSERT_EQ(doc_rels.size(), 1u);
  EXPECT_EQ(doc_rels[0].target, "styles.xml");
  // These are the package's own relationships: of three, just the one to the document is left.
  auto root_rels = ooxml::read_relationships(p, "");
  ASSERT_EQ(root_rels.size(), 1u);
  EXPECT_EQ(root_rels[0].target, "word/document.xml");
}

TEST(OoxmlMetadataCleaner, MissingPartsAreFineAndDamageLeavesTheFile) {
  testing::TempDir dir;
  // Even the content types are missing here, and the cleaner must neither fail nor add parts.
  auto minimal = dir.write("m.xlsx", testing::make_zip({{"xl/workbook.xml", "<w/>"}}));
  XlsxMetadataCleaner().clean(minimal);
  EXPECT_EQ(Package::open_file(minimal).names(), std::vector<std::string>{"xl/workbook.xml"});

  // The element b is never closed, so core.xml can't be parsed, although the zip around it is
  // sound.
  const std::string broken = testing::make_zip({{"xl/workbook.xml", "<w/>"}, {"docProps/core.xml", "<a><b></a>"}});
  auto bad = dir.write("b.xlsx", broken);
  EXPECT_THROW(XlsxMetadataCleaner().clean(bad), ooxml::XmlError);
  // The file must be byte for byte as before, so a cleaner has to parse the parts before it writes
  // anything over the original.
  EXPECT_EQ(testing::read_bytes(bad), broken);
  // Here the container itself can't be read, which is a PackageError and not an XmlError.
  auto junk = dir.write("j.xlsx", "not a zip");
  EXPECT_THROW(XlsxMetadataCleaner().clean(junk), ooxml::PackageError);
}

}  // namespace
}  // namespace quorvel
