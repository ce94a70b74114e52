// Spreadsheets to text blocks, for every worksheet in order:
//   - its name, id "xlsx/{sheet title}/name" (unless macros fix the names: then the warning
//     XLSX_SHEET_NAME_KEPT);
//   - the printed text of each print header and footer, id
//     "xlsx/{sheet title}/headerFooter/{oddHeader|oddFooter|evenHeader|...}", "&" codes
//     read as header_footer.h says;
//   - one block per non-empty, non-formula cell, id "xlsx/{sheet title}/{row}/{col}"
//     (one-based), each with its table reference. Dates show as ISO text per their number
//     format, numbers in plain form.
#pragma once

#include "core/parsers/document_parser.h"

namespace quorvel {

class XlsxParser : public DocumentParser {
 public:
  // Throws ParseError "{path}: invalid xlsx ({reason})".
  ParsedDocument parse(const std::filesystem::path& path) const override;
};

}  // namespace quorvel
