// Spreadsheets to text blocks, for every worksheet in order:
//   - its name, id "xlsx/{sheet title}/name" (unless macros fix the names: then the warning
//     XLSX_SHEET_NAME_KEPT);
//   - the printed text of each print header and footer, id
//     "xlsx/{sheet title}/headerFooter/{oddHeader|oddFooter|evenHeader|...}", "&" codes
//     read as header_footer.h says;
//   - one block per non-empty, non-formula cell, id "xlsx/{sheet title}/{row}/{col}"
//     (one-based), each with its table reference. Dates show as ISO text per their number
//     format, numbers in plain form;
//   - then the text of drawings, charts, SmartArt, pivot caches and pivot tables, one block
//     per slot (ooxml/part_text.h), id "xlsx-part/{part name}/{k}" (parsers/part_blocks.h);
//     pivot cache fields and items form a table whose header row holds the field names;
//   - the name of every defined name a user gave, "_" and "." read as spaces, id
//     "xlsx-name/{k}" (k-th in sheet_names.h's user_defined_names; not with macros);
//   - the blocks of embedded documents (embedded_blocks.h).
#pragma once

#include <string_view>

#include "core/ooxml/package.h"
#include "core/parsers/document_parser.h"

namespace quorvel {

inline constexpr std::string_view kXlsxPartPrefix = "xlsx-part/";
inline constexpr std::string_view kXlsxNamePrefix = "xlsx-name/";

class XlsxParser : public DocumentParser {
 public:
  // Throws ParseError "{path}: invalid xlsx ({reason})".
  ParsedDocument parse(const std::filesystem::path& path) const override;
};

// The same for a package held in memory (`name` leads error messages); `depth` counts the
// documents it is embedded in (0 for a file of its own: embedded_blocks.h).
ParsedDocument parse_xlsx_package(ooxml::Package package, const std::string& name, int depth);

}  // namespace quorvel
