/*
 * Finds tables in one forward pass over the lines and cuts their rows into byte ranges, so cells
 * point into the caller's lines instead of copying them. find_tables tracks code fences, tests two
 * adjacent lines as header and delimiter, then takes body rows until a line cannot be a row or is
 * a fence. split_row serves header, delimiter and body alike, which makes their cell counts
 * comparable. The id functions turn a line and column into a string and back.
 */
#include "core/parsers/markdown_tables.h"

#include <algorithm>
#include <charconv>

namespace quorvel::markdown {
namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

std::size_t indentation(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

// Whether `line` holds a "|" that is not escaped.
bool has_pipe(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The character after a backslash is skipped whatever it is: "\|" hides its pipe, while in
    // "\\|" the first backslash hides the second and the pipe counts.
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '|') {
      return true;
    }
  }
  return false;
}

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_blank_char(c); });
}

CellRange trimmed(std::string_view line, std::size_t start, std::size_t end) {
  while (start < end && is_blank_char(line[start])) ++start;
  while (end > start && is_blank_char(line[end - 1])) --end;
  return CellRange{start, end};
}

bool is_delimiter_cell(std::string_view cell) {
  // One colon may go from each end, and at least one dash must remain: ":-:" passes, ":" and "::"
  // end up empty and fail.
  if (!cell.empty() && cell.front() == ':') cell.remove_prefix(1);
  if (!cell.empty() && cell.back() == ':') cell.remove_suffix(1);
  return !cell.empty() && std::all_of(cell.begin(), cell.end(), [](char c) { return c == '-'; });
}

// A fence opening or closing a code block: three backticks or tildes after at most three spaces.
std::optional<char> fence_of(std::string_view line) {
  const std::size_t i = indentation(line);
  if (i > 3 || line.size() < i + 3) return std::nullopt;
  const char c = line[i];
  if ((c == '`' || c == '~') && line[i + 1] == c && line[i + 2] == c) return c;
  return std::nullopt;
}

bool can_be_row(std::string_view line) { return indentation(line) <= 3 && !is_blank(line) && has_pipe(line); }

}  // namespace

// Both outer pipes are dropped before cutting, so "| a | b |" and "a | b" each give two cells. The
// result has at least one cell, even for an empty line.
std::vector<CellRange> split_row(std::string_view line) {
  std::size_t begin = indentation(line);
  std::size_t end = line.size();
  while (end > begin && is_blank_char(line[end - 1])) --end;
  if (begin < end && line[begin] == '|') ++begin;
  // A trailing pipe closes the row unless it is escaped.
  if (end > begin && line[end - 1] == '|') {
    // An even run of backslashes escapes only itself and leaves the pipe real: "a \|" keeps its
    // pipe as cell text, "a \\|" loses it as the closing pipe.
    std::size_t backslashes = 0;
    for (std::size_t k = end - 1; k > begin && line[k - 1] == '\\'; --k) ++backslashes;
    if (backslashes % 2 == 0) --end;
  }
  std::vector<CellRange> cells;
  std::size_t start = begin;
  for (std::size_t i = begin; i < end; ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(trimmed(line, start, i));
      start = i + 1;
    }
  }
  // What follows the last separator is a cell even when blank: "a||" loses its closing pipe and
  // gives "a" and an empty cell.
  cells.push_back(trimmed(line, start, std::max(start, end)));
  return cells;
}

std::vector<Table> find_tables(const std::vector<std::string_view>& lines) {
  std::vector<Table> tables;
  std::optional<char> fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Fence lines are handled before the table test. Only the character that opened a block closes
    // it, so "~~~" inside a backtick block changes nothing.
    if (auto f = fence_of(lines[i])) {
      if (!fence) {
        fence = f;
      } else if (*fence == *f) {
        fence.reset();
      }
      continue;
    }
    if (fence || i + 1 >= lines.size() || !can_be_row(lines[i]) || !can_be_row(lines[i + 1])) continue;
    const std::vector<CellRange> delimiter = split_row(lines[i + 1]);
    const bool is_delimiter = std::all_of(delimiter.begin(), delimiter.end(), [&](const CellRange& c) {
      return is_delimiter_cell(lines[i + 1].substr(c.start, c.end - c.start));
    });
    std::vector<CellRange> header = split_row(lines[i]);
    // On a mismatch only the header line is given up; the next pass tries the would-be delimiter
    // line as a header.
    if (!is_delimiter || header.size() != delimiter.size()) continue;
    Table& table = tables.emplace_back();
    table.delimiter_line = i + 1;
    table.rows.push_back(TableRow{i, std::move(header)});
    std::size_t next = i + 2;
    // A fence line may hold a pipe too. It has to end the table here so that the outer loop sees
    // it and opens the code block.
    while (next < lines.size() && can_be_row(lines[next]) && !fence_of(lines[next])) {
      table.rows.push_back(TableRow{next, split_row(lines[next])});
      ++next;
    }
    for (const auto& row : table.rows) table.width = std::max(table.width, row.cells.size());
    // The loop's own increment then lands on the first line after the table, which may be a fence
    // or another header.
    i = next - 1;
  }
  return tables;
}

std::string block_id(std::size_t line, std::size_t col) {
  return "md/" + std::to_string(line) + "/" + std::to_string(col);
}

std::optional<std::pair<std::size_t, std::size_t>> parse_block_id(std::string_view id) {
  constexpr std::string_view prefix = "md/";
  if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
  id.remove_prefix(prefix.size());
  const std::size_t slash = id.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<std::size_t> {
    std::size_t value = 0;
    if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow and leftover characters both fail: "md/3/0" gives (3, 0), but "md/3/0/1" leaves
    // "0/1" as the column and gives nullopt.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
  };
  auto line = number(id.substr(0, slash));
  auto col = number(id.substr(slash + 1));
  if (!line || !col) return std::nullopt;
  return std::make_pair(*line, *col);
}

}  // namespace quorvel::markdown
