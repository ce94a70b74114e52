#include "core/writers/html_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "core/parsers/html_parser.h"
#include "core/text/base64.h"
#include "core/text/utf8.h"
#include "core/writers/writer_factory.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::read_bytes;
using testing::TempDir;

struct Finding {
  std::string block_id;
  std::string surface;  // first occurrence in the block text
  std::string token;
  TokenType type = TokenType::PERSON;
};

// Parses `html`, marks the findings and writes; returns the output bytes.
std::string anonymize(const std::string& html, const std::vector<Finding>& findings, const std::string& name = "in.html") {
  TempDir dir;
  auto in = dir.write(name, html);
  ParsedDocument doc = HtmlParser().parse(in);
  EntityTokenMap map;
  for (const auto& f : findings) {
    auto index = doc.block_index(f.block_id);
    EXPECT_TRUE(index) << f.block_id;
    if (!index) continue;
    const std::string& text = doc.text_blocks[*index].text;
    std::size_t at = text.find(f.surface);
    EXPECT_NE(at, std::string::npos) << f.surface;
    utf8::OffsetMap offsets(text);
    int start = offsets.code_point(at);
    int end = offsets.code_point(at + f.surface.size());
    map.set(Entity(f.type, f.surface, TextSpan(f.block_id, start, end), "test"), f.token);
  }
  HtmlWriter().write(in, doc, map, dir / "out.html");
  return read_bytes(dir / "out.html");
}

TEST(HtmlWriter, FindingsInTextAcrossInlineTagsAndInAttributes) {
  // A finding split across inline tags becomes one token where it starts; the element stays.
  EXPECT_EQ(anonymize("<p>Call Ivan <b>Petrov</b> today</p>", {{"html/block/0", "Ivan Petrov", "[Person_1]"}}),
            "<p>Call [Person_1]<b></b> today</p>");
  // The mailto: target and the link text get the same token; the prefix stays. libxml2 writes
  // link targets URI-escaped, so the brackets of the token appear as %5B and %5D there.
  std::string page =
      "<!DOCTYPE html><html><head><title>Mail</title></head>"
      "<body><p>Mail <a href=\"mailto:ivan@x.ru\" title=\"ivan@x.ru\">ivan@x.ru</a> now</p></body></html>";
  std::string out = anonymize(page, {{"html/block/1", "ivan@x.ru", "[EMAIL_1]", TokenType::EMAIL},
                                     {"html/attr/2/href", "ivan@x.ru", "[EMAIL_1]", TokenType::EMAIL},
                                     {"html/attr/3/title", "ivan@x.ru", "[EMAIL_1]", TokenType::EMAIL}});
  EXPECT_EQ(out,
            "<!DOCTYPE html>\n<html><head><title>Mail</title></head><body><p>Mail <a href=\"mailto:%5BEMAIL_1%5D\" "
            "title=\"[EMAIL_1]\">[EMAIL_1]</a> now</p></body></html>\n");
  EXPECT_EQ(out.find("ivan@x.ru"), std::string::npos);
  // The head: the title and text meta are replaced in place; other meta stays as it was.
  EXPECT_EQ(anonymize("<html><head><title>Statement of Ivan Petrov</title>"
                      "<meta name=\"author\" content=\"Anna Lee, ivan@x.ru\">"
                      "<meta property=\"og:url\" content=\"https://x.ru/ivan\"></head><body><p>x</p></body></html>",
                      {{"html/block/0", "Ivan Petrov", "[Person_1]"},
                       {"html/attr/1/content", "Anna Lee", "[Person_2]"},
                       {"html/attr/1/content", "ivan@x.ru", "[EMAIL_1]", TokenType::EMAIL}}),
            "<html><head><title>Statement of [Person_1]</title><meta name=\"author\" content=\"[Person_2], [EMAIL_1]\">"
            "<meta property=\"og:url\" content=\"https://x.ru/ivan\"></head><body><p>x</p></body></html>\n");
  // A finding running from a tail into a nested inline element and out again.
  EXPECT_EQ(anonymize("<div>Ann <i>Lee</i> &amp; <i>Bo</i></div>",
                      {{"html/block/0", "Ann Lee", "[Person_1]"}, {"html/block/0", "Bo", "[Person_2]"}}),
            "<div>[Person_1]<i></i> &amp; <i>[Person_2]</i></div>");
  // A title in a fragment's body (libxml2 closes the paragraph before it) is body text.
  EXPECT_EQ(anonymize("<p>Dear <title>Ivan</title></p>", {{"html/block/0", "Ivan", "[Person_1]"}}),
            "<div><p>Dear </p><title>[Person_1]</title></div>");
  // Markup-looking tokens and values are escaped, never injected.
  EXPECT_EQ(anonymize("<p title=\"a&amp;b Ivan\">x</p>", {{"html/attr/1/title", "Ivan", "<b>&"}}),
            "<p title=\"a&amp;b &lt;b&gt;&amp;\">x</p>");
}

