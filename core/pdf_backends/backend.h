// The PDF backend contract and the selector. A backend hands out a fresh parser and writer
// per call and scans an input for content its writer cannot clean. Backends hold no state.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/parsers/document_parser.h"
#include "core/pdf_backends/settings.h"
#include "core/writers/document_writer.h"

namespace quorvel {

class PdfBackend {
 public:
  virtual ~PdfBackend() = default;
  virtual std::string name() const = 0;
  virtual DocumentParserPtr create_parser() const = 0;
  virtual DocumentWriterPtr create_writer() const = 0;
  virtual std::vector<Warning_> scan_coverage(const std::filesystem::path& path) const = 0;
};

using PdfBackendPtr = std::unique_ptr<PdfBackend>;

// MuPDF throughout: PdfParser, PdfWriter (with the MuPDF cleaning), scan_pdf. Not part of a
// build configured with QUORVEL_PDF_TEXTLAYER_ONLY (the desktop build): there, resolving it
// throws UnsupportedFormatError.
class MupdfBackend : public PdfBackend {
 public:
  MupdfBackend();
  std::string name() const override { return "mupdf"; }
  DocumentParserPtr create_parser() const override;
  DocumentWriterPtr create_writer() const override;
  std::vector<Warning_> scan_coverage(const std::filesystem::path& path) const override;
};

// Text layer + qpdf: TextLayerQpdfParser (no OCR processor given), TextLayerQpdfWriter,
// scan_textlayer_qpdf.
class TextLayerQpdfBackend : public PdfBackend {
 public:
  std::string name() const override { return "textlayer_qpdf"; }
  DocumentParserPtr create_parser() const override;
  DocumentWriterPtr create_writer() const override;
  std::vector<Warning_> scan_coverage(const std::filesystem::path& path) const override;
};

// A new backend for settings.backend; without settings they are resolved from the process
// environment (UnsupportedFormatError on a bad configuration). Never substitutes one backend
// for another: allow_fallback is validated and reported only.
PdfBackendPtr resolve_pdf_backend(const std::optional<PdfBackendSettings>& settings = std::nullopt);

// Whether this build contains the MuPDF backend, and how many were created in this process.
bool mupdf_backend_compiled();
int mupdf_backends_created();

}  // namespace quorvel
