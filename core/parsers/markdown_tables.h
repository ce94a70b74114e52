// Tables of Markdown text (the GitHub form): a header row, a delimiter row of dashes with
// optional alignment colons ("| --- | :-: |"), and body rows, cells separated by "|"
// ("\|" is a pipe inside a cell). The reader gives every non-empty cell its place, so the
// plain-text parser can make one block per cell and the writer can find the same bytes again.
//
// Recognised: optional leading and trailing pipes, up to three spaces of indentation, rows
// with more or fewer cells than the header. A table needs a pipe in its header and its
// delimiter row, and as many delimiter cells as header cells; it ends at the first line
// without a pipe. Lines inside fenced code blocks (``` or ~~~) are never table rows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::markdown {

// A cell's content in its line, in bytes, white space around it excluded (empty when
// the cell is blank: start == end).
struct CellRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const CellRange&) const = default;
};

// The cells of one table row, in order.
std::vector<CellRange> split_row(std::string_view line);

struct TableRow {
  std::size_t line = 0;  // index of the line in the text
  std::vector<CellRange> cells;
};

struct Table {
  std::size_t delimiter_line = 0;
  std::vector<TableRow> rows;  // the header first, then the body rows (the delimiter row excluded)
  std::size_t width = 0;       // the most cells of any row
};

// The tables among `lines` (lines without their endings), in order.
std::vector<Table> find_tables(const std::vector<std::string_view>& lines);

// Block ids of table cells: "md/{line}/{col}", the line zero-based like "line/{index}" and
// the column zero-based.
std::string block_id(std::size_t line, std::size_t col);
// (line, col) of a cell block id, or nullopt when `id` is not one.
std::optional<std::pair<std::size_t, std::size_t>> parse_block_id(std::string_view id);

}  // namespace quorvel::markdown
