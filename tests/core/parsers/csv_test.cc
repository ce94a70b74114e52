#include "core/parsers/csv.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/parsers/plain_text_parser.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

using Values = std::vector<std::vector<std::string>>;

Values values_of(const csv::ReadResult& r) {
  Values out;
  for (const auto& record : r.records) {
    auto& row = out.emplace_back();
    for (const auto& f : record.fields) row.push_back(f.value);
  }
  return out;
}

TEST(CsvSniffer, PicksTheSeparatorThatSplitsRecordsConsistently) {
  struct Case {
    std::string text;
    char expected;
  };
  const Case cases[] = {
      {"a,b,c\n1,2,3\n", ','},
      {"a;b;c\n1;2;3\n", ';'},
      {"a\tb\n1\t2\n", '\t'},
      {"Name;Amount\nIvan;1,5\nPetr;2,5\n", ';'},         // decimal commas do not split records
      {"\"x;y\",b\n\"p;q\",c\n", ','},                   // separators inside quotes do not count
      {"a,b\n\"multi\nline; with; semis\",c\n", ','},    // nor inside a quoted line break
      {"Фамилия\tИмя\tТелефон\nИванов\tИван\t+7 916 123-45-67\n", '\t'},
      {"one column\nonly\n", ','},                       // nothing splits: the default
      {"", ','},
      {"a;b\n\"never closed;x\n", ';'},                  // an open quote ends the sample
  };
  for (const auto& c : cases) EXPECT_EQ(csv::sniff_dialect(c.text).delimiter, c.expected) << c.text;

  // Only the first 64 KiB are read: a long file is sniffed from its head.
  std::string long_text;
  while (long_text.size() < 200 * 1024) long_text += "a;b;c\n";
  long_text += "x,y,z,w,v\n";
  EXPECT_EQ(csv::sniff_dialect(long_text).delimiter, ';');
}

