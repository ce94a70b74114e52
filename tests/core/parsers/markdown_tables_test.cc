#include "core/parsers/markdown_tables.h"

#include <gtest/gtest.h>

#include <tuple>

#include "core/parsers/plain_text_parser.h"
#include "tests/support/temp_dir.h"

namespace quorvel::markdown {
namespace {

std::vector<std::string> cell_texts(std::string_view line) {
  std::vector<std::string> out;
  for (const auto& c : split_row(line)) out.emplace_back(line.substr(c.start, c.end - c.start));
  return out;
}

using Texts = std::vector<std::string>;

TEST(MarkdownTables, SplitRow) {
  struct Case {
    const char* line;
    Texts cells;
  };
  const Case cases[] = {
      {"| Role | Name | E-mail |", {"Role", "Name", "E-mail"}},
      {"Role | Name", {"Role", "Name"}},
      {"   |a|b|  ", {"a", "b"}},
      {"| a |  | c |", {"a", "", "c"}},
      {"| a \\| b | c |", {"a \\| b", "c"}},  // an escaped pipe stays in its cell
      {"| a | b \\|", {"a", "b \\|"}},          // an escaped pipe does not close the row
      {"| a | b \\\\|", {"a", "b \\\\"}},       // an escaped backslash before a closing pipe
      {"|", {""}},
      {"| Иван Петров | ivan@x.ru |", {"Иван Петров", "ivan@x.ru"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(cell_texts(c.line), c.cells);
  }
}

// Which lines form tables: (header line, delimiter line, rows including the header).
TEST(MarkdownTables, FindTables) {
  struct Case {
    std::vector<std::string_view> lines;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> tables;
  };
  const Case cases[] = {
      {{"| a | b |", "|---|:-:|", "| 1 | 2 |", "| 3 |", "after"}, {{0, 1, 3}}},
      {{"a | b", "--- | ---", "1 | 2"}, {{0, 1, 2}}},
      {{"intro", "| a | b |", "| - | - |", "", "| x | y |"}, {{1, 2, 1}}},
      // Header and delimiter must agree in cells; a delimiter needs dashes.
      {{"| a | b |", "| --- |", "| 1 | 2 |"}, {}},
      {{"| a | b |", "| :: | -- |"}, {}},
      // A setext heading or a rule is no table; four spaces of indentation is code.
      {{"Title", "---"}, {}},
      {{"    | a | b |", "    |---|---|"}, {}},
      // Inside a fenced code block nothing is a table; after it tables are read again.
      {{"```", "| a | b |", "|---|---|", "```", "| c | d |", "|---|---|", "| 1 | 2 |"}, {{4, 5, 2}}},
      {{"~~~md", "| a | b |", "|---|---|", "```", "| a | b |", "~~~"}, {}},
      {{"| a | b |"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> got;
    for (const auto& t : find_tables(c.lines)) got.emplace_back(t.rows.front().line, t.delimiter_line, t.rows.size());
    EXPECT_EQ(got, c.tables);
  }
}

// Hostile shapes stay linear: a row of 100,000 cells, 100,000 escapes, a table of 50,000
// rows, a line of pipes only.
TEST(MarkdownTables, HostileInputStaysLinear) {
  std::string wide, dashes;
  for (int i = 0; i < 100000; ++i) {
    wide += "|x";
    dashes += "|-";
  }
  EXPECT_EQ(split_row(wide).size(), 100000u);
  EXPECT_EQ(find_tables({wide, dashes}).size(), 1u);
  EXPECT_EQ(split_row(std::string(200000, '\\') + "|").size(), 1u);
  EXPECT_EQ(split_row(std::string(100000, '|')).size(), 99999u);
  std::vector<std::string> rows = {"| a | b |", "|---|---|"};
  for (int i = 0; i < 50000; ++i) rows.push_back("| " + std::to_string(i) + " | x |");
  std::vector<std::string_view> views(rows.begin(), rows.end());
  const auto tables = find_tables(views);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].rows.size(), 50001u);
}

TEST(MarkdownTables, BlockIds) {
  EXPECT_EQ(block_id(12, 0), "md/12/0");
  EXPECT_EQ(parse_block_id("md/12/0"), std::make_pair(std::size_t{12}, std::size_t{0}));
  for (const char* bad : {"line/3", "md/3", "md/3/", "md//1", "md/-1/2", "md/1/2x", "md/1/+2", "md/99999999999999999999/1"})
    EXPECT_FALSE(parse_block_id(bad)) << bad;
}

// The parser: every non-empty cell of a table row is a block with its place; other lines,
// the delimiter row included, stay line blocks.
TEST(MarkdownTables, ParserMakesCellBlocks) {
  testing::TempDir dir;
  auto doc = PlainTextParser("md").parse(
      dir.write("p.md", "# Parties\n\n| Role | Name |\n|---|---|\n| Buyer | Zorina Quell |\n|  | Odo Brandt |\nEnd\n"));
  std::vector<std::string> got;
  for (const auto& b : doc.text_blocks) {
    std::string place;
    if (b.table)
      place = " @" + b.table->table_id() + ":" + std::to_string(b.table->row()) + "," + std::to_string(b.table->col()) +
              "/" + std::to_string(b.table->row_count()) + "x" + std::to_string(b.table->col_count());
    got.push_back(b.block_id + "=" + b.text + place);
  }
  EXPECT_EQ(got, (Texts{"line/0=# Parties", "line/1=", "md/2/0=Role @md/table_0:0,0/3x2",
                        "md/2/1=Name @md/table_0:0,1/3x2", "line/3=|---|---|", "md/4/0=Buyer @md/table_0:1,0/3x2",
                        "md/4/1=Zorina Quell @md/table_0:1,1/3x2", "md/5/1=Odo Brandt @md/table_0:2,1/3x2", "line/6=End"}));
  EXPECT_EQ(doc.line_endings.size(), 7u);
  // Plain text is never read as a table.
  auto txt = PlainTextParser("txt").parse(dir.write("p.txt", "| a | b |\n|---|---|\n| 1 | 2 |\n"));
  EXPECT_EQ(txt.text_blocks.size(), 3u);
  EXPECT_FALSE(txt.text_blocks[0].table);
}

}  // namespace
}  // namespace quorvel::markdown
