/*
 * Exercises the plain text writer end to end: bytes go into a temporary directory, the parser
 * turns them into blocks, a map ties spans in those blocks to tokens, and the written file is
 * compared byte for byte. The parse has to come from the same file the writer later reads, because
 * the writer takes both the path and the parsed document. Block ids count from zero, as "line/N"
 * for a line and "md/LINE/CELL" for a table cell, where LINE is the line in the file.
 */
#include "core/writers/plain_text_writer.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/parsers/plain_text_parser.h"
#include "core/text/utf8.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::read_bytes;
using testing::TempDir;

// The default surface "x" does not match the text being replaced. Replacements still land
// correctly, so the span decides what is cut, not the entity text.
Entity at(const std::string& block, int start, int end, const std::string& text = "x") {
  return Entity(TokenType::EMAIL, text, TextSpan(block, start, end), "email");
}

// Runs one parse and write with no fixed expectation, so callers can check either an unchanged
// copy or a replaced one. The output gets an "out-" prefix, which keeps the input file intact
// while the writer reads it.
std::string round_trip(const TempDir& dir, const std::string& name, const std::string& bytes,
                       const std::vector<std::pair<Entity, std::string>>& entries) {
  auto in = dir.write(name, bytes);
  auto doc = PlainTextParser("txt").parse(in);
  EntityTokenMap map;
  for (const auto& [e, t] : entries) map.set(e, t);
  auto out = dir / ("out-" + name);
  PlainTextWriter().write(in, doc, map, out);
  return read_bytes(out);
}

TEST(PlainTextWriter, UnchangedInputsSurviveByteForByte) {
  TempDir dir;
  // The samples mix CRLF, LF and a lone CR, a form feed, Unicode line separators, a BOM, non-UTF-8
  // bytes and an empty file. The BOM literal is split in two because the "b" of "bom" would
  // otherwise be read as another hex digit of the escape.
  const std::string samples[] = {
      "",
      "a\r\nb\nc\rd",
      "a\fb",
      "\xEF\xBB\xBF" "bom line\n",
      "\xcf\xf0\xe8\xe2\xe5\xf2\r\n",  // cp1251
      "trailing\n\n",
      "x\u2028y\u0085z",
  };
  int i = 0;
  for (const auto& s : samples) EXPECT_EQ(round_trip(dir, "s" + std::to_string(i++) + ".txt", s, {}), s);
}

TEST(PlainTextWriter, ReplacesByCodePointsKeepingEncoding) {
  TempDir dir;
  // cp1251 "Иван ivan@x.ru\r\n" then a line without ending.
  std::string input = "\xc8\xe2\xe0\xed ivan@x.ru\r\nend";
  // "Иван " is five code points and the address nine, which gives the half-open span 5 to 14.
  auto out = round_trip(dir, "cp.txt", input, {{at("line/0", 5, 14), "[EMAIL_1]"}});
  EXPECT_EQ(out, "\xc8\xe2\xe0\xed [EMAIL_1]\r\nend");

  // Offsets skip the BOM and count Ж as one although it takes two bytes, so the first address is 2
  // to 8 and the second 11 to 17. Both refer to the original line: the longer first token must not
  // shift the second.
  auto utf = round_trip(dir, "bom.txt", "\xEF\xBB\xBFЖ a@b.cd и c@d.ef\n",
                        {{at("line/0", 2, 8), "[EMAIL_1]"}, {at("line/0", 11, 17), "[EMAIL_2]"}});
  EXPECT_EQ(utf, "\xEF\xBB\xBFЖ [EMAIL_1] и [EMAIL_2]\n");
}

