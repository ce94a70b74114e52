/*
 * Runs CSV bytes through PlainTextParser and CsvWriter and compares the output byte for byte. The
 * parser turns fields into text blocks, findings are keyed to those blocks in an EntityTokenMap,
 * and the writer has to put the tokens back at the matching places of the original file.
 * Delimiters, quoting, line ends and encoding must survive, and a token that cannot be placed
 * without changing the structure is refused with WriteError.
 */
#include "core/writers/csv_writer.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/parsers/plain_text_parser.h"
#include "core/text/utf8.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using testing::read_bytes;
using testing::TempDir;

// A finding of `surface` in the block `block_id` (its first occurrence).
struct Mask {
  // For a field this is csv/record/field, both counted from 1: csv/2/2 is the second field of the
  // second record.
  std::string block_id;
  // Given as the parsed text has it: in UTF-8, with doubled quotes reduced to one.
  std::string surface;
  std::string token;
};

std::string write_csv(const TempDir& dir, const std::string& name, const std::string& bytes,
                      const std::vector<Mask>& masks) {
  auto in = dir.write(name, bytes);
  auto doc = PlainTextParser("csv").parse(in);
  EntityTokenMap map;
  for (const auto& m : masks) {
    auto index = doc.block_index(m.block_id);
    if (!index) throw std::runtime_error("no block " + m.block_id);
    const std::string& text = doc.text_blocks[*index].text;
    const std::size_t at = text.find(m.surface);
    if (at == std::string::npos) throw std::runtime_error(m.surface + " not in " + m.block_id);
    // find returns a byte offset while TextSpan counts code points, so the text before the match
    // is measured again. Петров at the start of a field gives 0 to 6, although it takes 12 bytes
    // in UTF-8.
    const int start = static_cast<int>(utf8::length(std::string_view(text).substr(0, at)));
    map.set(Entity(TokenType::PERSON, m.surface,
                   TextSpan(m.block_id, start, start + static_cast<int>(utf8::length(m.surface))), "person_en"),
            m.token);
  }
  auto out = dir / ("out-" + name);
  CsvWriter().write(in, doc, map, out);
  return read_bytes(out);
}

TEST(CsvWriter, FilesWithoutFindingsComeBackByteForByte) {
  TempDir dir;
  const std::string samples[] = {
      "",
      "a,b\r\nc,d",
      "\"q,1\";x\n\n;\n",
      "\xEF\xBB\xBF" "name,phone\n",
      "\xc8\xec\xff;\xd4\xe0\xec\xe8\xeb\xe8\xff\r\n",  // cp1251
      "a,b,\n\"\"\"quoted\"\"\",\"multi\r\nline\"\r",
      "\"never closed,x\ny\n",  // read by lines
  };
  int i = 0;
  for (const auto& s : samples) EXPECT_EQ(write_csv(dir, "s" + std::to_string(i++) + ".csv", s, {}), s);
}

TEST(CsvWriter, ReplacesInsideTheFieldAndNowhereElse) {
  TempDir dir;
  struct Case {
    std::string input;
    std::vector<Mask> masks;
    std::string expected;
  };
  // Offsets in the parsed value and in the file differ once quotes are doubled. In the third case
  // the value is say "Ivanov" now, and the surface takes 8 characters of it, 4 to 12, but 10 bytes
  // of the file.
  const Case cases[] = {
      {"id,client_name\r\n1,Laura Whitfield\r\n2,  Derek Banks  \r\n",
       {{"csv/2/2", "Laura Whitfield", "[Person_1]"}, {"csv/3/2", "Derek Banks", "[Person_2]"}},
       "id,client_name\r\n1,[Person_1]\r\n2,  [Person_2]  \r\n"},
      // In a quoted field the token stays inside the quotes; doubled quotes around it stay.
      {"\"Whitfield, Laura \"\"LW\"\"\",x\n",
       {{"csv/1/1", "Laura", "[Person_1]"}},
       "\"Whitfield, [Person_1] \"\"LW\"\"\",x\n"},
      // A span over a doubled quote takes both bytes of it.
      {"\"say \"\"Ivanov\"\" now\"\n", {{"csv/1/1", "\"Ivanov\"", "[Person_1]"}}, "\"say [Person_1] now\"\n"},
      // A value with a line break inside.
      {"\"Ivanov\r\nIvan\";b\r\n", {{"csv/1/1", "Ivanov", "[Person_1]"}}, "\"[Person_1]\r\nIvan\";b\r\n"},
      {"\"a\";\"Ivan\"\n", {{"csv/1/2", "Ivan", "[X;Y]"}}, "\"a\";\"[X;Y]\"\n"},       // separator inside quotes
      {"\"a\";\"Ivan\"\n", {{"csv/1/2", "Ivan", "say \"x\""}}, "\"a\";\"say \"\"x\"\"\"\n"},  // quote doubled
      // cp1251 in, cp1251 out; tab dialect.
      {"\xc8\xe2\xe0\xed\t\xcf\xe5\xf2\xf0\xee\xe2\n",
       {{"csv/1/2", "Петров", "[Person_1]"}},
       "\xc8\xe2\xe0\xed\t[Person_1]\n"},
  };
  int i = 0;
  for (const auto& c : cases)
    EXPECT_EQ(write_csv(dir, "c" + std::to_string(i++) + ".csv", c.input, c.masks), c.expected) << c.input;
}

