// Spreadsheets to text blocks: one block per non-empty, non-formula cell of every
// worksheet, id "xlsx/{sheet title}/{row}/{col}" (one-based), each with its table reference.
// Dates show as ISO text per their number format, numbers in plain form.
#pragma once

#include "core/parsers/document_parser.h"

namespace quorvel {

class XlsxParser : public DocumentParser {
 public:
  // Throws ParseError "{path}: invalid xlsx ({reason})".
  ParsedDocument parse(const std::filesystem::path& path) const override;
};

}  // namespace quorvel