// Markdown table cells: tokens land inside their cells, pipes, padding, the delimiter row
// and every other byte stay; a cell and a line block on other lines in one run.
TEST(PlainTextWriter, MarkdownCellsKeepTheTable) {
  TempDir dir;
  const std::string input =
      "Parties of Zorina Quell\r\n| Role | Name |  E-mail |\r\n|:--|--|--|\r\n"
      "| Buyer \\| lead | Zorina Quell |zq@x.ru|\r\n| Seller | Odo Brandt | — |\r\n";
  auto in = dir.write("t.md", input);
  auto doc = PlainTextParser("md").parse(in);
  // Turns the byte position of the first occurrence into code points, which spans use. The block
  // must exist and contain the surface, since neither is checked here.
  auto span_of = [&](const std::string& block, const std::string& surface) {
    const std::string& text = doc.text_blocks[*doc.block_index(block)].text;
    const int start = static_cast<int>(utf8::length(std::string_view(text).substr(0, text.find(surface))));
    return at(block, start, start + static_cast<int>(utf8::length(surface)), surface);
  };
  EntityTokenMap map;
  map.set(span_of("line/0", "Zorina Quell"), "[Person_1]");
  map.set(span_of("md/3/1", "Zorina Quell"), "[Person_1]");
  map.set(span_of("md/3/2", "zq@x.ru"), "[EMAIL_1]");
  map.set(span_of("md/4/1", "Brandt"), "[Person_2]");
  // The escaped pipe does not end a cell, so "Buyer \| lead" is all cell 0. This entry is added
  // after later cells, so the output must not depend on the order of insertion.
  map.set(span_of("md/3/0", "lead"), "[Person_3]");
  PlainTextWriter(".md").write(in, doc, map, dir / "out.md");
  EXPECT_EQ(read_bytes(dir / "out.md"),
            "Parties of [Person_1]\r\n| Role | Name |  E-mail |\r\n|:--|--|--|\r\n"
            "| Buyer \\| [Person_3] | [Person_1] |[EMAIL_1]|\r\n| Seller | Odo [Person_2] | — |\r\n");
  // A file changed between parsing and writing is refused, not patched at the wrong place.
  dir.write("t.md", "x\n| a | b |\n|--|--|\n| c | d |\n| e | f |\n");
  try {
    // The map and document still describe the first table. The new file also has five lines with
    // table rows at 3 and 4, so a line count alone would not reveal the change.
    PlainTextWriter(".md").write(in, doc, map, dir / "out2.md");
    ADD_FAILURE() << "no error";
  } catch (const WriteError& e) {
    EXPECT_NE(std::string(e.what()).find("no longer matches"), std::string::npos) << e.what();
  }
}

TEST(PlainTextWriter, RejectsBadBlockReferences) {
  TempDir dir;
  auto in = dir.write("a.txt", "one\ntwo\n");
  auto doc = PlainTextParser("txt").parse(in);
  struct Case {
    std::string block;
    int start, end;
    std::string message;
  } cases[] = {
      {"line/9", 0, 1, "missing parsed text for plain text block 'line/9'"},
      {"line/0", 2, 9, "line/0: span [2:9] extends beyond line length 3"},
  };
  for (const auto& c : cases) {
    // A fresh map for each case leaves one bad reference, so the message can only come from it.
    EntityTokenMap map;
    map.set(at(c.block, c.start, c.end), "[T_1]");
    try {
      PlainTextWriter().write(in, doc, map, dir / "o.txt");
      ADD_FAILURE() << c.message;
    } catch (const WriteError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // A parsed document whose ids do not follow the grammar.
  ParsedDocument odd = doc;
  // These blocks have text, which gets them past the "missing parsed text" error above. The first
  // then fails on the form of its id, the second on a line number past the end of the two-line
  // file.
  odd.text_blocks.push_back(TextBlock{"para/1", "x", {}, std::nullopt});
  odd.text_blocks.push_back(TextBlock{"line/5", "x", {}, std::nullopt});
  EntityTokenMap m1, m2;
  m1.set(at("para/1", 0, 1), "[T_1]");
  m2.set(at("line/5", 0, 1), "[T_1]");
  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception and
  // fails if none was thrown.
  EXPECT_THROW(
      {
        try {
          PlainTextWriter().write(in, odd, m1, dir / "o.txt");
        } catch (const WriteError& e) {
          EXPECT_STREQ(e.what(), "invalid plain text block id 'para/1'");
          throw;
        }
      },
      WriteError);
  EXPECT_THROW(
      {
        try {
          PlainTextWriter().write(in, odd, m2, dir / "o.txt");
        } catch (const WriteError& e) {
          EXPECT_STREQ(e.what(), "plain text block 'line/5' is outside available lines");
          throw;
        }
      },
      WriteError);
}

}  // namespace
}  // namespace quorvel