TEST(CsvWriter, RefusesWhatWouldBreakTheFile) {
  TempDir dir;
  struct Case {
    std::string input;
    Mask mask;
    std::string error;
  };
  // A separator, a line break and a quote each need a quoted field, and the writer does not add
  // quotes to a bare one.
  const Case cases[] = {
      {"a,Ivan\n", {"csv/1/2", "Ivan", "[X,Y]"}, "csv/1/2: token '[X,Y]' would need quoting in an unquoted CSV field"},
      {"a,Ivan\n", {"csv/1/2", "Ivan", "x\ny"}, "would need quoting"},
      {"a,Ivan\n", {"csv/1/2", "Ivan", "\"x"}, "would need quoting"},
  };
  int i = 0;
  for (const auto& c : cases) {
    try {
      write_csv(dir, "r" + std::to_string(i++) + ".csv", c.input, {c.mask});
      ADD_FAILURE() << c.mask.token;
    } catch (const WriteError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }

  // Block ids that do not name a field of the file.
  auto in = dir.write("ids.csv", "a,b\n");
  auto doc = PlainTextParser("csv").parse(in);
  // Record 5 does not exist, x is not a number, and line/0 belongs to files read by lines. The
  // block is added to the copied document so that the id is known there and only the file lacks
  // it.
  for (const char* id : {"csv/5/1", "csv/x/1", "line/0"}) {
    ParsedDocument changed = doc;
    changed.text_blocks.push_back(TextBlock{id, "b", {}, std::nullopt});
    EntityTokenMap map;
    map.set(Entity(TokenType::PERSON, "b", TextSpan(id, 0, 1), "person_en"), "[P]");
    EXPECT_THROW(CsvWriter().write(in, changed, map, dir / "o.csv"), WriteError) << id;
  }
  EntityTokenMap beyond;
  // The field b has one character, so an end of 2 is outside it.
  beyond.set(Entity(TokenType::PERSON, "b", TextSpan("csv/1/2", 0, 2), "person_en"), "[P]");
  EXPECT_THROW(CsvWriter().write(in, doc, beyond, dir / "o.csv"), WriteError);
}

TEST(CsvWriter, MalformedCsvIsWrittenByLines) {
  TempDir dir;
  const std::string input = "\"open,Ivan Petrov\nnext\n";
  auto in = dir.write("m.csv", input);
  auto doc = PlainTextParser("csv").parse(in);
  EntityTokenMap map;
  // The unclosed quote makes the parser fall back to whole lines, counted from 0. The quote, open
  // and the comma fill 0 to 6, and the name ends at 17.
  map.set(Entity(TokenType::PERSON, "Ivan Petrov", TextSpan("line/0", 6, 17), "person_en"), "[Person_1]");
  CsvWriter().write(in, doc, map, dir / "o.csv");
  EXPECT_EQ(read_bytes(dir / "o.csv"), "\"open,[Person_1]\nnext\n");
}

}  // namespace
}  // namespace quorvel
