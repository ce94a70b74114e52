/*
 * Reads a file, decodes it and fills a ParsedDocument either by CSV fields or by lines.
 * Well-formed CSV returns early and records no line endings; CSV that fails joins the line route
 * with a warning. For Markdown, the line route first maps line numbers to table rows, then emits
 * cell blocks for those rows and one block for any other line. It records one ending per line
 * whatever blocks the line gave, so line_endings goes by line index, not block index.
 */
#include "core/parsers/plain_text_parser.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/parsers/csv.h"
#include "core/parsers/format_detection.h"
#include "core/parsers/markdown_tables.h"
#include "core/parsers/markdown_tables.h"
#include "core/parsers/plain_text.h"

namespace quorvel {

namespace {

void add_legacy_warning(const std::string& encoding, ParsedDocument& doc) {
  if (encoding == "cp1251")
    doc.warnings.emplace_back("TEXT_ENCODING_LEGACY", "Legacy cp1251 text encoding detected; output will preserve cp1251.",
                              "informational");
}

// CSV as records: one block per non-empty field, with its row and column. False (and the
// document untouched) when the text is not well-formed CSV.
bool add_csv_blocks(std::string_view text, ParsedDocument& doc, std::string& error) {
  csv::ReadResult read = csv::read(text, csv::sniff_dialect(text));
  // The error is checked before the first block is added, which is what leaves the document
  // untouched for the line route.
  if (read.error) {
    error = *read.error;
    return false;
  }
  // Records may differ in length, and each cell reports the widest: with records of two and three
  // fields, all references say three columns.
  std::size_t width = 1;
  for (const auto& r : read.records) width = std::max(width, r.fields.size());
  const int row_count = static_cast<int>(std::max<std::size_t>(read.records.size(), 1));
  for (std::size_t r = 0; r < read.records.size(); ++r) {
    auto& fields = read.records[r].fields;
    for (std::size_t c = 0; c < fields.size(); ++c) {
      // Empty fields give no block but still use up their column number, so later fields keep
      // their place.
      if (fields[c].value.empty()) continue;
      doc.text_blocks.push_back(TextBlock{csv::block_id(r, c), std::move(fields[c].value), {},
                                          TableCellRef(std::string(csv::kTableId), static_cast<int>(r),
                                                       static_cast<int>(c), row_count, static_cast<int>(width))});
    }
  }
  return true;
}

// Where a line stands in a Markdown table, for the lines that are table rows.
struct TableLine {
  const markdown::Table* table = nullptr;
  std::string table_id;
  int row = 0;
};

// The pointers in `lines` aim at elements of `tables`, so `tables` must not change once they are
// set. Moving the struct keeps them valid, since a moved vector hands over its elements; a copy
// would still point into the original.
struct MarkdownTables {
  std::vector<markdown::Table> tables;
  std::vector<TableLine> lines;  // by line index, empty without tables; `table` null outside them
};

MarkdownTables markdown_table_lines(const std::vector<LineWithEnding>& lines) {
  MarkdownTables out;
  std::vector<std::string_view> views;
  views.reserve(lines.size());
  // The views borrow the line texts and are needed only during the search; the tables found hold
  // indexes and offsets, not views.
  for (const auto& l : lines) views.emplace_back(l.text);
  out.tables = markdown::find_tables(views);
  if (out.tables.empty()) return out;
  out.lines.resize(lines.size());
  for (std::size_t t = 0; t < out.tables.size(); ++t) {
    const auto& table = out.tables[t];
    // The delimiter row is not among the rows, so its entry keeps a null table and the parser
    // emits it as an ordinary "line/{index}" block.
    for (std::size_t r = 0; r < table.rows.size(); ++r)
      out.lines[table.rows[r].line] = TableLine{&table, "md/table_" + std::to_string(t), static_cast<int>(r)};
  }
  return out;
}

// One block per non-empty cell of a table row; the header row is row 0.
void add_cell_blocks(const std::string& line, std::size_t index, const TableLine& place, ParsedDocument& doc) {
  // The cell ranges are byte offsets into the very text that was split, so `line` must still be
  // unchanged here.
  const auto& cells = place.table->rows[static_cast<std::size_t>(place.row)].cells;
  const int row_count = static_cast<int>(place.table->rows.size());
  const int width = static_cast<int>(place.table->width);
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (cells[c].start == cells[c].end) continue;
    doc.text_blocks.push_back(TextBlock{markdown::block_id(index, c),
                                        line.substr(cells[c].start, cells[c].end - cells[c].start),
                                        {},
                                        TableCellRef(place.table_id, place.row, static_cast<int>(c), row_count, width)});
  }
}

}  // namespace

PlainTextParser::PlainTextParser(std::string format) : format_(std::move(format)) {
  // The check reads the member because the parameter has already been moved from.
  if (!is_plain_text_format(format_)) throw std::invalid_argument("unsupported plain text format '" + format_ + "'");
}

ParsedDocument PlainTextParser::parse(const std::filesystem::path& path) const {
  std::string bytes;
  try {
    bytes = io::read_file(path);
  } catch (const std::system_error& e) {
    throw ParseError(path.string() + ": failed to read text file (" + e.code().message() + ")");
  }
  DecodedPlainText decoded = decode_plain_text_bytes(bytes, path.string());

  ParsedDocument doc;
  doc.format = format_;
  doc.source_encoding = decoded.encoding;
  std::string csv_error;
  if (format_ == "csv" && add_csv_blocks(decoded.text, doc, csv_error)) {
    add_legacy_warning(decoded.encoding, doc);
    return doc;
  }
  // Only a failed CSV read sets this message; other formats skip add_csv_blocks through the
  // short-circuit above.
  if (!csv_error.empty()) {
    doc.warnings.emplace_back("CSV_READ_AS_LINES",
                              "The CSV file is not well-formed (" + csv_error +
                                  "); it is read line by line and its columns are not used.",
                              "informational");
  }
  auto lines = split_lines_with_endings(decoded.text);
  // Markdown tables are read cell by cell, like CSV fields, so their columns are read too.
  const MarkdownTables md = format_ == "md" ? markdown_table_lines(lines) : MarkdownTables{};
  doc.text_blocks.reserve(lines.size());
  doc.line_endings.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // md.lines is empty when there are no tables, so the index must be tested before the lookup.
    if (i < md.lines.size() && md.lines[i].table) {
      add_cell_blocks(lines[i].text, i, md.lines[i], doc);
    } else {
      doc.text_blocks.push_back(TextBlock{"line/" + std::to_string(i), std::move(lines[i].text), {}, std::nullopt});
    }
    doc.line_endings.push_back(std::move(lines[i].ending));
  }
  add_legacy_warning(decoded.encoding, doc);
  return doc;
}

}  // namespace quorvel
