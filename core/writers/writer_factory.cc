/*
 * Maps a format to its writer and builds the default output name from that writer's suffix. The
 * name is found by creating the writer and asking it, so naming the output of a PDF also resolves
 * a PDF backend.
 */
#include "core/writers/writer_factory.h"

#include <stdexcept>

#include "core/errors.h"
#include "core/parsers/format_detection.h"
#include "core/pdf_backends/backend.h"
#include "core/text/unicode.h"
#include "core/writers/block_docx_writer.h"
#include "core/writers/csv_writer.h"
#include "core/writers/html_writer.h"
#include "core/writers/docx_writer.h"
#include "core/writers/plain_text_writer.h"
#include "core/writers/xlsx_writer.h"

namespace quorvel {

DocumentWriterPtr writer_for_format(const std::string& format, const std::string& input_suffix) {
  const std::string suffix = unicode::to_lower(input_suffix);
  if (format == "csv") return std::make_unique<CsvWriter>();
  if (is_plain_text_format(format)) return std::make_unique<PlainTextWriter>("." + format);
  // The suffix is in lower case by now, so "PAGE.HTM" gives ".htm"; another suffix, or none, gives
  // ".html".
  if (format == "html") return std::make_unique<HtmlWriter>(suffix == ".htm" || suffix == ".html" ? suffix : ".html");
  if (format == "rtf") return std::make_unique<BlockDocxWriter>();
  if (format == "docx") return std::make_unique<DocxWriter>();
  if (format == "xlsx") return std::make_unique<XlsxWriter>();
  if (format == "pdf") return resolve_pdf_backend()->create_writer();
  throw std::invalid_argument("unsupported format '" + format + "'");
}

std::filesystem::path default_output_path(const std::filesystem::path& input_path) {
  std::string suffix = input_path.extension().string();
  try {
    std::string format = detect_format(input_path);
    suffix = writer_for_format(format, suffix)->output_suffix();
  } catch (const QuorvelError&) {
    // Undetectable input: keep its own suffix.
  }
  // stem() drops only the last extension: "in/report.v2.html" becomes
  // "in/report.v2.anonymized.html".
  return input_path.parent_path() / (input_path.stem().string() + ".anonymized" + suffix);
}

}  // namespace quorvel
