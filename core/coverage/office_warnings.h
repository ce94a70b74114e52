// Coverage scanners of Word and Excel inputs: content the DOCX and XLSX writers do not
// anonymise (pictures, OLE objects, custom XML, ...)
// reported as warnings, each code at most once, in a fixed order. Scanners never throw:
// an unreadable input yields the warnings found so far.
#pragma once

#include <filesystem>
#include <vector>

#include "core/models.h"

namespace quorvel {

// DOCX_CUSTOMXML_UNSUPPORTED (unsafe), DOCX_SHAPE_UNSUPPORTED, DOCX_OLE_UNSUPPORTED,
// DOCX_ALTERNATECONTENT_UNSUPPORTED (risky), DOCX_CROSSREF_MAY_DRIFT (informational),
// DOCX_HYPERLINK_PII_IN_URL (unsafe). Bookmark names are read and renamed by the parser and
// writer, so they are not reported. Only the main document part is inspected. Text boxes,
// charts, diagrams and picture descriptions are read and cleaned, so a drawing or
// AlternateContent holding nothing else is not reported; the DOCX parser gives
// DOCX_TEXTBOX_UNSUPPORTED for a text box it could not read. Embedded objects are
// anonymised or removed (parsers/embedded_blocks.h, which reports them); DOCX_OLE_UNSUPPORTED
// is left for OLE objects linking to a file.
std::vector<Warning_> scan_docx(const std::filesystem::path& input_path);

// XLSX_DRAWING_UNSUPPORTED (risky): a drawing holds a picture or a legacy (VML) shape with
// text that is not a cell comment; shape text, charts and pivot caches are cleaned by the
// writer and not reported, nor are embedded objects (parsers/embedded_blocks.h).
// XLSX_FORMULA_UNSUPPORTED, XLSX_HYPERLINK_UNSUPPORTED (unsafe). Worksheets are streamed, not
// held as trees.
std::vector<Warning_> scan_xlsx(const std::filesystem::path& input_path);

}  // namespace quorvel
