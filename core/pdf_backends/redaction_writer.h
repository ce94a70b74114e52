// The PDF redaction writer: every finding's rectangles (from the parser's run geometry) are
// redacted destructively with MuPDF (the text under them is removed from the content, not
// covered), the document is sanitised and saved compacted to a hidden staged file, qpdf strips
// every structure that can carry text outside the page content, the tokens are painted into
// the first rectangle of each finding, and only then is the file published.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/models.h"
#include "core/writers/document_writer.h"

namespace quorvel {

struct PageRect {
  int page = 0;
  BBox rect{};
  bool operator==(const PageRect&) const = default;
};

struct TokenOverlay {
  int page = 0;
  BBox rect{};  // PDF user space once converted
  std::string token;
};

using BlockIndex = std::unordered_map<std::string, const TextBlock*>;

// The rectangles (unrotated top-left) of one entity. Throws WriteError.
std::vector<PageRect> entity_rectangles(const Entity& entity, const BlockIndex& blocks);
// The part of a run's rectangle under [span_start, span_end). Throws WriteError for a run
// without a rectangle.
BBox run_overlap_rect(const Run& run, int span_start, int span_end);

struct TokenFit {
  double size = 0;
  double baseline = 0;
};
// Font size and baseline for a token of `chars` characters in a user-space rectangle: the
// baseline of the text the rectangle was taken from (run_box.h), the size bound by the
// rectangle's height and width and by 12 points.
TokenFit fit_token(const BBox& user_rect, std::size_t chars);
// The content stream that paints one token (ASCII lines, numbers with three decimals).
std::string token_content_stream(const std::string& font_resource, const BBox& user_rect, const std::string& token);

struct QpdfCleanupSummary {
  bool attempted = true;
  int annotations_removed = 0;
  int metadata_removed = 0;
  bool docinfo_cleared = false;
  int acroform_removed = 0;
  int outlines_removed = 0;
  int names_removed = 0;
  bool saved = true;
};

// Rewrites `path` in place (through "{path}.qpdf.tmp") without page annotations and
// actions, XMP metadata, document information, forms, outline, name trees, open action,
// associated files, structure tree and page thumbnails. Failures propagate (qpdf's
// exceptions, std::system_error) after the temporary file is removed.
QpdfCleanupSummary apply_qpdf_cleanup(const std::filesystem::path& path);

// Paints the overlays (user-space rectangles) into `path` in place. Throws WriteError.
void paint_replacement_tokens(const std::filesystem::path& path, const std::vector<TokenOverlay>& overlays);

enum class PdfWriterFlavour { TextLayer, Mupdf };

class RedactingPdfWriter : public DocumentWriter {
 public:
  std::string output_suffix() const override { return ".pdf"; }
  void write(const std::filesystem::path& input_path, const ParsedDocument& parsed, const EntityTokenMap& mapping,
             const std::filesystem::path& output_path) const override;
  // Diagnostic: "redact_ms", "save_ms", "qpdf_backstop_ms", "token_overlay_ms" of the last write.
  const std::map<std::string, double>& last_timings() const { return last_timings_; }

 protected:
  explicit RedactingPdfWriter(PdfWriterFlavour flavour) : flavour_(flavour) {}

 private:
  PdfWriterFlavour flavour_;
  mutable std::map<std::string, double> last_timings_;
};

// The textlayer_qpdf backend's writer.
class TextLayerQpdfWriter : public RedactingPdfWriter {
 public:
  TextLayerQpdfWriter() : RedactingPdfWriter(PdfWriterFlavour::TextLayer) {}
};

// The MuPDF backend's writer: the same redaction, and before saving the MuPDF cleaning of
// clean_pdf_document (pre-existing Redact annotations applied without their overlay text,
// annotations, filled form widgets, links, outline and metadata removed).
class PdfWriter : public RedactingPdfWriter {
 public:
  PdfWriter() : RedactingPdfWriter(PdfWriterFlavour::Mupdf) {}
};

}  // namespace quorvel