TEST(HtmlWriter, LineBreaksSeparateWordsAndStayInThePage) {
  // The parser reads <br> as a line break, so a name and the title on the next line are two
  // words; the break itself is written back as the element it was.
  TempDir dir;
  ParsedDocument doc = HtmlParser().parse(dir.write("br.html", "<p>Atentamente,<br>Carmen Ortega<br/>Directora</p>"));
  ASSERT_EQ(doc.text_blocks.size(), 1u);
  EXPECT_EQ(doc.text_blocks[0].text, "Atentamente,\nCarmen Ortega\nDirectora");
  EXPECT_EQ(anonymize("<p>Atentamente,<br>Carmen Ortega<br>Directora</p>",
                      {{"html/block/0", "Carmen Ortega", "[Person_1]"}}),
            "<p>Atentamente,<br>[Person_1]<br>Directora</p>");
  // A finding that runs over a break keeps one token and drops what followed the break.
  EXPECT_EQ(anonymize("<p>Ann<br>Lee said</p>", {{"html/block/0", "Ann\nLee", "[Person_1]"}}),
            "<p>[Person_1]<br> said</p>");
}

TEST(HtmlWriter, EncodingDoctypeAndFragmentsRoundTrip) {
  // cp1251 stays cp1251 (with the declared charset untouched), the BOM is kept.
  std::string cp = "<html><head><meta charset=\"windows-1251\"></head><body><p>\xC8\xE2\xE0\xED \xCF\xE5\xF2\xF0\xEE\xE2 "
                   "&#20013;</p></body></html>";
  EXPECT_EQ(anonymize(cp, {{"html/block/0", "Иван Петров", "[Person_1]"}}),
            "<html><head><meta charset=\"windows-1251\"></head><body><p>[Person_1] &#20013;</p></body></html>\n");
  std::string bom = "\xEF\xBB\xBF<html><body><p>Иван</p></body></html>";
  EXPECT_EQ(anonymize(bom, {{"html/block/0", "Иван", "[Person_1]"}}),
            "\xEF\xBB\xBF<html><body><p>[Person_1]</p></body></html>\n");
  // No doctype in, none out; nodes before the root are not written.
  EXPECT_EQ(anonymize("<!-- c --><html><body><p>x</p></body></html>", {}), "<html><body><p>x</p></body></html>\n");
  EXPECT_EQ(anonymize("<!doctype html><p>x</p>", {}).rfind("<!DOCTYPE html>\n<html>", 0), 0u);
  // Fragments: the root the parser chose is what is written.
  EXPECT_EQ(anonymize("Hello <b>Ivan</b>", {{"html/block/0", "Ivan", "[Person_1]"}}),
            "<div>Hello <b>[Person_1]</b></div>");
  EXPECT_EQ(anonymize("  <p>Ivan</p>\n", {{"html/block/0", "Ivan", "[Person_1]"}}), "<p>[Person_1]</p>");
}

TEST(HtmlWriter, PageWithoutFindingsKeepsItsText) {
  TempDir dir;
  std::string page =
      "<!DOCTYPE html><html lang=ru><head><title>Договор</title><style>p{color:red}</style></head><body>"
      "<h1>Договор &laquo;№ 5&raquo;</h1><table><tr><td>Иван<br>Петров</td><td>x</td></tr></table>"
      "<ul><li>one<li>two</ul><p>a<script>if (a<b) {}</script>b<!-- note --> c<img alt=\"photo\"></p></body></html>";
  auto in = dir.write("page.htm", page);
  ParsedDocument before = HtmlParser().parse(in);
  HtmlWriter(".htm").write(in, before, EntityTokenMap{}, dir / "out.htm");
  ParsedDocument after = HtmlParser().parse(dir / "out.htm");
  EXPECT_EQ(after.text_blocks, before.text_blocks);
  EXPECT_EQ(after.html_offset_map, before.html_offset_map);
  EXPECT_NE(read_bytes(dir / "out.htm").find("<title>Договор</title>"), std::string::npos);
  EXPECT_NE(read_bytes(dir / "out.htm").find("if (a<b) {}"), std::string::npos);
}

