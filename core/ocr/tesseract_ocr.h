// Local OCR of scanned PDF pages: the page is rendered to PNG, the `tesseract` program reads
// it (a child process; no page image leaves the machine) and returns words with boxes and
// confidences as TSV; the words become one TextBlock per recognised paragraph. A page that
// reads badly as one upright block (turned 90 or 180 degrees by the scanner, or laid out in
// columns) is read again with orientation detection.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

typedef struct fz_context fz_context;
typedef struct fz_page fz_page;

namespace quorvel {

inline const std::vector<std::string> REQUIRED_LANGUAGES = {"eng", "rus"};
inline constexpr std::string_view OCR_BLOCK_MARKER = "/ocr/";

struct TesseractRuntime {
  std::string executable;
  std::string version;
  std::vector<std::string> languages;  // sorted, distinct
};

// Probes the program (5 s limit per run) and its language packs. Throws OcrUnavailableError.
TesseractRuntime require_tesseract(const std::vector<std::string>& required = REQUIRED_LANGUAGES);

struct RenderedPageImage {
  std::string image;  // PNG bytes
  int image_width = 0;
  int image_height = 0;
  double page_width = 0;   // points, of the displayed (rotated) page
  double page_height = 0;
};

struct OcrWord {
  std::string text;
  BBox bbox{};  // points, displayed page, origin top-left, y down
  std::optional<double> confidence;
  std::array<int, 3> line_key{};  // block, paragraph, line
  int order = 0;
};

// A MuPDF page handed to a renderer ("the page object"); null for renderers that hold
// their own document.
struct PdfPageRef {
  fz_context* ctx = nullptr;
  fz_page* page = nullptr;
};

class OcrPageRenderer {
 public:
  virtual ~OcrPageRenderer() = default;
  // `turn` (0, 90, 180 or 270) turns the image clockwise; the page size is then the turned
  // page's (width and height swapped for quarter turns).
  virtual RenderedPageImage render_png(const PdfPageRef* page, int page_index, int dpi, int turn) const = 0;
};

// What the PDF parsers drive for a scanned page.
class PdfOcrPageProcessor {
 public:
  virtual ~PdfOcrPageProcessor() = default;
  virtual std::vector<TextBlock> parse_page(const PdfPageRef* page, int page_index) = 0;
  // The words of the whole rendered page (boxes in displayed-page points), for reading the
  // images of a page that also has a text layer; records no page confidence.
  virtual std::vector<OcrWord> page_words(const PdfPageRef* page, int page_index) = 0;
  virtual std::vector<Warning_> warnings_for_page(int page_index) const = 0;
};

class TesseractOcrPageProcessor : public PdfOcrPageProcessor {
 public:
  // A null renderer means MupdfPageRenderer.
  explicit TesseractOcrPageProcessor(TesseractRuntime runtime,
                                     std::vector<std::string> languages = REQUIRED_LANGUAGES, int dpi = 200,
                                     double timeout_seconds = 30.0,
                                     std::shared_ptr<const OcrPageRenderer> renderer = nullptr);

  // Throws OcrUnavailableError when tesseract cannot start, fails or times out.
  std::vector<TextBlock> parse_page(const PdfPageRef* page, int page_index) override;
  std::vector<OcrWord> page_words(const PdfPageRef* page, int page_index) override;
  std::vector<Warning_> warnings_for_page(int page_index) const override;
  const std::map<int, double>& page_confidence() const { return page_confidence_; }
  // Records a page's mean confidence from its words (no entry without any confidence).
  void record_confidence(int page_index, const std::vector<OcrWord>& words);

  // Tesseract's page segmentation modes: one uniform block of text (the first reading), and
  // automatic layout with orientation and script detection (the second, for pages the first
  // reads below kReadAgainBelowConfidence).
  static constexpr int kUniformBlockMode = 6;
  static constexpr int kOrientedLayoutMode = 1;
  static constexpr double kReadAgainBelowConfidence = 80.0;
  // Below this, after the orientation detection, the page is read turned by quarter turns.
  static constexpr double kTryTurnsBelowConfidence = 60.0;
  // Below this share of Cyrillic letters a page is a Latin page read with stray look-alikes.
  static constexpr double kLatinPageCyrillicShare = 0.25;

 private:
  // Words of one tesseract run over the image; throws OcrUnavailableError.
  std::vector<OcrWord> read_words(const RenderedPageImage& rendered, int psm,
                                  const std::vector<std::string>& languages) const;

  TesseractRuntime runtime_;
  std::vector<std::string> languages_;
  int dpi_;
  double timeout_seconds_;
  std::shared_ptr<const OcrPageRenderer> renderer_;
  std::map<int, double> page_confidence_;
};

std::vector<OcrWord> parse_tesseract_tsv(std::string_view tsv, double page_width, double page_height,
                                         int image_width, int image_height);
// A box on a page turned clockwise by `turn` degrees (of size width x height before turning),
// as a box on the page before turning.
BBox unturn_box(const BBox& box, int turn, double width, double height);

// Two columns read line by line across the gutter ("... is Mr Deposits are returned") are
// taken apart: where an empty vertical band at least twice the text's height wide, with at
// least 30 % of the text on each side, separates the words of three or more lines, the words
// right of it move to paragraphs and an order of their own, after the left column's.
void split_columns(std::vector<OcrWord>& words);

// One block per paragraph (Tesseract's block and paragraph numbers; columns apart, see
// split_columns), lines joined by a space, a word hyphenated at a line end joined again; each
// word keeps its box as a run.
std::vector<TextBlock> words_to_text_blocks(std::vector<OcrWord> words, int page_index);

// The share of Cyrillic among the Latin and Cyrillic letters of the words (0 without any).
double cyrillic_letter_share(const std::vector<OcrWord>& words);

// The mean of the words' confidences; nothing when no word has one.
std::optional<double> mean_confidence(const std::vector<OcrWord>& words);

std::string make_ocr_block_id(int page_index, int index);
bool is_ocr_block_id(std::string_view block_id);

// The confidence warning for a page: PDF_OCR_UNRELIABLE below 50, PDF_OCR_LOW_CONFIDENCE below 80.
std::optional<Warning_> ocr_confidence_warning(int page_index, double confidence);

}  // namespace quorvel
