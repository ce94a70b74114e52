/*
 * Checks the path from raw bytes to line blocks: decoding to UTF-8 with a cp1251 fallback,
 * splitting into lines with their endings, and the PlainTextParser that combines both. The rule
 * behind the cases is that nothing is lost: text plus endings rebuild the input, and cp1251 bytes
 * survive a round trip. Input that fits no accepted encoding is refused with a message instead of
 * being read with replacements.
 */
#include "core/parsers/plain_text.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/parsers/plain_text_parser.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

TEST(SplitLines, EveryBoundaryKind) {
  struct Case {
    std::string text;
    // Pairs of text and ending. Only \n, \r and \r\n count as endings; other separators close a
    // line but stay at the end of its text, so "a\fb" gives "a\f" and "b", both with an empty
    // ending.
    std::vector<std::pair<std::string, std::string>> lines;
  } cases[] = {
      {"", {}},
      {"a", {{"a", ""}}},
      {"a\n", {{"a", "\n"}}},
      {"a\r\nb\nc\rd", {{"a", "\r\n"}, {"b", "\n"}, {"c", "\r"}, {"d", ""}}},
      {"a\fb", {{"a\f", ""}, {"b", ""}}},
      {"a\vb\x1c" "c", {{"a\v", ""}, {"b\x1c", ""}, {"c", ""}}},
      {"x\u2028y\u2029z\u0085", {{"x\u2028", ""}, {"y\u2029", ""}, {"z\u0085", ""}}},
      {"\n\n", {{"", "\n"}, {"", "\n"}}},
      {"\r\r\n", {{"", "\r"}, {"", "\r\n"}}},
  };
  for (const auto& c : cases) {
    auto lines = split_lines_with_endings(c.text);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.text;
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.lines[i].first);
      EXPECT_EQ(lines[i].ending, c.lines[i].second);
      joined += lines[i].text + lines[i].ending;
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST(DecodePlainText, Policy) {
  EXPECT_EQ(decode_plain_text_bytes("héllo", "p").encoding, "utf-8");
  auto bom = decode_plain_text_bytes("\xEF\xBB\xBFhi", "p");
  EXPECT_EQ(bom.encoding, "utf-8-sig");
  EXPECT_EQ(bom.text, "hi");
  // 0xCF opens a two-byte UTF-8 sequence but 0xF0 cannot continue it, so the bytes are not UTF-8
  // and cp1251 is tried.
  auto legacy = decode_plain_text_bytes("\xcf\xf0\xe8\xe2\xe5\xf2", "p");  // "Привет" in cp1251
  EXPECT_EQ(legacy.encoding, "cp1251");
  EXPECT_EQ(legacy.text, "Привет");
  EXPECT_EQ(decode_plain_text_bytes("a\tb\fc\r\n", "p").text, "a\tb\fc\r\n");

  // Control bytes such as ESC and NUL mean binary. A byte order mark commits the input to UTF-8,
  // so there is no cp1251 fallback after it; 0x98 has no character in cp1251, so that fallback
  // fails too.
  struct Bad {
    std::string bytes;
    const char* message;
  } bad[] = {
      {"a\x1b[0m", "p: binary content is not supported as plain text"},
      {std::string("a\0", 2), "p: binary content is not supported as plain text"},
      {"\xEF\xBB\xBF\xcf\xf0", "p: text content is not valid utf-8"},
      {"\xcf\xf0\x98", "p: text content is not valid utf-8 or cp1251"},
  };
  for (const auto& b : bad) {
    try {
      decode_plain_text_bytes(b.bytes, "p");
      ADD_FAILURE() << b.message;
    } catch (const UnsupportedFormatError& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

TEST(Cp1251, RoundTripsEveryDefinedByte) {
  std::string all;
  // Covers 223 bytes: 0x20 to 0xFF without 0x98, which cp1251 leaves undefined.
  for (int b = 0x20; b < 0x100; ++b)
    if (b != 0x98) all.push_back(static_cast<char>(b));
  std::string utf8, back;
  ASSERT_TRUE(decode_cp1251(all, utf8));
  ASSERT_TRUE(encode_cp1251(utf8, back));
  EXPECT_EQ(back, all);
  EXPECT_FALSE(encode_cp1251("日本", back));
}

// CSV is read by fields (csv_test.cc); text and Markdown by lines.
TEST(PlainTextParser, BlocksEndingsAndLegacyWarning) {
  testing::TempDir dir;
  auto doc = PlainTextParser("txt").parse(dir.write("a.txt", "\xc8\xec\xff;1\r\n\r\nlast"));
  EXPECT_EQ(doc.format, "txt");
  ASSERT_EQ(doc.text_blocks.size(), 3u);
  EXPECT_EQ(doc.text_blocks[0].block_id, "line/0");
  EXPECT_EQ(doc.text_blocks[0].text, "Имя;1");
  // A blank line still makes a block, which keeps the number in the id equal to the line number
  // and line_endings parallel to the blocks.
  EXPECT_EQ(doc.text_blocks[1].text, "");
  EXPECT_EQ(doc.text_blocks[2].block_id, "line/2");
  EXPECT_EQ(doc.line_endings, (std::vector<std::string>{"\r\n", "\r\n", ""}));
  EXPECT_EQ(doc.source_encoding, "cp1251");
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_EQ(doc.warnings[0].code, "TEXT_ENCODING_LEGACY");
  EXPECT_EQ(doc.warnings[0].message, "Legacy cp1251 text encoding detected; output will preserve cp1251.");

  auto empty = PlainTextParser("txt").parse(dir.write("e.txt", ""));
  EXPECT_TRUE(empty.text_blocks.empty());
  EXPECT_TRUE(empty.warnings.empty());
  EXPECT_THROW(PlainTextParser("txt").parse(dir / "missing.txt"), ParseError);
}

}  // namespace
}  // namespace quorvel
