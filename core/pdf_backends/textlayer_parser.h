// The PDF text-layer parser: positioned text spans of every page (MuPDF structured text)
// become TextBlocks whose runs carry page, rectangle, font and per-character widths; pages
// without a text layer but with images are read by local OCR.
//
// Geometry convention for every PDF rectangle in the system ("unrotated top-left"): points,
// origin at the top-left corner of the page's crop box (media box when there is none), x to
// the right, y downward, the page's /Rotate not applied.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "core/ocr/tesseract_ocr.h"
#include "core/parsers/document_parser.h"

namespace quorvel {

// A text span as the library reports it: rectangle in PDF user space (y up, y the lower edge).
struct RawTextSpan {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;
  std::string font_name;
  std::optional<double> font_size;
  std::optional<std::vector<double>> char_widths;
};

struct SpanSummary {
  int original_idx = 0;
  std::string text;
  BBox bbox{};
  std::optional<std::string> font_name;
  std::optional<double> font_size;
  std::optional<std::vector<double>> char_widths;
};

struct LineSummary {
  std::string text;
  std::vector<SpanSummary> spans;
  BBox bbox{};
};

// Crop box (x0, y0, x1, y1) in PDF user space.
using CropBox = std::array<double, 4>;

// Span rectangle to unrotated top-left coordinates.
BBox span_rect_to_top_left(double x, double y, double w, double h, const CropBox& crop);
// nullopt for a blank span; widths survive only when valid for the text.
std::optional<SpanSummary> summarize_span(const RawTextSpan& span, int original_idx, const CropBox& crop);
std::vector<LineSummary> spans_to_lines(std::vector<SpanSummary> spans);
// Text inserted between two lines of a block: "" or " ".
std::string line_separator(std::string_view previous_span_text, std::string_view next_line_text);
// Blocks of one page, ids "pdf/page_{page}/textlayer_block_{index}". Lines continue the block
// of their column (see the .cc), so wrapped text of a two-column page stays in one block.
std::vector<TextBlock> lines_to_blocks(const std::vector<LineSummary>& lines, int page_index);
std::string make_textlayer_block_id(int page_index, int index);
// OCR rectangle (displayed top-left) to unrotated top-left for a page rotation; W, H of the crop box.
BBox rotate_ocr_rect(const BBox& rect, int rotation, double width, double height);

// Which flavour of parser: the textlayer_qpdf backend's, or the MuPDF backend's.
enum class PdfParserFlavour { TextLayer, Mupdf };

class TextLayerPdfParserBase : public DocumentParser {
 public:
  ParsedDocument parse(const std::filesystem::path& path) const override;

 protected:
  TextLayerPdfParserBase(PdfParserFlavour flavour, std::shared_ptr<PdfOcrPageProcessor> processor)
      : flavour_(flavour), processor_(std::move(processor)) {}

 private:
  PdfParserFlavour flavour_;
  std::shared_ptr<PdfOcrPageProcessor> processor_;
};

// The textlayer_qpdf backend's parser. Without a processor it creates a
// TesseractOcrPageProcessor with a TextLayerPageRenderer on the first scanned page.
class TextLayerQpdfParser : public TextLayerPdfParserBase {
 public:
  explicit TextLayerQpdfParser(std::shared_ptr<PdfOcrPageProcessor> processor = nullptr)
      : TextLayerPdfParserBase(PdfParserFlavour::TextLayer, std::move(processor)) {}
};

// The MuPDF backend's parser: the same reading rules; OCR renders MuPDF page objects
// (MupdfPageRenderer), and its messages do not name the text-layer backend.
class PdfParser : public TextLayerPdfParserBase {
 public:
  explicit PdfParser(std::shared_ptr<PdfOcrPageProcessor> processor = nullptr)
      : TextLayerPdfParserBase(PdfParserFlavour::Mupdf, std::move(processor)) {}
};

// Spans of one page in the library's order (for tests and the coverage scanner).
struct PageText {
  std::vector<RawTextSpan> spans;
  bool has_text_layer = false;  // at least one character
  bool has_text = false;        // at least one character that is not white space
  int image_count = 0;
  std::vector<BBox> image_rects;  // where each image is drawn, unrotated top-left coordinates
  CropBox crop{};
  int rotation = 0;
};
namespace pdf {
class MupdfPage;
PageText extract_page_text(const MupdfPage& page);
}  // namespace pdf

}  // namespace quorvel
