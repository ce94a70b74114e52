#include "core/ocr/tesseract_ocr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/errors.h"
#include "core/ocr/child_process.h"
#include "core/ocr/page_renderers.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {

namespace {

constexpr double kProbeTimeoutSeconds = 5.0;

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// Replaces invalid UTF-8 sequences by U+FFFD, as decoding with replacement does.
std::string decode_utf8_replacing(std::string_view bytes) {
  if (utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int len = utf8::sequence_length(static_cast<unsigned char>(bytes[i]));
    if (len > 0 && i + len <= bytes.size() && utf8::is_valid(bytes.substr(i, len))) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string probe_output(const ChildResult& r) { return r.out.empty() ? r.err : r.out; }

std::optional<double> parse_number(std::string_view s) {
  s = unicode::trim(s);
  if (s.empty()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Integers of the TSV: an empty value counts as 0.
std::optional<int> parse_int(std::string_view s) {
  s = unicode::trim(s);
  if (s.empty()) return 0;
  int value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_coordinate(std::string_view s) {
  if (unicode::trim(s).empty()) return 0.0;
  return parse_number(s);
}

}  // namespace

TesseractRuntime require_tesseract(const std::vector<std::string>& required) {
  auto executable = find_on_path("tesseract");
  if (!executable) throw OcrUnavailableError(true, required);
  ChildResult version_run;
  ChildResult langs_run;
  try {
    version_run = run_child({*executable, "--version"}, "", kProbeTimeoutSeconds);
    langs_run = run_child({*executable, "--list-langs"}, "", kProbeTimeoutSeconds);
  } catch (const std::system_error&) {
    throw OcrUnavailableError(true, required);
  }
  if (version_run.timed_out || version_run.exit_status != 0) throw OcrUnavailableError();
  if (langs_run.timed_out || langs_run.exit_status != 0) throw OcrUnavailableError();

  TesseractRuntime runtime;
  runtime.executable = *executable;
  runtime.version = "tesseract";
  const std::string version_text = probe_output(version_run);
  for (auto line : lines_of(version_text)) {
    auto t = unicode::trim(line);
    if (!t.empty()) {
      runtime.version = std::string(t);
      break;
    }
  }
  std::set<std::string> langs;
  const std::string langs_text = probe_output(langs_run);
  for (auto line : lines_of(langs_text)) {
    auto t = unicode::trim(line);
    if (t.empty()) continue;
    if (unicode::to_lower(t).rfind("list of available languages", 0) == 0) continue;
    langs.insert(std::string(t));
  }
  runtime.languages.assign(langs.begin(), langs.end());
  std::vector<std::string> missing;
  for (const auto& lang : required)
    if (!langs.count(lang)) missing.push_back(lang);
  if (!missing.empty()) throw OcrUnavailableError(false, missing);
  return runtime;
}

std::vector<OcrWord> parse_tesseract_tsv(std::string_view tsv, double page_width, double page_height,
                                         int image_width, int image_height) {
  std::vector<OcrWord> words;
  auto lines = lines_of(tsv);
  if (lines.empty()) return words;
  std::unordered_map<std::string, std::size_t> column;
  auto header = split(lines[0], '\t');
  for (std::size_t i = 0; i < header.size(); ++i) column.emplace(std::string(unicode::trim(header[i])), i);
  const double sx = page_width / std::max(image_width, 1);
  const double sy = page_height / std::max(image_height, 1);

  for (std::size_t li = 1; li < lines.size(); ++li) {
    if (lines[li].empty()) continue;
    auto cells = split(lines[li], '\t');
    auto cell = [&](const char* name) -> std::optional<std::string_view> {
      auto it = column.find(name);
      if (it == column.end() || it->second >= cells.size()) return std::nullopt;
      return cells[it->second];
    };
    auto level = cell("level");
    if (!level || *level != "5") continue;
    auto raw_text = cell("text");
    if (!raw_text) continue;
    std::string text(unicode::trim(*raw_text));
    if (text.empty()) continue;
    std::optional<double> left, top, width, height;
    std::optional<int> block, par, line;
    if (auto v = cell("left")) left = parse_coordinate(*v);
    if (auto v = cell("top")) top = parse_coordinate(*v);
    if (auto v = cell("width")) width = parse_coordinate(*v);
    if (auto v = cell("height")) height = parse_coordinate(*v);
    if (auto v = cell("block_num")) block = parse_int(*v);
    if (auto v = cell("par_num")) par = parse_int(*v);
    if (auto v = cell("line_num")) line = parse_int(*v);
    if (!left || !top || !width || !height || !block || !par || !line) continue;

    OcrWord word;
    word.text = std::move(text);
    word.bbox = {*left * sx, *top * sy, (*left + *width) * sx, (*top + *height) * sy};
    if (auto conf = cell("conf")) {
      auto c = parse_number(*conf);
      if (c && *c >= 0) word.confidence = *c;
    }
    word.line_key = {*block, *par, *line};
    word.order = static_cast<int>(words.size());
    words.push_back(std::move(word));
  }
  return words;
}

std::string make_ocr_block_id(int page_index, int index) {
  return "pdf/page_" + std::to_string(page_index) + "/ocr/block_" + std::to_string(index);
}

bool is_ocr_block_id(std::string_view block_id) {
  return block_id.rfind("pdf/page_", 0) == 0 && block_id.find(OCR_BLOCK_MARKER) != std::string_view::npos;
}

namespace {

// A word that ends a line with a hyphen ("Ива-", "Schmidt-") and a next line that starts in
// lower case ("нов", "straße"): one word broken by the line end.
bool hyphen_continues(std::string_view line_end, std::string_view next_start) {
  if (line_end.size() < 2 || next_start.empty()) return false;
  const bool hyphen = line_end.back() == '-' || line_end.ends_with("\u00AD") || line_end.ends_with("\u2010");
  if (!hyphen) return false;
  std::size_t pos = 0;
  const char32_t first = utf8::next(next_start, pos);
  return unicode::is_letter(first) && unicode::to_lower(utf8::encode(first)) == utf8::encode(first);
}

std::string_view without_hyphen(std::string_view word) {
  if (word.ends_with("\u00AD")) return word.substr(0, word.size() - 2);
  if (word.ends_with("\u2010")) return word.substr(0, word.size() - 3);
  return word.substr(0, word.size() - 1);
}

}  // namespace

void split_columns(std::vector<OcrWord>& words) {
  if (words.size() < 6) return;
  double left = words[0].bbox[0], right = words[0].bbox[2];
  std::vector<double> heights;
  for (const auto& w : words) {
    left = std::min(left, w.bbox[0]);
    right = std::max(right, w.bbox[2]);
    heights.push_back(w.bbox[3] - w.bbox[1]);
  }
  const double extent = right - left;
  if (extent <= 0) return;
  std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
  const double min_gutter = 2.0 * heights[heights.size() / 2];
  // Coverage of the page's width by word boxes, in points.
  const std::size_t width = static_cast<std::size_t>(std::ceil(extent)) + 1;
  std::vector<int> covered(width, 0);
  for (const auto& w : words) {
    const auto from = static_cast<std::size_t>(std::max(0.0, std::floor(w.bbox[0] - left)));
    const auto to = std::min(width, static_cast<std::size_t>(std::ceil(w.bbox[2] - left)) + 1);
    for (std::size_t x = from; x < to; ++x) ++covered[x];
  }
  // The widest empty band whose both sides are at least 30 % of the text's width: a gutter
  // between two columns, not the gap after a form's labels.
  std::size_t best_start = 0, best_width = 0;
  for (std::size_t x = static_cast<std::size_t>(0.3 * extent); x < static_cast<std::size_t>(0.7 * extent); ++x) {
    if (covered[x] != 0) continue;
    std::size_t end = x;
    while (end < width && covered[end] == 0) ++end;
    if (static_cast<double>(end) <= 0.7 * extent && end - x > best_width) best_start = x, best_width = end - x;
    x = end;
  }
  if (best_width < min_gutter) return;
  const double gutter = left + static_cast<double>(best_start) + static_cast<double>(best_width) / 2;
  // Lines with words on both sides: at least three, or this is no page of two columns.
  std::vector<std::array<int, 3>> left_lines, right_lines;
  for (const auto& w : words)
    ((w.bbox[0] + w.bbox[2]) / 2 < gutter ? left_lines : right_lines).push_back(w.line_key);
  int both = 0;
  std::sort(right_lines.begin(), right_lines.end());
  std::sort(left_lines.begin(), left_lines.end());
  left_lines.erase(std::unique(left_lines.begin(), left_lines.end()), left_lines.end());
  for (const auto& key : left_lines)
    if (std::binary_search(right_lines.begin(), right_lines.end(), key)) ++both;
  if (both < 3) return;
  // The right column's words move to paragraphs of their own, read after the left column's.
  constexpr int kRightColumn = 1 << 20;
  for (auto& w : words) {
    if ((w.bbox[0] + w.bbox[2]) / 2 < gutter) continue;
    w.line_key[0] += kRightColumn;
    w.order += kRightColumn;
  }
}

std::vector<TextBlock> words_to_text_blocks(std::vector<OcrWord> words, int page_index) {
  split_columns(words);
  std::stable_sort(words.begin(), words.end(), [](const OcrWord& a, const OcrWord& b) { return a.order < b.order; });
  // One block per paragraph of Tesseract's layout (block, paragraph), its lines in reading
  // order: a name broken across a line end is one span. Columns are separate blocks.
  std::vector<std::array<int, 2>> keys;
  std::vector<std::vector<const OcrWord*>> groups;
  for (const auto& w : words) {
    const std::array<int, 2> key{w.line_key[0], w.line_key[1]};
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) {
      keys.push_back(key);
      groups.push_back({&w});
    } else {
      groups[static_cast<std::size_t>(it - keys.begin())].push_back(&w);
    }
  }
  std::vector<TextBlock> blocks;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    TextBlock block;
    block.block_id = make_ocr_block_id(page_index, static_cast<int>(g));
    int cursor = 0;
    bool glue = false;  // the previous word's hyphen was dropped: no space before this one
    for (std::size_t i = 0; i < groups[g].size(); ++i) {
      const OcrWord& w = *groups[g][i];
      if (i > 0 && !glue) {
        block.text += ' ';
        ++cursor;
      }
      std::string_view text = w.text;
      const OcrWord* next = i + 1 < groups[g].size() ? groups[g][i + 1] : nullptr;
      glue = next && next->line_key[2] != w.line_key[2] && hyphen_continues(text, next->text);
      if (glue) text = without_hyphen(text);
      const int len = static_cast<int>(utf8::length(text));
      Run run;
      run.run_id = static_cast<int>(i);
      run.text_start = cursor;
      run.text_end = cursor + len;
      run.bbox = w.bbox;
      run.page = page_index;
      block.runs.push_back(run);
      block.text += text;
      cursor += len;
    }
    if (unicode::trim(block.text).empty()) continue;  // keeps its index
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::optional<Warning_> ocr_confidence_warning(int page_index, double c) {
  if (c >= 80.0) return std::nullopt;
  char number[64];
  std::snprintf(number, sizeof number, "%.1f", c);
  std::string message = "PDF page " + std::to_string(page_index + 1) + " OCR average confidence is " + number + "%";
  if (c < 50.0) return Warning_("PDF_OCR_UNRELIABLE", message, std::string(kTierUnsafe));
  return Warning_("PDF_OCR_LOW_CONFIDENCE", message, std::string(kTierRisky));
}

TesseractOcrPageProcessor::TesseractOcrPageProcessor(TesseractRuntime runtime, std::vector<std::string> languages,
                                                     int dpi, double timeout_seconds,
                                                     std::shared_ptr<const OcrPageRenderer> renderer)
    : runtime_(std::move(runtime)),
      languages_(std::move(languages)),
      dpi_(dpi),
      timeout_seconds_(timeout_seconds),
      renderer_(renderer ? std::move(renderer) : std::make_shared<MupdfPageRenderer>()) {}

std::optional<double> mean_confidence(const std::vector<OcrWord>& words) {
  double sum = 0;
  int count = 0;
  for (const auto& w : words) {
    if (w.confidence) {
      sum += *w.confidence;
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return sum / count;
}

void TesseractOcrPageProcessor::record_confidence(int page_index, const std::vector<OcrWord>& words) {
  if (auto c = mean_confidence(words)) page_confidence_[page_index] = *c;
  else page_confidence_.erase(page_index);
}

std::vector<OcrWord> TesseractOcrPageProcessor::read_words(const RenderedPageImage& rendered, int psm,
                                                           const std::vector<std::string>& languages) const {
  std::string langs;
  for (const auto& l : languages) langs += (langs.empty() ? "" : "+") + l;
  ChildResult r;
  try {
    // One thread per run: Tesseract's OpenMP threads spin against each other on a small
    // machine (four times slower on two cores), and pages get a process each instead.
    r = run_child({runtime_.executable, "stdin", "stdout", "-l", langs, "--psm", std::to_string(psm), "tsv"},
                  rendered.image, timeout_seconds_, {"OMP_THREAD_LIMIT=1"});
  } catch (const std::system_error&) {
    throw OcrUnavailableError(true);
  }
  if (r.timed_out || r.exit_status != 0) throw OcrUnavailableError();
  return parse_tesseract_tsv(decode_utf8_replacing(r.out), rendered.page_width, rendered.page_height,
                             rendered.image_width, rendered.image_height);
}

std::vector<TextBlock> TesseractOcrPageProcessor::parse_page(const PdfPageRef* page, int page_index) {
  auto words = page_words(page, page_index);
  record_confidence(page_index, words);
  return words_to_text_blocks(std::move(words), page_index);
}

double cyrillic_letter_share(const std::vector<OcrWord>& words) {
  std::size_t latin = 0, cyrillic = 0;
  for (const auto& w : words) {
    std::size_t pos = 0;
    while (pos < w.text.size()) {
      const char32_t c = utf8::next(w.text, pos);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F)) ++latin;
      else if (c >= 0x400 && c <= 0x4FF) ++cyrillic;
    }
  }
  return latin + cyrillic == 0 ? 0.0 : static_cast<double>(cyrillic) / static_cast<double>(latin + cyrillic);
}

std::vector<OcrWord> TesseractOcrPageProcessor::page_words(const PdfPageRef* page, int page_index) {
  RenderedPageImage rendered = renderer_->render_png(page, page_index, dpi_, 0);
  struct Reading {
    std::vector<OcrWord> words;
    std::optional<double> confidence;
    int psm = kUniformBlockMode;
    int turn = 0;
    RenderedPageImage image;  // what was read
  };
  auto read = [&](const RenderedPageImage& image, int psm, int turn, const std::vector<std::string>& languages) {
    Reading r{read_words(image, psm, languages), std::nullopt, psm, turn, image};
    if (turn != 0)
      for (auto& w : r.words) w.bbox = unturn_box(w.bbox, turn, rendered.page_width, rendered.page_height);
    r.confidence = mean_confidence(r.words);
    return r;
  };
  // A page read as one block of text, the fast path for upright scans.
  Reading best = read(rendered, kUniformBlockMode, 0, languages_);
  auto keep_if_better = [&](Reading other) {
    if (other.confidence && (!best.confidence || *other.confidence > *best.confidence)) best = std::move(other);
  };
  auto good_enough = [&] { return best.confidence && *best.confidence >= kReadAgainBelowConfidence; };
  // Speckled copier scans, sideways or upside-down sheets and layouts one block does not fit
  // read as noise. Such a page is read again with its specks removed, then with orientation
  // detection and layout analysis (word boxes stay in the image as given), and where that cannot
  // tell the orientation either (little text, capitals only) turned by each other quarter turn.
  // The best reading is kept.
  auto clean = [](RenderedPageImage image) {
    image.image = despeckle_png(image.image);
    return image;
  };
  if (!good_enough()) {
    const RenderedPageImage despeckled = clean(rendered);
    keep_if_better(read(despeckled, kUniformBlockMode, 0, languages_));
    if (!good_enough()) keep_if_better(read(rendered, kOrientedLayoutMode, 0, languages_));
    if (!good_enough()) keep_if_better(read(despeckled, kOrientedLayoutMode, 0, languages_));
  }
  // A page still read as noise (orientation detection needs enough text to judge) is turned.
  for (int turn : {180, 90, 270}) {
    if (best.confidence && *best.confidence >= kTryTurnsBelowConfidence) break;
    keep_if_better(
        read(clean(renderer_->render_png(page, page_index, dpi_, turn)), kUniformBlockMode, turn, languages_));
  }
  // On a noisy Latin page the Russian model turns smudged Latin letters into Cyrillic look-alikes
  // ("ТпасНег" for "Thatcher"), which no detector recognises. A page that still reads badly and
  // whose letters are mostly Latin but not all is read again without the Cyrillic model, and
  // kept only if it reads better. A page that reads well is left alone: its Cyrillic words are
  // real ones (a Russian name in an English letter), which the English model would garble.
  const double cyrillic = cyrillic_letter_share(best.words);
  const bool has_latin_only_language = std::find(languages_.begin(), languages_.end(), "eng") != languages_.end();
  if (!good_enough() && cyrillic > 0 && cyrillic < kLatinPageCyrillicShare && languages_.size() > 1 &&
      has_latin_only_language) {
    Reading latin = read(best.image, best.psm, best.turn, {"eng"});
    if (latin.confidence && best.confidence && *latin.confidence > *best.confidence) best = std::move(latin);
  }
  return std::move(best.words);
}

BBox unturn_box(const BBox& box, int turn, double width, double height) {
  // A point (x, y) of the page before turning lands at (height - y, x) after a clockwise
  // quarter turn, at (width - x, height - y) after a half turn, at (y, width - x) after three
  // quarters; these are the inverses.
  auto back = [&](double x, double y) -> std::pair<double, double> {
    switch (turn) {
      case 90: return {y, height - x};
      case 180: return {width - x, height - y};
      case 270: return {width - y, x};
      default: return {x, y};
    }
  };
  const auto [x0, y0] = back(box[0], box[1]);
  const auto [x1, y1] = back(box[2], box[3]);
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

std::vector<Warning_> TesseractOcrPageProcessor::warnings_for_page(int page_index) const {
  auto it = page_confidence_.find(page_index);
  if (it == page_confidence_.end()) return {};
  auto w = ocr_confidence_warning(page_index, it->second);
  if (!w) return {};
  return {*w};
}

}  // namespace quorvel
