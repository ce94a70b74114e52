/*
 * Chooses a PDF backend by its configured name and ties each backend to its parser, writer and
 * coverage scan. Each create call returns a new object that the caller owns. The only shared state
 * is a process-wide count of MuPDF backends.
 */
#include "core/pdf_backends/backend.h"

#include <atomic>
#include <stdexcept>

#include "core/errors.h"

#include "core/pdf_backends/pdf_coverage.h"
#include "core/pdf_backends/redaction_writer.h"
#include "core/pdf_backends/textlayer_parser.h"

#ifndef QUORVEL_TEXTLAYER_ONLY
#define QUORVEL_TEXTLAYER_ONLY 0
#endif

namespace quorvel {

namespace {
// Atomic because backends may be created on several threads. It counts creations and is not
// lowered when a backend is destroyed.
std::atomic<int> g_mupdf_backends{0};
}

bool mupdf_backend_compiled() { return !QUORVEL_TEXTLAYER_ONLY; }
int mupdf_backends_created() { return g_mupdf_backends.load(); }

MupdfBackend::MupdfBackend() {
  // Throws before the count goes up, so a refused backend is not counted.
  if (!mupdf_backend_compiled()) throw UnsupportedFormatError("the mupdf PDF backend is not part of this build");
  ++g_mupdf_backends;
}

DocumentParserPtr MupdfBackend::create_parser() const { return std::make_unique<PdfParser>(); }
DocumentWriterPtr MupdfBackend::create_writer() const { return std::make_unique<PdfWriter>(); }
std::vector<Warning_> MupdfBackend::scan_coverage(const std::filesystem::path& path) const { return scan_pdf(path); }

DocumentParserPtr TextLayerQpdfBackend::create_parser() const { return std::make_unique<TextLayerQpdfParser>(); }
DocumentWriterPtr TextLayerQpdfBackend::create_writer() const { return std::make_unique<TextLayerQpdfWriter>(); }
std::vector<Warning_> TextLayerQpdfBackend::scan_coverage(const std::filesystem::path& path) const {
  return scan_textlayer_qpdf(path);
}

PdfBackendPtr resolve_pdf_backend(const std::optional<PdfBackendSettings>& given) {
  const PdfBackendSettings settings = given ? *given : PdfBackendSettings::from_env();
  if (settings.backend == "mupdf") return std::make_unique<MupdfBackend>();
  if (settings.backend == "textlayer_qpdf") return std::make_unique<TextLayerQpdfBackend>();
  // A name without a branch above is an error, not a reason to pick another backend.
  throw std::logic_error("unhandled PDF backend '" + settings.backend + "'");
}

}  // namespace quorvel
