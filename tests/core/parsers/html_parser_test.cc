#include "core/parsers/html_parser.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/errors.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;

std::vector<std::pair<std::string, std::string>> blocks_of(const ParsedDocument& doc) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& b : doc.text_blocks) out.emplace_back(b.block_id, b.text);
  return out;
}

ParsedDocument parse_text(const std::string& text, const std::string& name = "page.html") {
  TempDir dir;
  return HtmlParser().parse(dir.write(name, text));
}

using Blocks = std::vector<std::pair<std::string, std::string>>;

TEST(HtmlParser, BlocksOfAPage) {
  struct Case {
    const char* html;
    Blocks blocks;
  };
  const Case cases[] = {
      // Nested blocks form blocks of their own; the enclosing block keeps the text around them.
      {"<html><body><div>Intro<p>Inner</p>Tail</div></body></html>",
       {{"html/block/0", "IntroTail"}, {"html/block/1", "Inner"}}},
      // A div holding only a p yields no block for the div.
      {"<html><body><div> <p>Only</p> </div></body></html>", {{"html/block/0", "Only"}}},
      // A script inside a p contributes nothing; the text after it belongs to the p.
      {"<html><body><p>Before<script>var phone='+7 999 123 45 67';</script> after</p></body></html>",
       {{"html/block/0", "Before after"}}},
      // mailto: link: an attribute block for href; the link text is in the enclosing block
      // (body is a block too, holding the text outside the p).
      {"<html><body><p>Write <a href=\" MAILTO:ivan@x.ru\">ivan@x.ru</a></p><a href=\"https://x.ru\">site</a></body></html>",
       {{"html/block/0", "site"}, {"html/block/1", "Write ivan@x.ru"}, {"html/attr/2/href", " MAILTO:ivan@x.ru"}}},
      // alt outside any block still yields an attribute block; href, then alt, then title.
      {"<html><body><img alt=\"Ivan Petrov\" title=\"photo 2024\"><a href=\"tel:+1555\" title=\"call\">x</a></body></html>",
       {{"html/block/0", "x"},
        {"html/attr/1/alt", "Ivan Petrov"},
        {"html/attr/2/title", "photo 2024"},
        {"html/attr/3/href", "tel:+1555"},
        {"html/attr/4/title", "call"}}},
      // The head: the title is a block, text meta contents are attribute blocks, other meta
      // and the attributes of meta are not; non-protected head elements keep their title
      // attribute blocks.
      {"<!DOCTYPE html><html><head><title>Ivan's page</title><link rel=\"author\" title=\"Ivan\">"
       "<meta name=\"author\" content=\"Ivan\" title=\"no\"><style>p{}</style></head><body><h1>Hi</h1></body></html>",
       {{"html/block/0", "Ivan's page"}, {"html/attr/1/title", "Ivan"}, {"html/attr/2/content", "Ivan"},
        {"html/block/3", "Hi"}}},
      // A title in the body is text of the enclosing block (libxml2 closes the p before it).
      {"<p>Dear <title>Ivan</title></p>", {{"html/block/0", "Ivan"}, {"html/block/1", "Dear "}}},
      // A comment before the document is still a full document.
      {"<!-- saved from url=(0014)about:internet -->\n<html><head><title>T</title></head><body><p>x</p></body></html>",
       {{"html/block/0", "T"}, {"html/block/1", "x"}}},
      // Fragments: no block tag -> the root's text is one block.
      {"Hello <b>Ivan</b>", {{"html/block/0", "Hello Ivan"}}},
      {"<span>Only <i>inline</i></span>", {{"html/block/0", "Only inline"}}},
      // Blank input and pages with nothing but white space yield no blocks.
      {"  \n", {}},
      {"<html><body><p> \u00a0 </p></body></html>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(blocks_of(parse_text(c.html)), c.blocks);
  }
}

// Which meta contents are text for people (anonymised) and which are kept: the key is the
// name, else property, else itemprop, trimmed and case-folded.
TEST(HtmlParser, TextMetaOfTheHead) {
  struct Case {
    const char* meta;
    bool text;
  };
  const Case cases[] = {
      {"name=\"Author\"", true},           {"name=\" description \"", true},  {"name=\"keywords\"", true},
      {"property=\"og:title\"", true},     {"property=\"og:site_name\"", true}, {"name=\"twitter:title\"", true},
      {"name=\"twitter:creator\"", true},  {"name=\"DC.Creator\"", true},   {"name=\"dcterms.title\"", true},
      {"property=\"article:author\"", true}, {"property=\"og:image:alt\"", true}, {"itemprop=\"name\"", true},
      {"name=\"citation_author\"", true},  {"name=\"copyright\"", true},
      {"name=\"viewport\"", false},        {"name=\"robots\"", false},       {"property=\"og:url\"", false},
      {"property=\"og:image\"", false},    {"property=\"og:type\"", false},  {"name=\"generator\"", false},
      {"name=\"application-name\"", false}, {"http-equiv=\"refresh\"", false}, {"charset=\"utf-8\"", false},
      {"name=\"\" property=\"og:description\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta);
    const std::string page = std::string("<html><head><meta ") + c.meta + " content=\"Ivan Petrov\"></head></html>";
    const Blocks expected = c.text ? Blocks{{"html/attr/0/content", "Ivan Petrov"}} : Blocks{};
    EXPECT_EQ(blocks_of(parse_text(page)), expected);
  }
  // An empty or blank content makes no block.
  EXPECT_TRUE(parse_text("<html><head><meta name=author content=\" \"><meta name=author></head></html>")
                  .text_blocks.empty());
}

// Table cells carry their row and column (a colspan moves the next cell right), so the
// column pass can read them; nested tables are tables of their own.
TEST(HtmlParser, TableCellsCarryTheirPlace) {
  auto doc = parse_text(
      "<table><thead><tr><th>Name</th><th colspan=2>Address</th><th>Phone</th></tr></thead>"
      "<tbody><tr><td>Jane Roe</td><td>12 High St</td><td>London</td><td>"
      "<table><tr><td>inner</td></tr></table></td></tr></tbody></table><p>after</p>");
  std::vector<std::pair<std::string, std::optional<TableCellRef>>> cells;
  for (const auto& b : doc.text_blocks) cells.emplace_back(b.text, b.table);
  const std::vector<std::pair<std::string, std::optional<TableCellRef>>> expected = {
      {"Name", TableCellRef("html/table_0", 0, 0, 2, 4)},
      {"Address", TableCellRef("html/table_0", 0, 1, 2, 4)},
      {"Phone", TableCellRef("html/table_0", 0, 3, 2, 4)},
      {"Jane Roe", TableCellRef("html/table_0", 1, 0, 2, 4)},
      {"12 High St", TableCellRef("html/table_0", 1, 1, 2, 4)},
      {"London", TableCellRef("html/table_0", 1, 2, 2, 4)},
      {"inner", TableCellRef("html/table_1", 0, 0, 1, 1)},
      {"after", std::nullopt},
  };
  EXPECT_EQ(cells, expected);
}

TEST(HtmlParser, FragmentsRecordEveryDomValue) {
  ParsedDocument doc = parse_text("<p>Call Ivan <b>Petrov</b><!-- c --> today</p>");
  ASSERT_EQ(doc.text_blocks.size(), 1u);
  EXPECT_EQ(doc.text_blocks[0].text, "Call Ivan Petrov today");
  EXPECT_EQ(doc.format, "html");
  EXPECT_EQ(doc.source_encoding, "utf-8");
  EXPECT_TRUE(doc.warnings.empty());
  // The fragment's single element is the root: paths are relative to the p, comments count.
  const auto& f = doc.html_offset_map.at("html/block/0").fragments;
  ASSERT_EQ(f.size(), 3u);  // the b's tail is empty and adds nothing
  EXPECT_EQ(f[0], HtmlSourceFragment({}, "text", 0, 10, 0, 10));
  EXPECT_EQ(f[1], HtmlSourceFragment({0}, "text", 10, 16, 0, 6));
  EXPECT_EQ(f[2], HtmlSourceFragment({1}, "tail", 16, 22, 0, 6));  // tail of the comment

  ParsedDocument attr = parse_text("<html><body><div><img alt=\"Пётр\"></div></body></html>");
  ASSERT_EQ(attr.text_blocks.size(), 1u);
  EXPECT_EQ(attr.html_offset_map.at("html/attr/0/alt").fragments[0],
            HtmlSourceFragment({0, 0, 0}, "attr", 0, 4, 0, 4, "alt"));
}

TEST(HtmlParser, EncodingsOfThePolicy) {
  EXPECT_EQ(parse_text("\xEF\xBB\xBF<p>x</p>").source_encoding, "utf-8-sig");
  ParsedDocument cp = parse_text("<html><head><meta charset=\"windows-1251\"></head><body><p>\xCF\xE5\xF2\xF0</p></body></html>");
  EXPECT_EQ(cp.source_encoding, "cp1251");
  ASSERT_EQ(cp.text_blocks.size(), 1u);
  EXPECT_EQ(cp.text_blocks[0].text, "Петр");
  // A utf-8 page that declares another charset is still read as what it decodes to.
  ParsedDocument u = parse_text("<html><head><meta charset=\"windows-1251\"></head><body><p>Пётр</p></body></html>");
  EXPECT_EQ(u.text_blocks[0].text, "Пётр");
}

TEST(HtmlParser, ErrorsAndHostileInput) {
  TempDir dir;
  try {
    HtmlParser().parse(dir / "missing.html");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(std::string(e.what()).rfind((dir / "missing.html").string() + ": failed to read html file (", 0), 0u);
  }
  EXPECT_THROW(HtmlParser().parse(dir.write("bin.html", std::string("<p>\0</p>", 8))), UnsupportedFormatError);

  const auto started = std::chrono::steady_clock::now();
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<div>";
  try {
    HtmlParser().parse(dir.write("deep.html", deep));
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_NE(std::string(e.what()).find("failed to parse html (markup is nested deeper than 256 levels)"),
              std::string::npos);
  }
  // Nesting just inside the limit is read, and unmatched end tags are harmless.
  std::string ok = "<html><body>";
  for (int i = 0; i < 200; ++i) ok += "<div>";
  ok += "deep";
  for (int i = 0; i < 100000; ++i) ok += "</span>";
  EXPECT_EQ(blocks_of(HtmlParser().parse(dir.write("ok.html", ok))), (Blocks{{"html/block/0", "deep"}}));
  std::string broken = "<p>a<b>b<i>c</p></b>&bogus; &#xD800; &#99999999; <a href=\"mailto:x@y.z";
  EXPECT_NO_THROW(HtmlParser().parse(dir.write("broken.html", broken)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // no hang
}

}  // namespace
}  // namespace quorvel
