// The OOXML package reader on arbitrary bytes, then everything that turns a package into
// blocks: the Word sanitiser, object model and block walk, and the workbook cell reader.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "core/ooxml/package.h"
#include "core/ooxml/spreadsheet.h"
#include "core/ooxml/wordprocessing.h"
#include "core/ooxml/xml.h"
#include "core/parsers/docx_blocks.h"
#include "core/parsers/docx_xml.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ooxml::PackageLimits limits;
  limits.max_total_size = 16u << 20;
  limits.max_member_size = 8u << 20;
  try {
    ooxml::Package package = ooxml::Package::open_bytes(std::string_view(reinterpret_cast<const char*>(data), size), limits);
    if (package.has("word/document.xml")) {
      try {
        ooxml::word::WordDocument doc(sanitize_docx_package(package));
        walk_docx_paragraphs(doc, [](const DocxParagraphVisit& v) {
          (void)docx_run_bookkeeping(v.paragraph);
          (void)v.block_id;
        });
        (void)doc.sync().save();
      } catch (const std::exception&) {
      }
    }
    if (package.has("xl/workbook.xml")) {
      try {
        ooxml::sheet::Workbook workbook(package);
        for (std::size_t i = 0; i < workbook.worksheet_entries().size(); ++i)
          for (const auto& cell : workbook.worksheet(i).cells()) (void)workbook.cell_text(cell.node);
      } catch (const std::exception&) {
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
