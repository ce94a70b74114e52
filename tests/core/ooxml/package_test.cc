/*
 * Checks the layers under every Office file: the zip package with its size and name limits, the
 * XML parser, and the relationships and content types that tie parts together. Archives are built
 * in memory and opened through Package, which refuses bad input with PackageError, as parse_xml
 * does with XmlError. Removing a part draws on all three layers, since the XML that mentions the
 * part has to be rewritten too.
 */
#include "core/ooxml/package.h"

#include <gtest/gtest.h>

#include "core/ooxml/opc.h"
#include "core/ooxml/xml.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace quorvel::ooxml {
namespace {

using testing::make_zip;

TEST(Package, KeepsOrderAndReplacesInPlace) {
  Package p = Package::open_bytes(make_zip({{"[Content_Types].xml", "<a/>"}, {"word/document.xml", "<d/>"},
                                            {"docProps/core.xml", "<c/>"}}));
  EXPECT_EQ(p.names(), (std::vector<std::string>{"[Content_Types].xml", "word/document.xml", "docProps/core.xml"}));
  // A known name keeps its place and gets new content; an unknown one goes to the end.
  p.put("word/document.xml", "<d>changed</d>");
  p.put("word/new.xml", "<n/>");
  EXPECT_TRUE(p.remove("[Content_Types].xml"));
  EXPECT_FALSE(p.remove("absent"));
  // Reopening the saved bytes shows that order and content are in the archive itself, not just in
  // memory.
  Package q = Package::open_bytes(p.save());
  EXPECT_EQ(q.names(), (std::vector<std::string>{"word/document.xml", "docProps/core.xml", "word/new.xml"}));
  EXPECT_EQ(q.read("word/document.xml"), "<d>changed</d>");
  EXPECT_THROW(q.read("absent"), PackageError);
}

TEST(Package, RefusesHostileArchives) {
  // 20 MiB of zeros deflate to a tiny member, far above the allowed ratio of 200.
  const std::string zeros(20u << 20, '\0');
  struct Case {
    std::string name;
    std::string bytes;
    PackageLimits limits;
    std::string reason_part;
  };
  PackageLimits small;
  small.max_member_size = 1000;
  // Each member of 800 bytes passes on its own, but the two together make 1600 and exceed the
  // total of 1500.
  PackageLimits small_total;
  small_total.max_total_size = 1500;
  const std::string kb(800, 'x');
  std::vector<Case> cases = {
      {"ratio bomb", make_zip({{"a.xml", zeros}}), {}, "compression ratio above 200"},
      {"member cap", make_zip({{"a.xml", std::string(2000, 'y')}}), small, "expands beyond 1000 bytes"},
      {"total cap", make_zip({{"a.xml", kb}, {"b.xml", kb}}), small_total, "archive expands beyond 1500 bytes"},
      {"traversal", make_zip({{"../evil.xml", "x"}}), {}, "unsafe member name '../evil.xml'"},
      {"inner traversal", make_zip({{"word/../../evil.xml", "x"}}), {}, "unsafe member name"},
      {"absolute", make_zip({{"/etc/passwd", "x"}}), {}, "unsafe member name '/etc/passwd'"},
      {"backslash", make_zip({{"word\\..\\x.xml", "x"}}), {}, "unsafe member name"},
      {"not a zip", "hello world, not an archive", {}, "Not a zip archive"},
  };
  std::string good = make_zip({{"word/document.xml", std::string(5000, 'a')}});
  // Half an archive has lost the central directory at its end. The reason is left empty because
  // find("") matches any message, so the type of the exception is what counts.
  cases.push_back({"truncated", good.substr(0, good.size() / 2), {}, ""});
  for (const auto& c : cases) {
    try {
      Package::open_bytes(c.bytes, c.limits);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const PackageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason_part), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(Package, OpenFileReportsMissingFile) {
  testing::TempDir dir;
  EXPECT_THROW(Package::open_file(dir / "absent.docx"), PackageError);
}

TEST(Xml, RefusesDoctypeAndReportsMalformedLines) {
  // Nested entities grow with each level. The parser must refuse the DOCTYPE itself, before
  // anything is expanded.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<r>&b;&b;&b;</r>";
  EXPECT_THROW(parse_xml(laughs), XmlError);
  const std::string external = "<!DOCTYPE r SYSTEM \"http://example.com/x.dtd\"><r/>";
  EXPECT_THROW(parse_xml(external), XmlError);
  try {
    parse_xml("<a>\n<b></a>");
    FAIL();
  } catch (const XmlError& e) {
    // rfind with position 0 tests for a prefix: the message has to start with the line of the
    // mismatched tag.
    EXPECT_EQ(std::string(e.what()).rfind("line 2: ", 0), 0u) << e.what();
  }
  EXPECT_THROW(parse_xml(""), XmlError);
  XmlDoc ok = parse_xml("<?xml version=\"1.0\" standalone=\"yes\"?><a xml:space=\"preserve\"> x </a>");
  EXPECT_EQ(text_content(root(ok.get())), " x ");
  std::string out = serialize_xml(ok.get());
  EXPECT_NE(out.find("standalone=\"yes\""), std::string::npos);
}

TEST(Opc, ResolvesTargetsAndRemovesParts) {
  EXPECT_EQ(rels_part_for("word/document.xml"), "word/_rels/document.xml.rels");
  // An empty name stands for the package itself, whose relationships lie at the root.
  EXPECT_EQ(rels_part_for(""), "_rels/.rels");
  EXPECT_EQ(resolve_target("word/document.xml", "../customXml/item1.xml"), "customXml/item1.xml");
  EXPECT_EQ(resolve_target("word/document.xml", "media/a.png"), "word/media/a.png");
  EXPECT_EQ(resolve_target("", "/docProps/core.xml"), "docProps/core.xml");
  // The first ".." leaves "word" and reaches the root; the second would climb above it, so there
  // is no result.
  EXPECT_EQ(resolve_target("word/document.xml", "../../x"), std::nullopt);

  const std::string ct =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Override PartName=\"/word/comments.xml\" ContentType=\"c\"/><Override PartName=\"/word/document.xml\" "
      "ContentType=\"d\"/></Types>";
  // Both relationships have the same target text, so TargetMode alone tells the part from the
  // outside link.
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"t/comments\" Target=\"comments.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"t/hyperlink\" Target=\"comments.xml\" TargetMode=\"External\"/></Relationships>";
  Package p = Package::open_bytes(make_zip({{"[Content_Types].xml", ct},
                                            {"word/document.xml", "<d/>"},
                                            {"word/_rels/document.xml.rels", rels},
                                            {"word/comments.xml", "<c/>"},
                                            {"word/_rels/comments.xml.rels", rels}}));
  // The part goes together with its own .rels file, its Override entry and the relationship that
  // points to it. A leftover reference would name a part that is no longer in the package.
  remove_part(p, "word/comments.xml");
  EXPECT_FALSE(p.has("word/comments.xml"));
  EXPECT_FALSE(p.has("word/_rels/comments.xml.rels"));
  auto left = read_relationships(p, "word/document.xml");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "rId2");  // external targets are not parts
  EXPECT_EQ(p.read("[Content_Types].xml").find("/word/comments.xml"), std::string::npos);
  EXPECT_NE(p.read("[Content_Types].xml").find("/word/document.xml"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::ooxml