TEST(HtmlWriter, ErrorMessages) {
  TempDir dir;
  auto in = dir.write("in.html", "<p>Ivan <b>Petrov</b></p>");
  ParsedDocument doc = HtmlParser().parse(in);
  auto expect_error = [&](const ParsedDocument& parsed, const Entity& e, const std::string& message) {
    EntityTokenMap map;
    map.set(e, "[Person_1]");
    try {
      HtmlWriter().write(in, parsed, map, dir / "out.html");
      ADD_FAILURE() << "no error for " << message;
    } catch (const WriteError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  };
  expect_error(doc, Entity(TokenType::PERSON, "x", TextSpan("html/block/7", 0, 1), "t"),
               "missing parsed text for html block 'html/block/7'");
  expect_error(doc, Entity(TokenType::PERSON, "x", TextSpan("html/block/0", 5, 40), "t"),
               "html/block/0: span [5:40] extends beyond block length 11");
  ParsedDocument no_map = doc;
  no_map.html_offset_map.clear();
  expect_error(no_map, Entity(TokenType::PERSON, "Ivan", TextSpan("html/block/0", 0, 4), "t"),
               "missing html offset map for block 'html/block/0'");
  ParsedDocument moved = doc;
  moved.html_offset_map["html/block/0"].fragments[1] = HtmlSourceFragment({3, 1}, "text", 5, 11, 0, 6);
  expect_error(moved, Entity(TokenType::PERSON, "Ivan", TextSpan("html/block/0", 0, 4), "t"),
               "html offset map path [3, 1] no longer exists");
  ParsedDocument longer = doc;
  longer.html_offset_map["html/block/0"].fragments[1] = HtmlSourceFragment({0}, "text", 5, 11, 2, 8);
  expect_error(longer, Entity(TokenType::PERSON, "Ivan", TextSpan("html/block/0", 0, 4), "t"),
               "html offset map points outside a DOM value");
  EXPECT_THROW(HtmlWriter().write(dir / "gone.html", doc, EntityTokenMap{}, dir / "o.html"), WriteError);
}

TEST(HtmlWriter, FactoryKeepsHtmSuffix) {
  EXPECT_EQ(writer_for_format("html", ".HTM")->output_suffix(), ".htm");
  EXPECT_EQ(writer_for_format("html", ".html")->output_suffix(), ".html");
  EXPECT_EQ(writer_for_format("html", ".txt")->output_suffix(), ".html");
  TempDir dir;
  EXPECT_EQ(default_output_path(dir.write("page.HTM", "<p>x</p>")), dir / "page.anonymized.htm");
}

// A picture given inline as a data: URI loses its EXIF as the pictures of office documents do;
// the picture's own bytes stay.
TEST(HtmlWriter, InlinePicturesLoseTheirMetadata) {
  std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/images/photo.jpg", std::ios::binary);
  const std::string clean((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string exif = std::string("Exif\0\0MM\0*", 10) + "Margaret Thatcher";
  const std::string tagged = clean.substr(0, 2) + "\xFF\xE1" + std::string(1, '\0') +
                             std::string(1, static_cast<char>(exif.size() + 2)) + exif + clean.substr(2);
  const std::string html = "<html><body><p>Exhibit 3</p><img alt=\"photo\" src=\"data:image/jpeg;base64," +
                           base64::encode(tagged) + "\"><img src=\"data:image/png;base64,bm90IGFuIGltYWdl\">" +
                           "<img src=\"photo.jpg\"></body></html>";
  const std::string out = anonymize(html, {});
  EXPECT_NE(out.find("data:image/jpeg;base64," + base64::encode(clean) + "\""), std::string::npos) << out;
  EXPECT_EQ(out.find(base64::encode(tagged)), std::string::npos);
  EXPECT_NE(out.find("data:image/png;base64,bm90IGFuIGltYWdl"), std::string::npos);  // not a picture: as it was
  EXPECT_NE(out.find("src=\"photo.jpg\""), std::string::npos);
}

}  // namespace
}  // namespace quorvel
