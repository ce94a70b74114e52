/*
 * Reads a spreadsheet package into text blocks. XlsxParser::parse opens the file and passes it to
 * parse_xlsx_package, which also takes packages held in memory. That function goes through the
 * worksheets first, then the other parts, the defined names and last the embedded documents, all
 * appending to one result. Whether macros fix the names is settled before the loop, because it
 * decides on the warning, the sheet name blocks and the defined name blocks.
 */
#include "core/parsers/xlsx_parser.h"

#include "core/errors.h"
#include "core/ooxml/header_footer.h"
#include "core/ooxml/sheet_names.h"
#include "core/ooxml/spreadsheet.h"
#include "core/parsers/embedded_blocks.h"
#include "core/parsers/part_blocks.h"
#include "core/text/unicode.h"

namespace quorvel {

using namespace ooxml;

ParsedDocument XlsxParser::parse(const std::filesystem::path& path) const {
  Package package;
  try {
    package = Package::open_file(path);
  } catch (const QuorvelError& e) {
    throw ParseError(path.string() + ": invalid xlsx (" + e.what() + ")");
  }
  return parse_xlsx_package(std::move(package), path.string(), 0);
}

ParsedDocument parse_xlsx_package(Package package, const std::string& name, int depth) {
  ParsedDocument parsed;
  parsed.format = "xlsx";
  try {
    // The workbook takes over the package, so later steps must reach it through
    // workbook.package().
    sheet::Workbook workbook(std::move(package));
    const bool fixed_names = sheet::sheet_names_are_fixed(workbook.package());
    if (fixed_names && !workbook.worksheet_entries().empty())
      parsed.warnings.emplace_back("XLSX_SHEET_NAME_KEPT",
                                   "sheet and defined names are not anonymized: macros refer to them by name", "risky");
    for (std::size_t i = 0; i < workbook.worksheet_entries().size(); ++i) {
      sheet::Worksheet& ws = workbook.worksheet(i);
      const std::string table_id = "xlsx/" + ws.title();
      // A name of nothing but blanks gives no block.
      if (!fixed_names && !unicode::trim(ws.title()).empty())
        parsed.text_blocks.push_back(TextBlock{table_id + "/name", ws.title(), {}, std::nullopt});
      for (std::string_view kind : sheet::kHeaderFooterKinds) {
        xmlNode* node = sheet::find_header_footer(ws.root(), kind);
        if (!node) continue;
        std::string text = sheet::header_footer_text(text_content(node));
        if (unicode::trim(text).empty()) continue;
        parsed.text_blocks.push_back(
            TextBlock{table_id + "/headerFooter/" + std::string(kind), std::move(text), {}, std::nullopt});
      }
      for (const sheet::Cell& cell : ws.cells()) {
        // Formula cells and cells hidden under a merged range are left out before any text is
        // read.
        if (workbook.is_formula(cell.node) || ws.is_merged_cover(cell.row, cell.col)) continue;
        auto text = workbook.cell_text(cell.node);
        if (!text || text->empty()) continue;
        TextBlock block;
        block.block_id = table_id + "/" + std::to_string(cell.row) + "/" + std::to_string(cell.col);
        block.text = std::move(*text);
        // The block id counts from one and the table reference from zero: the cell in row 3,
        // column 2 has an id ending in "/3/2" and the reference 2, 1.
        block.table = TableCellRef(table_id, cell.row - 1, cell.col - 1, ws.max_row(), ws.max_col());
        parsed.text_blocks.push_back(std::move(block));
      }
    }
    append_slot_blocks(workbook.package(), kXlsxPartPrefix, ooxml::xlsx_slot_part_kind, parsed.text_blocks);
    if (!fixed_names) {
      XmlDoc names = parse_xml(workbook.package().read("xl/workbook.xml"));
      // The index k in the block id is the position in this list, so the ids depend on its order.
      const std::vector<xmlNode*> defined = sheet::user_defined_names(root(names.get()));
      for (std::size_t k = 0; k < defined.size(); ++k)
        parsed.text_blocks.push_back(TextBlock{std::string(kXlsxNamePrefix) + std::to_string(k),
                                               sheet::defined_name_reading(attribute(defined[k], nullptr, "name").value_or("")),
                                               {}, std::nullopt});
    }
    append_embedded_blocks(workbook.package(), "XLSX", depth, parsed);
  } catch (const ParseError&) {
    // Passed on as it is, so a ParseError raised inside the block keeps its own message and gets
    // no second prefix.
    throw;
  } catch (const QuorvelError& e) {
    throw ParseError(name + ": invalid xlsx (" + e.what() + ")");
  }
  return parsed;
}

}  // namespace quorvel
