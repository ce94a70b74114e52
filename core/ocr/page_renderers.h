// The two page renderers OCR uses: one over a MuPDF page object, one over an open document.
#pragma once

#include <string_view>
#include <utility>

#include "core/ocr/tesseract_ocr.h"

namespace quorvel {

namespace pdf {
class MupdfDocument;
}

// Renders a MuPDF page at DPI/72 without alpha; the page size is its displayed rectangle.
class MupdfPageRenderer : public OcrPageRenderer {
 public:
  RenderedPageImage render_png(const PdfPageRef* page, int page_index, int dpi, int turn) const override;
};

// Renders page `page_index` of the document it holds (the page object is ignored); the pixel
// size comes from the PNG header, the page size from the crop box, swapped for quarter turns.
class TextLayerPageRenderer : public OcrPageRenderer {
 public:
  explicit TextLayerPageRenderer(const pdf::MupdfDocument& document) : document_(document) {}
  RenderedPageImage render_png(const PdfPageRef* page, int page_index, int dpi, int turn) const override;

 private:
  const pdf::MupdfDocument& document_;
};

// The PNG in grey with salt-and-pepper specks removed (a 3 x 3 median), same size: what a
// noisy copier scan needs before OCR. Throws pdf::MupdfError for an image MuPDF cannot read.
std::string despeckle_png(std::string_view png);

// Width and height from a PNG header. Throws std::runtime_error
// "TextLayer renderer did not return a PNG image" for anything else.
std::pair<int, int> png_dimensions(std::string_view bytes);

}  // namespace quorvel
