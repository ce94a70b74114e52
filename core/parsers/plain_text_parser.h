// Plain text and Markdown: one block per line ("line/{index}"), endings recorded. A row of
// a Markdown table is one block per non-empty cell instead ("md/{line}/{col}", zero-based,
// with a table reference: table "md/table_{n}", the header row 0, the delimiter row not
// counted), so tables are read by column.
// CSV: one block per non-empty field ("csv/{row}/{col}", one-based) with a table reference
// (table "csv", zero-based row and column); text that is not well-formed CSV (an unclosed
// quote) is read by lines instead, with the warning CSV_READ_AS_LINES.
#pragma once

#include <string>

#include "core/parsers/document_parser.h"

namespace quorvel {

class PlainTextParser : public DocumentParser {
 public:
  // format is "txt", "md" or "csv".
  explicit PlainTextParser(std::string format);
  ParsedDocument parse(const std::filesystem::path& path) const override;

 private:
  std::string format_;
};

}  // namespace quorvel
