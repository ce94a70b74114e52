/*
 * Reads a PDF into text blocks whose runs carry page rectangles, taking typed text from MuPDF and
 * using OCR for scanned pages and for larger images on typed pages. Parsing first extracts each
 * page and plans its OCR, then runs the OCR jobs, possibly on several threads, and finally builds
 * blocks and warnings in page order. Typed characters become spans, spans become visual lines, and
 * lines become blocks. Rectangles end up in unrotated top-left page coordinates, while the raw
 * spans in between use PDF user space. Each page's plan carries its text, OCR words and any OCR
 * error from one stage to the next.
 */
#include "core/pdf_backends/textlayer_parser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>

#include "core/errors.h"
#include "core/ocr/page_renderers.h"
#include "core/pdf_backends/mupdf_support.h"
#include "core/pdf_backends/run_box.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {

namespace {

// These limits are in PDF points. The tolerance for one line is the larger of the minimum and a
// share of the text height: spans 12 points high may differ by 3 points at the top, those 6 points
// high by 2.
constexpr double kSameLineMinTolerance = 2.0;
constexpr double kSameLineHeightFactor = 0.25;
constexpr double kColumnGap = 48.0;
constexpr double kMinLineGap = -2.0;
constexpr double kMaxLineGap = 6.25;
constexpr double kMaxIndentChange = 18.0;

// Decodes a whole code point, so non-ASCII spaces such as U+00A0 count too.
bool starts_with_space(std::string_view s) {
  if (s.empty()) return false;
  std::size_t pos = 0;
  return unicode::is_space(utf8::next(s, pos));
}

bool ends_with_space(std::string_view s) {
  if (s.empty()) return false;
  // Steps back over UTF-8 continuation bytes to the lead byte. For U+00A0, stored as C2 A0, it
  // starts at A0 and stops at C2; decoding from A0 would not yield the character.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  std::size_t pos = i;
  return unicode::is_space(utf8::next(s, pos));
}

// Comparing one byte is enough, since these marks are ASCII and an ASCII byte never occurs inside
// a longer UTF-8 sequence.
bool starts_with_closing_punct(std::string_view s) {
  return !s.empty() && std::string_view(".,;:)]}").find(s[0]) != std::string_view::npos;
}

BBox union_of(const BBox& a, const BBox& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

// Compares top edges only. The height is taken as at least one point, so flat boxes still give a
// usable tolerance.
bool same_visual_line(const SpanSummary& a, const SpanSummary& b) {
  const double h = std::max({a.bbox[3] - a.bbox[1], b.bbox[3] - b.bbox[1], 1.0});
  return std::fabs(a.bbox[1] - b.bbox[1]) <= std::max(kSameLineMinTolerance, kSameLineHeightFactor * h);
}

// Expects spans ordered by left edge. A gap of more than 48 points usually separates columns, but
// a space on either side of it or closing punctuation after it keeps the text together.
bool starts_new_segment(const SpanSummary& previous, const SpanSummary& span) {
  return span.bbox[0] - previous.bbox[2] > kColumnGap && !ends_with_space(previous.text) &&
         !starts_with_space(span.text) && !starts_with_closing_punct(span.text);
}

// Needs at least one span, because the box starts from the first. Texts are joined with nothing
// between them, so the run offsets computed in lines_to_blocks match the line's text exactly.
LineSummary make_line(std::vector<SpanSummary> spans) {
  LineSummary line;
  line.bbox = spans.front().bbox;
  for (const auto& s : spans) {
    line.text += s.text;
    line.bbox = union_of(line.bbox, s.bbox);
  }
  line.spans = std::move(spans);
  return line;
}

// Measures from the bottom of the previous line to the top of this one. With a bottom at 112 and a
// top at 115 the gap is 3 and the line continues, provided the left edges differ by at most 18.
// Slightly overlapping boxes, down to -2, are accepted.
bool continues(const LineSummary& previous, const LineSummary& line) {
  const double gap = line.bbox[1] - previous.bbox[3];
  return gap >= kMinLineGap && gap <= kMaxLineGap && std::fabs(line.bbox[0] - previous.bbox[0]) <= kMaxIndentChange;
}

// The code point as UTF-8; U+FFFD for values that are not scalar values.
void append_char(std::string& out, int c) {
  // NUL is replaced as well, although it is a valid scalar value. Each input character yields
  // exactly one code point, which keeps the text aligned with the width list.
  if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || c == 0) c = 0xFFFD;
  utf8::append(out, static_cast<char32_t>(c));
}

}  // namespace

