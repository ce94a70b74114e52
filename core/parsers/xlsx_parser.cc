#include "core/parsers/xlsx_parser.h"

#include "core/errors.h"
#include "core/ooxml/spreadsheet.h"

namespace quorvel {

using namespace ooxml;

ParsedDocument XlsxParser::parse(const std::filesystem::path& path) const {
  ParsedDocument parsed;
  parsed.format = "xlsx";
  try {
    sheet::Workbook workbook(Package::open_file(path));
    for (std::size_t i = 0; i < workbook.worksheet_entries().size(); ++i) {
      sheet::Worksheet& ws = workbook.worksheet(i);
      const std::string table_id = "xlsx/" + ws.title();
      for (const sheet::Cell& cell : ws.cells()) {
        if (workbook.is_formula(cell.node) || ws.is_merged_cover(cell.row, cell.col)) continue;
        auto text = workbook.cell_text(cell.node);
        if (!text || text->empty()) continue;
        TextBlock block;
        block.block_id = table_id + "/" + std::to_string(cell.row) + "/" + std::to_string(cell.col);
        block.text = std::move(*text);
        block.table = TableCellRef(table_id, cell.row - 1, cell.col - 1, ws.max_row(), ws.max_col());
        parsed.text_blocks.push_back(std::move(block));
      }
    }
  } catch (const QuorvelError& e) {
    throw ParseError(path.string() + ": invalid xlsx (" + e.what() + ")");
  }
  return parsed;
}

}  // namespace quorvel
