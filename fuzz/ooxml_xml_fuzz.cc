// XML to blocks without the zip layer: the bytes are a Word body part (sanitised, walked into
// paragraphs and runs, one run rewritten) and a worksheet (cells read as text).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "core/ooxml/package.h"
#include "core/ooxml/spreadsheet.h"
#include "core/ooxml/wordprocessing.h"
#include "core/parsers/docx_blocks.h"
#include "core/parsers/docx_xml.h"

using namespace quorvel;

namespace {
// Fixed scaffolding, so that only the worksheet varies with the input. The sheet's r:id must equal
// the Id in kWorkbookRels: rId1 leads to worksheets/sheet1.xml, which resolves against xl/ to the
// part that holds the fuzz bytes.
const char* kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
const char* kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/></Relationships>";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    // The same bytes serve as body and header, so one input reaches both parts.
    ooxml::Package package;
    package.put("word/document.xml", bytes);
    package.put("word/header1.xml", bytes);
    ooxml::word::WordDocument doc(sanitize_docx_package(package));
    walk_docx_paragraphs(doc, [](const DocxParagraphVisit& v) {
      auto runs = ooxml::word::runs(v.paragraph);
      // A paragraph may have no runs, and front() on an empty result would be undefined. The tab
      // and newline matter because WordprocessingML has separate elements for them; the
      // bookkeeping below then sees the rewritten paragraph.
      if (!runs.empty()) ooxml::word::set_run_text(runs.front(), "[Person_1]\tx\n");
      (void)docx_run_bookkeeping(v.paragraph);
    });
    (void)doc.sync();
  } catch (const std::exception&) {
  }
  // A separate try, so bytes rejected as a Word part still reach the worksheet reader.
  try {
    ooxml::Package package;
    package.put("xl/workbook.xml", kWorkbook);
    package.put("xl/_rels/workbook.xml.rels", kWorkbookRels);
    package.put("xl/worksheets/sheet1.xml", bytes);
    ooxml::sheet::Workbook workbook(std::move(package));
    // Index 0 is the single sheet declared in kWorkbook.
    auto& sheet = workbook.worksheet(0);
    for (const auto& cell : sheet.cells()) {
      (void)workbook.cell_text(cell.node);
      (void)sheet.is_merged_cover(cell.row, cell.col);
    }
  } catch (const std::exception&) {
  }
  return 0;
}