// The y given is the lower edge in user space. With a crop box of 0, 0, 612, 792, a span at x 72,
// y 700, 100 wide and 12 high becomes 72, 80, 172, 92.
BBox span_rect_to_top_left(double x, double y, double w, double h, const CropBox& crop) {
  return {x - crop[0], crop[3] - y - h, x - crop[0] + w, crop[3] - y};
}

std::optional<SpanSummary> summarize_span(const RawTextSpan& span, int original_idx, const CropBox& crop) {
  if (unicode::trim(span.text).empty()) return std::nullopt;
  SpanSummary s;
  s.original_idx = original_idx;
  s.text = span.text;
  s.bbox = span_rect_to_top_left(span.x, span.y, span.width, span.height, crop);
  if (!span.font_name.empty()) s.font_name = span.font_name;
  s.font_size = span.font_size;
  if (span.char_widths) {
    const auto& widths = *span.char_widths;
    // Widths are kept only if there is one per code point, not per byte, each finite and not
    // negative, with a positive sum. Otherwise the span stays but has no widths.
    bool valid = !widths.empty() && widths.size() == utf8::length(span.text);
    double sum = 0;
    for (double w : widths) {
      if (!std::isfinite(w) || w < 0) valid = false;
      sum += w;
    }
    if (valid && sum > 0) s.char_widths = widths;
  }
  return s;
}

std::vector<LineSummary> spans_to_lines(std::vector<SpanSummary> spans) {
  // The original index breaks ties, so spans at the same position keep their extraction order and
  // the result does not depend on the sort's handling of equals.
  std::sort(spans.begin(), spans.end(), [](const SpanSummary& a, const SpanSummary& b) {
    if (a.bbox[1] != b.bbox[1]) return a.bbox[1] < b.bbox[1];
    if (a.bbox[0] != b.bbox[0]) return a.bbox[0] < b.bbox[0];
    return a.original_idx < b.original_idx;
  });
  std::vector<std::vector<SpanSummary>> groups;
  for (auto& span : spans) {
    // Compares with the group's first span, not its latest, so a series of small vertical steps
    // cannot drift into one ever taller line.
    if (!groups.empty() && same_visual_line(groups.back().front(), span)) groups.back().push_back(std::move(span));
    else groups.push_back({std::move(span)});
  }
  std::vector<LineSummary> lines;
  for (auto& group : groups) {
    // Sorting again is needed because the first sort put the top edge first. Spans with tops 100
    // and 101 and left edges 300 and 72 share a line but arrive right to left.
    std::sort(group.begin(), group.end(), [](const SpanSummary& a, const SpanSummary& b) {
      if (a.bbox[0] != b.bbox[0]) return a.bbox[0] < b.bbox[0];
      return a.original_idx < b.original_idx;
    });
    std::vector<SpanSummary> segment;
    for (auto& span : group) {
      if (!segment.empty() && starts_new_segment(segment.back(), span)) {
        lines.push_back(make_line(std::move(segment)));
        segment.clear();
      }
      segment.push_back(std::move(span));
    }
    if (!segment.empty()) lines.push_back(make_line(std::move(segment)));
  }
  return lines;
}

std::string line_separator(std::string_view previous, std::string_view next) {
  if (previous.empty() || next.empty()) return "";
  if (ends_with_space(previous) || starts_with_space(next)) return "";
  // A trailing hyphen or slash joins directly to the next line, so "well-" and "known" give
  // "well-known" rather than gaining a space.
  if (previous.back() == '-' || previous.back() == '/') return "";
  if (starts_with_closing_punct(next)) return "";
  return " ";
}

std::string make_textlayer_block_id(int page_index, int index) {
  return "pdf/page_" + std::to_string(page_index) + "/textlayer_block_" + std::to_string(index);
}

