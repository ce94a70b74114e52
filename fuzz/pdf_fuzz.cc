// The PDF text-layer parser on arbitrary bytes, built twice: QUORVEL_FUZZ_PDF_MUPDF gives the
// MuPDF backend's parser, otherwise the text-layer + qpdf backend's. Every run lies inside its
// block, with one width per character when widths are kept. Pages without text go to an OCR
// processor that reads nothing, so no child process is started.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

#include "core/pdf_backends/textlayer_parser.h"
#include "fuzz/fuzz_support.h"

using namespace quorvel;

namespace {
class NoOcr : public PdfOcrPageProcessor {
 public:
  std::vector<TextBlock> parse_page(const PdfPageRef*, int) override { return {}; }
  std::vector<OcrWord> page_words(const PdfPageRef*, int) override { return {}; }
  std::vector<Warning_> warnings_for_page(int) const override { return {}; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = fuzz::scratch_file("input.pdf", std::string_view(reinterpret_cast<const char*>(data), size));
#ifdef QUORVEL_FUZZ_PDF_MUPDF
  PdfParser parser(std::make_shared<NoOcr>());
#else
  TextLayerQpdfParser parser(std::make_shared<NoOcr>());
#endif
  try {
    ParsedDocument doc = parser.parse(path);
    for (const auto& block : doc.text_blocks)
      for (const auto& run : block.runs) {
        fuzz::check_range(block.text, run.text_start, run.text_end);
        if (run.char_widths && run.char_widths->size() != static_cast<std::size_t>(run.text_end - run.text_start))
          __builtin_trap();
      }
  } catch (const std::exception&) {
  }
  return 0;
}
