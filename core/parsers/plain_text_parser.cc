#include "core/parsers/plain_text_parser.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/parsers/csv.h"
#include "core/parsers/format_detection.h"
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
  if (read.error) {
    error = *read.error;
    return false;
  }
  std::size_t width = 1;
  for (const auto& r : read.records) width = std::max(width, r.fields.size());
  const int row_count = static_cast<int>(std::max<std::size_t>(read.records.size(), 1));
  for (std::size_t r = 0; r < read.records.size(); ++r) {
    auto& fields = read.records[r].fields;
    for (std::size_t c = 0; c < fields.size(); ++c) {
      if (fields[c].value.empty()) continue;
      doc.text_blocks.push_back(TextBlock{csv::block_id(r, c), std::move(fields[c].value), {},
                                          TableCellRef(std::string(csv::kTableId), static_cast<int>(r),
                                                       static_cast<int>(c), row_count, static_cast<int>(width))});
    }
  }
  return true;
}

}  // namespace

PlainTextParser::PlainTextParser(std::string format) : format_(std::move(format)) {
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
  if (!csv_error.empty()) {
    doc.warnings.emplace_back("CSV_READ_AS_LINES",
                              "The CSV file is not well-formed (" + csv_error +
                                  "); it is read line by line and its columns are not used.",
                              "informational");
  }
  auto lines = split_lines_with_endings(decoded.text);
  doc.text_blocks.reserve(lines.size());
  doc.line_endings.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    doc.text_blocks.push_back(TextBlock{"line/" + std::to_string(i), std::move(lines[i].text), {}, std::nullopt});
    doc.line_endings.push_back(std::move(lines[i].ending));
  }
  add_legacy_warning(decoded.encoding, doc);
  return doc;
}

}  // namespace quorvel