// Lines arrive in visual order, so on a two-column page they alternate between the columns.
// Each line continues the block whose last line it follows (vertical gap -2..6.25 points,
// indent change at most 18 points): first the block of the line just before it, as on a
// one-column page, else the most recent other block it follows. Lines of one column thus
// stay together and a name or address that wraps within its column is not split. Blocks are
// numbered in the order their first lines appear.
std::vector<TextBlock> lines_to_blocks(const std::vector<LineSummary>& lines, int page_index) {
  // The groups hold pointers into the caller's lines, which must not be moved or resized until the
  // blocks are built.
  std::vector<std::vector<const LineSummary*>> groups;
  std::size_t last_group = 0;
  for (const auto& line : lines) {
    std::optional<std::size_t> target;
    if (!groups.empty() && continues(*groups[last_group].back(), line)) {
      target = last_group;
    } else {
      // Walks from the newest group to the oldest. The decrement inside the condition lets the
      // unsigned index reach 0 without wrapping round.
      for (std::size_t g = groups.size(); g-- > 0;) {
        if (g != last_group && continues(*groups[g].back(), line)) {
          target = g;
          break;
        }
      }
    }
    if (target) {
      groups[*target].push_back(&line);
      last_group = *target;
    } else {
      groups.push_back({&line});
      last_group = groups.size() - 1;
    }
  }

  std::vector<TextBlock> blocks;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    TextBlock block;
    block.block_id = make_textlayer_block_id(page_index, static_cast<int>(g));
    // Counts code points, not bytes, and run ranges exclude their end. "Jane" followed by "Doe" on
    // the next line gives runs 0 to 4 and 5 to 8; the separator at 4 belongs to no run.
    int cursor = 0;
    for (std::size_t li = 0; li < groups[g].size(); ++li) {
      const LineSummary& line = *groups[g][li];
      if (li > 0) {
        const std::string sep = line_separator(groups[g][li - 1]->spans.back().text, line.text);
        block.text += sep;
        cursor += static_cast<int>(utf8::length(sep));
      }
      for (const auto& span : line.spans) {
        const int len = static_cast<int>(utf8::length(span.text));
        Run run;
        run.run_id = static_cast<int>(block.runs.size());
        run.text_start = cursor;
        run.text_end = cursor + len;
        run.bbox = span.bbox;
        run.page = page_index;
        run.font_name = span.font_name;
        run.font_size = span.font_size;
        run.char_widths = span.char_widths;
        block.runs.push_back(std::move(run));
        block.text += span.text;
        cursor += len;
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// Maps a rectangle on the displayed page back to the unrotated one, where W and H are the
// unrotated width and height. With rotation 90 and H 792, the rectangle 100, 50, 200, 70 becomes
// 50, 592, 70, 692.
BBox rotate_ocr_rect(const BBox& r, int rotation, double W, double H) {
  rotation %= 360;
  // The remainder of a negative number is negative in C++, so -90 is brought to 270 here.
  if (rotation < 0) rotation += 360;
  switch (rotation) {
    case 90: return {r[1], H - r[2], r[3], H - r[0]};
    case 180: return {W - r[2], H - r[3], W - r[0], H - r[1]};
    case 270: return {W - r[3], r[0], W - r[1], r[2]};
    default: return r;
  }
}

namespace {

// Images smaller than an inch on either side are logos, icons, signatures' flourishes: too
// small to hold lines of text worth reading, and many pages carry them.
constexpr double kMinReadImageSide = 72.0;

// Text-layer pages need no OCR: without Tesseract their images stay unread (the coverage
// scanner reports them), and the document is not refused for it.
bool tesseract_available() {
  // Probed once per process, on first use, and then remembered. Installing Tesseract later has no
  // effect on typed pages until a restart.
  static const bool available = [] {
    try {
      require_tesseract();
      return true;
    } catch (const OcrUnavailableError&) {
      return false;
    }
  }();
  return available;
}

// Of the rendered page's OCR words (displayed-page points), those that stand inside one of the
// image regions and not on typed text, with boxes in unrotated top-left coordinates.
std::vector<OcrWord> words_in_images(std::vector<OcrWord> words, const PageText& text,
                                     const std::vector<BBox>& regions) {
  const double W = std::fabs(text.crop[2] - text.crop[0]);
  const double H = std::fabs(text.crop[3] - text.crop[1]);
  // Typed text drawn over an image (a letterhead background) is the text layer's already.
  std::vector<BBox> typed;
  typed.reserve(text.spans.size());
  for (const auto& span : text.spans)
    typed.push_back(span_rect_to_top_left(span.x, span.y, span.width, span.height, text.crop));
  auto contains = [](const BBox& r, double x, double y) { return x >= r[0] && x <= r[2] && y >= r[1] && y <= r[3]; };
  std::vector<OcrWord> inside;
  for (auto& word : words) {
    // Must come before the tests below, because the image regions and the typed boxes are already
    // in unrotated coordinates.
    word.bbox = rotate_ocr_rect(word.bbox, text.rotation, W, H);
    // Testing the centre lets a word whose box sticks slightly out of an image still count as
    // inside it.
    const double cx = (word.bbox[0] + word.bbox[2]) / 2, cy = (word.bbox[1] + word.bbox[3]) / 2;
    if (std::none_of(regions.begin(), regions.end(), [&](const BBox& r) { return contains(r, cx, cy); })) continue;
    if (std::any_of(typed.begin(), typed.end(), [&](const BBox& r) { return contains(r, cx, cy); })) continue;
    inside.push_back(std::move(word));
  }
  return inside;
}

// Pages read by OCR at once: QUORVEL_OCR_THREADS, else one per hardware thread (at most 8);
// each runs its own tesseract process.
unsigned ocr_threads() {
  if (const char* env = std::getenv("QUORVEL_OCR_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    // Values such as "0", "65" or "4x" are ignored and the hardware default applies.
    if (end != env && *end == '\0' && n >= 1 && n <= 64) return static_cast<unsigned>(n);
  }
  // The hardware count may be reported as 0 when unknown, which the clamp raises to 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace

namespace pdf {

PageText extract_page_text(const MupdfPage& page) {
  fz_context* ctx = page.ctx();
  PageText out;
  const fz_rect crop = page_crop_box(ctx, page.obj());
  out.crop = {crop.x0, crop.y0, crop.x1, crop.y1};
  out.rotation = page_rotation(ctx, page.obj());
  // Page content only (annotations and widgets are removed by the writers), in unrotated
  // top-left coordinates: undo MuPDF's page transform, then flip y at the crop box's top.
  const fz_matrix flip = fz_make_matrix(1, 0, 0, -1, -crop.x0, crop.y1);
  // Passed to the page run so that characters and image boxes come out already converted. After
  // the inverse gives user space, the flip sends the crop box's top left corner to 0, 0; with a
  // top at 792, y 700 becomes 92.
  const fz_matrix ctm = fz_concat(fz_invert_matrix(page_ctm(ctx, page.page())), flip);

  // Declared outside the guarded call so the failure path can release whichever was created.
  // MuPDF's drop functions accept null.
  fz_stext_page* text = nullptr;
  fz_device* device = nullptr;
  fz_stext_options options{};
  // Without this flag MuPDF leaves images out of the structured text, and scanned pages would look
  // empty.
  options.flags = FZ_STEXT_PRESERVE_IMAGES;
  try {
    mu_guard(ctx, [&] {
      text = fz_new_stext_page(ctx, fz_infinite_rect);
      device = fz_new_stext_device(ctx, text, &options);
      pdf_run_page_contents(ctx, page.page(), device, ctm, nullptr);
      // The device must be closed before the text is read, so that pending content is flushed to
      // the page.
      fz_close_device(ctx, device);
    });
  } catch (...) {
    fz_drop_device(ctx, device);
    fz_drop_stext_page(ctx, text);
    throw;
  }
  fz_drop_device(ctx, device);

  for (fz_stext_block* block = text->first_block; block; block = block->next) {
    if (block->type == FZ_STEXT_BLOCK_IMAGE) {
      ++out.image_count;
      out.image_rects.push_back({block->bbox.x0, block->bbox.y0, block->bbox.x1, block->bbox.y1});
      continue;
    }
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      // Only upright text running left to right qualifies. Other text keeps MuPDF's own boxes and
      // gets no character widths, since widths along x would not describe it.
      const bool horizontal = std::fabs(line->dir.y) < 1e-3 && line->dir.x > 0;
      fz_stext_char* ch = line->first_char;
      while (ch) {
        // One span: consecutive characters of one font and size.
        fz_font* font = ch->font;
        const float size = ch->size;
        std::vector<fz_rect> boxes;
        RawTextSpan span;
        for (; ch && ch->font == font && ch->size == size; ch = ch->next) {
          append_char(span.text, ch->c);
          fz_rect box = fz_rect_from_quad(ch->quad);
          if (horizontal) {
            // Glyph-like boxes around the baseline (see run_box.h), not the font's bounding box.
            box.y0 = ch->origin.y - static_cast<float>(kRunAscent) * ch->size;
            box.y1 = ch->origin.y + static_cast<float>(kRunDescent) * ch->size;
          }
          boxes.push_back(box);
          // Set by any character, even a space, so a page holding only spaces is handled as typed
          // rather than scanned.
          out.has_text_layer = true;
          if (!(ch->c == ' ' || ch->c == '\t' || ch->c == 0xA0)) out.has_text = true;
        }
        fz_rect box = boxes.front();
        for (const auto& b : boxes) box = fz_union_rect(box, b);
        // Goes back to user space, which span_rect_to_top_left later expects. A box bottom at 92
        // under a crop top of 792 gives y 700.
        span.x = box.x0 + crop.x0;
        span.y = crop.y1 - box.y1;
        span.width = box.x1 - box.x0;
        span.height = box.y1 - box.y0;
        span.font_name = font ? fz_font_name(ctx, font) : "";
        span.font_size = size;
        if (horizontal) {
          std::vector<double> widths(boxes.size());
          for (std::size_t i = 0; i < boxes.size(); ++i) {
            // A width reaches to the next character's left edge, so spacing belongs to the
            // character before it; the last uses its own right edge. Left edges 10, 16, 15 and a
            // final right edge of 21 give widths 6, 0, 6, the backward step being held at zero.
            const double next_left = i + 1 < boxes.size() ? boxes[i + 1].x0 : boxes[i].x1;
            widths[i] = std::max(0.0, next_left - static_cast<double>(boxes[i].x0));
          }
          span.char_widths = std::move(widths);
        }
        out.spans.push_back(std::move(span));
      }
    }
  }
  fz_drop_stext_page(ctx, text);
  return out;
}

}  // namespace pdf

ParsedDocument TextLayerPdfParserBase::parse(const std::filesystem::path& path) const {
  const std::string p = path.string();
  const bool textlayer = flavour_ == PdfParserFlavour::TextLayer;
  std::unique_ptr<pdf::MupdfDocument> doc;
  try {
    doc = std::make_unique<pdf::MupdfDocument>(path);
  } catch (const pdf::MupdfError& e) {
    throw ParseError(p + ": invalid pdf (" + e.what() + ")");
  }
  bool unlocked = false;
  try {
    unlocked = doc->authenticate("");
  } catch (const pdf::MupdfError&) {
    // An error while authenticating counts as locked, so the caller sees EncryptedFileError rather
    // than an invalid-PDF message.
    unlocked = false;
  }
  if (!unlocked)
    throw EncryptedFileError(p, textlayer ? "password-protected pdf (TextLayer Mac lab)" : "password-protected pdf");

  ParsedDocument parsed;
  parsed.format = "pdf";
  int page_count = 0;
  try {
    page_count = doc->page_count();
  } catch (const pdf::MupdfError& e) {
    throw ParseError(p + ": invalid pdf (" + e.what() + ")");
  }
  // A failure on a page names the page.
  auto on_page = [&](int index, auto&& body) {
    const std::string n = std::to_string(index + 1);
    try {
      body();
    } catch (const pdf::MupdfError& e) {
      throw ParseError(p + ": invalid pdf (page " + n + ": " + e.what() + ")");
    } catch (const std::runtime_error& e) {
      // Errors of the program's own kind pass unchanged, so a message that already names its page
      // is not wrapped a second time.
      if (dynamic_cast<const QuorvelError*>(&e)) throw;
      throw ParseError(p + ": invalid pdf (page " + n + ": " + e.what() + ")");
    }
  };

  // 1. Every page's text layer, and what OCR must read: scanned pages, and on typed pages the
  // images that may hold text (a scanned exhibit, a stamped page, a screenshot).
  struct PagePlan {
    PageText text;
    bool scanned = false;
    std::vector<BBox> image_regions;
    std::vector<OcrWord> words;  // OCR's reading of the rendered page
    std::exception_ptr error;
  };
  // Sized once before any worker starts. Each job then writes only to its own element, so no lock
  // is needed and references stay valid.
  std::vector<PagePlan> plans(static_cast<std::size_t>(page_count));
  std::vector<int> jobs;
  bool any_scanned = false;
  for (int index = 0; index < page_count; ++index) {
    PagePlan& plan = plans[static_cast<std::size_t>(index)];
    on_page(index, [&] {
      pdf::MupdfPage page(*doc, index);
      plan.text = pdf::extract_page_text(page);
    });
    // Three cases follow: typed pages, where only images of at least 72 points each way are read;
    // pages with images but no characters, which are scanned; and pages with neither, which are
    // skipped with a warning in the last stage.
    if (plan.text.has_text_layer) {
      for (const auto& r : plan.text.image_rects)
        if (r[2] - r[0] >= kMinReadImageSide && r[3] - r[1] >= kMinReadImageSide) plan.image_regions.push_back(r);
      // Empty regions tell the last stage that there is no OCR result to merge. Tesseract is
      // probed only when a typed page has a large enough image.
      if (!plan.image_regions.empty() && tesseract_available()) jobs.push_back(index);
      else plan.image_regions.clear();
    } else if (plan.text.image_count > 0) {
      plan.scanned = true;
      any_scanned = true;
      jobs.push_back(index);
    }
  }

  // 2. OCR, pages side by side: one tesseract process each, each worker with its own copy of
  // the document (MuPDF contexts are not shared between threads). Failures are kept and
  // raised at their page below, in page order.
  std::optional<TesseractRuntime> runtime;
  if (!jobs.empty()) {
    try {
      // A supplied processor makes the runtime unnecessary unless a scanned page exists, in which
      // case a missing Tesseract is still an error.
      if (!processor_ || any_scanned) runtime = require_tesseract();
    } catch (const OcrUnavailableError&) {
      if (any_scanned) throw;
      // Typed pages are read without their images; the coverage scanner reports those.
      for (int index : jobs) plans[static_cast<std::size_t>(index)].image_regions.clear();
      jobs.clear();
    }
  }
  if (!jobs.empty()) {
    // Never more threads than pages to read: 3 jobs with a limit of 8 use 3 threads.
    const unsigned threads = std::min<unsigned>(ocr_threads(), static_cast<unsigned>(jobs.size()));
    // A supplied processor is kept on the calling thread, as one instance serves every job.
    if (processor_ || threads <= 1) {
      std::shared_ptr<PdfOcrPageProcessor> processor = processor_;
      if (!processor) {
        std::shared_ptr<const OcrPageRenderer> renderer;
        if (textlayer) renderer = std::make_shared<TextLayerPageRenderer>(*doc);
        processor = std::make_shared<TesseractOcrPageProcessor>(*runtime, REQUIRED_LANGUAGES, 200, 30.0, renderer);
      }
      for (int index : jobs) {
        PagePlan& plan = plans[static_cast<std::size_t>(index)];
        try {
          pdf::MupdfPage page(*doc, index);
          PdfPageRef ref{page.ctx(), page.fz()};
          // The text-layer flavour passes no page, because its renderer draws from the document by
          // index. The other flavour passes the open page and no renderer.
          plan.words = processor->page_words(textlayer ? nullptr : &ref, index);
        } catch (...) {
          plan.error = std::current_exception();
        }
      }
    } else {
      std::atomic<std::size_t> next{0};
      auto worker = [&] {
        std::unique_ptr<pdf::MupdfDocument> copy;
        std::shared_ptr<TesseractOcrPageProcessor> processor;
        // The atomic increment hands each job index to exactly one worker, so slow pages do not
        // hold up the rest.
        for (std::size_t j = next++; j < jobs.size(); j = next++) {
          PagePlan& plan = plans[static_cast<std::size_t>(jobs[j])];
          try {
            if (!copy) {
              copy = std::make_unique<pdf::MupdfDocument>(path);
              copy->authenticate("");
              processor = std::make_shared<TesseractOcrPageProcessor>(
                  *runtime, REQUIRED_LANGUAGES, 200, 30.0, std::make_shared<TextLayerPageRenderer>(*copy));
            }
            plan.words = processor->page_words(nullptr, jobs[j]);
          } catch (...) {
            // An exception leaving a thread's function would terminate the process, so it is
            // stored with the page instead.
            plan.error = std::current_exception();
          }
        }
        processor.reset();  // holds a renderer that refers to the copy
      };
      std::vector<std::thread> pool;
      // Counts from 1 because the calling thread works too: a limit of 4 starts 3 extra threads.
      // They must be joined before the plans are read below.
      for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
      worker();
      for (auto& t : pool) t.join();
    }
  }

  // 3. Blocks and warnings in page order.
  for (int index = 0; index < page_count; ++index) {
    PagePlan& plan = plans[static_cast<std::size_t>(index)];
    const PageText& text = plan.text;
    const std::string n = std::to_string(index + 1);
    on_page(index, [&] {
      // Rethrown inside on_page so that the message gets its page number. Of several failed pages,
      // the first in page order is the one reported.
      if (plan.error) std::rethrow_exception(plan.error);
      if (text.has_text_layer) {
        std::vector<SpanSummary> summaries;
        for (std::size_t i = 0; i < text.spans.size(); ++i)
          if (auto s = summarize_span(text.spans[i], static_cast<int>(i), text.crop)) summaries.push_back(*s);
        auto blocks = lines_to_blocks(spans_to_lines(std::move(summaries)), index);
        parsed.text_blocks.insert(parsed.text_blocks.end(), blocks.begin(), blocks.end());
        // Returns from the lambda only; the loop goes on with the next page.
        if (plan.image_regions.empty()) return;
        auto words = words_in_images(std::move(plan.words), text, plan.image_regions);
        if (words.empty()) return;
        parsed.warnings.emplace_back("PDF_IMAGE_OCR_READ",
                                     "PDF page " + n + ": text in an image was read by OCR and is redacted in the "
                                     "image's pixels",
                                     std::string(kTierInformational));
        // Confidence is worked out here because the words are moved away when the image blocks are
        // built. Those blocks follow the page's typed blocks.
        if (auto c = mean_confidence(words))
          if (auto w = ocr_confidence_warning(index, *c)) parsed.warnings.push_back(*w);
        auto image_blocks = words_to_text_blocks(std::move(words), index);
        parsed.text_blocks.insert(parsed.text_blocks.end(), image_blocks.begin(), image_blocks.end());
      } else if (plan.scanned) {
        const double W = std::fabs(text.crop[2] - text.crop[0]);
        const double H = std::fabs(text.crop[3] - text.crop[1]);
        // Taken before the words are moved into blocks.
        const auto confidence = mean_confidence(plan.words);
        for (auto& w : plan.words) w.bbox = rotate_ocr_rect(w.bbox, text.rotation, W, H);
        auto blocks = words_to_text_blocks(std::move(plan.words), index);
        const bool any_text = std::any_of(blocks.begin(), blocks.end(),
                                          [](const TextBlock& b) { return !unicode::trim(b.text).empty(); });
        // A scanned page that yields nothing fails the whole document, whereas an image without
        // words on a typed page is passed over quietly.
        if (!any_text) throw ParseError(p + ": OCR produced no text for scanned page " + n);
        parsed.text_blocks.insert(parsed.text_blocks.end(), blocks.begin(), blocks.end());
        if (confidence)
          if (auto w = ocr_confidence_warning(index, *confidence)) parsed.warnings.push_back(*w);
      } else {
        parsed.warnings.emplace_back(
            "PDF_NO_TEXT_PAGE_SKIPPED",
            "PDF page " + n +
                " has no extractable text and was skipped; TextLayer OCR did not run because no page image content "
                "was detected.",
            std::string(kTierRisky));
      }
    });
  }
  // Reached with nothing when, for instance, the pages were all skipped or held only white space.
  // The warnings collected so far are then lost with the result.
  if (parsed.text_blocks.empty())
    throw ParseError(p + (textlayer ? ": no text layer (TextLayer parser)" : ": no text layer"));
  return parsed;
}

}  // namespace quorvel