// Expected values checked against Python's csv.reader on the same text.
TEST(CsvReader, ReadsRfc4180Records) {
  struct Case {
    std::string text;
    char delimiter;
    Values expected;
  };
  const Case cases[] = {
      {"a,b\r\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
      {"\"a,b\",c\n", ',', {{"a,b", "c"}}},
      {"\"he said \"\"hi\"\"\",x\n", ',', {{"he said \"hi\"", "x"}}},
      {"\"line1\r\nline2\",z\n", ',', {{"line1\r\nline2", "z"}}},
      {"a,,c\n", ',', {{"a", "", "c"}}},
      {"a,b,\n", ',', {{"a", "b", ""}}},
      {"\n\na\n", ',', {{""}, {""}, {"a"}}},
      {"5\" disk,x", ',', {{"5\" disk", "x"}}},  // a quote inside a bare field is text
      {"x\ry\r", ',', {{"x"}, {"y"}}},
      {"\"\"", ',', {{""}}},
      {"a;b,c;\"d;e\"\n", ';', {{"a", "b,c", "d;e"}}},
      {"Иванов\t\"Иван\tИванович\"\n", '\t', {{"Иванов", "Иван\tИванович"}}},
      {"", ',', {}},
  };
  for (const auto& c : cases) {
    auto r = csv::read(c.text, csv::Dialect{c.delimiter});
    EXPECT_FALSE(r.error) << c.text << ": " << *r.error;
    EXPECT_EQ(values_of(r), c.expected) << c.text;
  }
}

TEST(CsvReader, RefusesMalformedTextWithALineNumber) {
  struct Case {
    std::string text;
    std::size_t max_fields;
    std::string error;
  };
  const Case cases[] = {
      {"a,b\n\"abc,d\nmore\n", 100, "unterminated quoted field starting on line 2"},
      {"a\n\"x\ny\"z,d", 100, "unexpected character after a closing quote on line 3"},
      {"a,b,c", 2, "more than 2 fields"},
  };
  for (const auto& c : cases) {
    auto r = csv::read(c.text, csv::Dialect{','}, c.max_fields);
    ASSERT_TRUE(r.error) << c.text;
    EXPECT_EQ(*r.error, c.error);
  }
}

TEST(CsvReader, FieldBytesAndValueOffsets) {
  const std::string text = "id,\"Smith, \"\"J\"\" é\"\r\n7,x\n";
  auto r = csv::read(text, csv::Dialect{','});
  ASSERT_FALSE(r.error);
  const csv::Field& f = r.records[0].fields[1];
  EXPECT_TRUE(f.quoted);
  EXPECT_EQ(text.substr(f.raw_start, f.raw_end - f.raw_start), "\"Smith, \"\"J\"\" é\"");
  EXPECT_EQ(f.value, "Smith, \"J\" é");
  auto offsets = csv::value_offsets(text, f);
  ASSERT_EQ(offsets.size(), 13u);  // 12 code points and the end
  EXPECT_EQ(offsets[0], 4u);        // after the opening quote
  EXPECT_EQ(offsets[7], 11u);       // the first doubled quote: two bytes, one character
  EXPECT_EQ(offsets[8], 13u);
  EXPECT_EQ(offsets[11], 17u);      // "é" is two bytes
  EXPECT_EQ(offsets[12], 19u);      // before the closing quote
  const csv::Field& bare = r.records[1].fields[1];
  EXPECT_EQ(csv::value_offsets(text, bare), (std::vector<std::size_t>{24, 25}));
}

TEST(CsvBlockIds, OneBasedRowAndColumn) {
  EXPECT_EQ(csv::block_id(0, 0), "csv/1/1");
  EXPECT_EQ(csv::block_id(9, 2), "csv/10/3");
  EXPECT_EQ(csv::parse_block_id("csv/10/3"), std::make_pair(std::size_t{9}, std::size_t{2}));
  for (const char* bad : {"csv/0/1", "csv/1", "csv/1/x", "csv/01/1", "line/1", "csv/1/2/3", "csv//1"})
    EXPECT_FALSE(csv::parse_block_id(bad)) << bad;
}

TEST(CsvParser, OneBlockPerNonEmptyFieldWithItsCell) {
  testing::TempDir dir;
  auto doc = PlainTextParser("csv").parse(dir.write("a.csv", "name;note\r\n\"Иванов; Иван\";\r\n;\"a\nb\"\r\n"));
  EXPECT_EQ(doc.format, "csv");
  ASSERT_EQ(doc.text_blocks.size(), 4u);
  const std::pair<std::string, std::string> expected[] = {
      {"csv/1/1", "name"}, {"csv/1/2", "note"}, {"csv/2/1", "Иванов; Иван"}, {"csv/3/2", "a\nb"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(doc.text_blocks[i].block_id, expected[i].first);
    EXPECT_EQ(doc.text_blocks[i].text, expected[i].second);
  }
  EXPECT_EQ(doc.text_blocks[3].table, TableCellRef("csv", 2, 1, 3, 2));
  EXPECT_TRUE(doc.warnings.empty());
}

TEST(CsvParser, HostileInputFallsBackOrFailsClearly) {
  testing::TempDir dir;
  // An unclosed quote: read by lines, with a warning saying why.
  auto doc = PlainTextParser("csv").parse(dir.write("open.csv", "a,b\n\"never closed,x\ny,z\n"));
  ASSERT_EQ(doc.text_blocks.size(), 3u);
  EXPECT_EQ(doc.text_blocks[1].block_id, "line/1");
  EXPECT_EQ(doc.text_blocks[1].text, "\"never closed,x");
  ASSERT_EQ(doc.warnings.size(), 1u);
  EXPECT_EQ(doc.warnings[0].code, "CSV_READ_AS_LINES");
  EXPECT_NE(doc.warnings[0].message.find("unterminated quoted field starting on line 2"), std::string::npos);

  // A huge quoted field full of separators and doubled quotes is one block.
  std::string big = "\"";
  for (int i = 0; i < 200000; ++i) big += "x,\"\";\n";
  big += "\",tail\n";
  auto huge = PlainTextParser("csv").parse(dir.write("big.csv", big));
  ASSERT_EQ(huge.text_blocks.size(), 2u);
  EXPECT_EQ(huge.text_blocks[0].text.size(), 200000u * 5);
  EXPECT_EQ(huge.text_blocks[1].text, "tail");

  // A NUL byte is binary content; bytes that are neither UTF-8 nor cp1251 are refused.
  EXPECT_THROW(PlainTextParser("csv").parse(dir.write("nul.csv", std::string("a,b\0,c\n", 7))),
               UnsupportedFormatError);
  EXPECT_THROW(PlainTextParser("csv").parse(dir.write("bad.csv", "a,\x98\n")), UnsupportedFormatError);
  // Invalid UTF-8 that is valid cp1251 is read as cp1251, fields and all.
  auto legacy = PlainTextParser("csv").parse(dir.write("cp.csv", "\xc8\xec\xff;1\r\n"));
  ASSERT_EQ(legacy.text_blocks.size(), 2u);
  EXPECT_EQ(legacy.text_blocks[0].text, "Имя");
  EXPECT_EQ(legacy.source_encoding, "cp1251");
}

}  // namespace
}  // namespace quorvel
