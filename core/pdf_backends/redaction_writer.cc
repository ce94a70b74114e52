/*
 * Produces a copy of a PDF in which the detected entities are removed and replacement tokens
 * painted in their place. RedactingPdfWriter::write works out every rectangle first, has MuPDF
 * remove the content under them, and saves to a hidden staging file beside the output. QPDF then
 * rewrites that file, once in apply_qpdf_cleanup to strip leftover data and, if there are tokens,
 * again in paint_replacement_tokens. Painting has to follow redaction, which would otherwise erase
 * the tokens too. A final rename publishes the result, and a failure before it removes the staging
 * file.
 */
#include "core/pdf_backends/redaction_writer.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <set>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/pdf_backends/mupdf_support.h"
#include "core/pdf_backends/pdf_metadata_cleaner.h"
#include "core/pdf_backends/run_box.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

std::string span_label(const TextSpan& span) {
  return span.block_id() + "[" + std::to_string(span.start()) + ":" + std::to_string(span.end()) + "]";
}

// "pdf/page_{n}/..." -> n
std::optional<int> page_from_block_id(const std::string& block_id) {
  if (block_id.rfind("pdf/page_", 0) != 0) return std::nullopt;
  // Skips "pdf/", so "pdf/page_12/b3" gives the segment "page_12" and then 12. An id with no
  // further slash is read to its end.
  const std::size_t begin = 4;
  const std::size_t end = block_id.find('/', begin);
  std::string segment = block_id.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  if (segment.rfind("page_", 0) != 0) return std::nullopt;
  std::string digits = segment.substr(5);
  // At most nine digits are accepted, so std::stoi cannot overflow an int.
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return std::nullopt;
  return std::stoi(digits);
}

std::string fmt3(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", v);
  return buffer;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
  return std::round(ms * 1000.0) / 1000.0;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void rename_or_throw(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw std::system_error(ec, "rename " + from.string());
}

// Unrotated top-left -> PDF user space of a page with crop box `crop`.
BBox to_user_space(const BBox& r, const fz_rect& crop) {
  // The y axis flips, so top and bottom swap places: with a crop box of 0, 0, 600, 800 the
  // rectangle {10, 20, 110, 32} becomes {10, 768, 110, 780}.
  return {r[0] + crop.x0, crop.y1 - r[3], r[2] + crop.x0, crop.y1 - r[1]};
}

// Empties the /ActualText and /Alt strings of marked-content property lists written inline in
// a content stream ("/Span << /ActualText (John Smith) >> BDC"). Text extraction prefers
// these replacement texts to the glyphs, and the redaction leaves them in place, so without
// this pass the redacted words would still be read out of the file.
class ReplacementTextFilter : public QPDFObjectHandle::TokenFilter {
 public:
  // Traced on "<< /ActualText (John Smith) >>": the opening raises depth_ to 1, the name sets
  // blank_next_, the space passes through, the string is written as "()" and the closing brings
  // depth_ back to 0. Names outside a dictionary are ordinary operands and do not arm the flag.
  void handleToken(QPDFTokenizer::Token const& token) override {
    const auto type = token.getType();
    if (type == QPDFTokenizer::tt_dict_open) ++depth_;
    if (type == QPDFTokenizer::tt_dict_close && depth_ > 0) --depth_;
    if (blank_next_) {
      if (type == QPDFTokenizer::tt_space || type == QPDFTokenizer::tt_comment) {
        writeToken(token);
        return;
      }
      // The first token that is neither space nor comment is the key's value, so the flag ends
      // here whether or not it is a string. Otherwise a later, unrelated string would be emptied.
      blank_next_ = false;
      if (type == QPDFTokenizer::tt_string) {
        write("()", 2);
        return;
      }
    }
    if (depth_ > 0 && type == QPDFTokenizer::tt_name &&
        (token.getValue() == "/ActualText" || token.getValue() == "/Alt"))
      blank_next_ = true;
    writeToken(token);
  }
  // One filter object serves many streams, so state left by an unbalanced dictionary in one must
  // not carry over into the next.
  void handleEOF() override {
    depth_ = 0;
    blank_next_ = false;
  }

 private:
  int depth_ = 0;
  bool blank_next_ = false;
};

// The same replacement texts in dictionaries (named property lists, structure elements).
void strip_replacement_texts(QPDF& pdf) {
  auto filter = std::make_shared<ReplacementTextFilter>();
  for (QPDFObjectHandle obj : pdf.getAllObjects()) {
    QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
    if (dict.isDictionary()) {
      dict.removeKey("/ActualText");
      if (!obj.isStream()) dict.removeKey("/Alt");
    }
    // The filter is only registered here; it runs when QPDFWriter writes the streams. Form
    // XObjects need it as well as pages because they have content streams of their own.
    if (obj.isStream() && dict.getKey("/Subtype").isNameAndEquals("/Form")) obj.addTokenFilter(filter);
  }
  for (QPDFObjectHandle page : pdf.getAllPages()) QPDFPageObjectHelper(page).addContentTokenFilter(filter);
}

}  // namespace

// Cuts a run's box down to the part covered by the span, using the character widths as
// proportions. Example: a run over offsets 10 to 14, x from 100 to 140, with four widths of 5 has
// a scale of 2; the span 11 to 13 gives 110 to 130, and after the inset 110.5 to 129.5. Only x
// changes; the height stays that of the run.
BBox run_overlap_rect(const Run& run, int span_start, int span_end) {
  if (!run.bbox) throw WriteError("cannot clip a PDF run without a bounding box");
  const BBox& r = *run.bbox;
  const int start = std::max(span_start, run.text_start);
  const int end = std::min(span_end, run.text_end);
  if (start <= run.text_start && end >= run.text_end) return r;
  const int length = run.text_end - run.text_start;
  // Without one width per character the cut cannot be placed, so the whole run is returned: too
  // much is redacted rather than too little. A width total that is not positive ends the same way
  // below.
  if (!run.char_widths || static_cast<int>(run.char_widths->size()) != length) return r;
  const auto& widths = *run.char_widths;
  const double total = std::accumulate(widths.begin(), widths.end(), 0.0);
  if (!(total > 0)) return r;
  const double scale = (r[2] - r[0]) / total;
  const auto before = [&](int offset) {
    return std::accumulate(widths.begin(), widths.begin() + std::clamp(offset - run.text_start, 0, length), 0.0);
  };
  const double cx0 = r[0] + before(start) * scale;
  const double cx1 = r[0] + before(end) * scale;
  // Pulls both edges inwards to keep the box off the neighbouring characters. The 10% share
  // protects narrow boxes: one 2 units wide loses 0.2 on each side, not 0.5.
  const double inset = std::min(0.5, 0.1 * std::max(cx1 - cx0, 0.0));
  return {std::max(r[0], cx0 + inset), r[1], std::min(r[2], cx1 - inset), r[3]};
}

// Finds the page from the span itself, then from the block's first run that has one, then from the
// block id. A box on the span wins over the runs; otherwise each overlapping run adds one
// rectangle, so an entity broken over two lines gives two. Anything that cannot be placed throws,
// so the result is never empty.
std::vector<PageRect> entity_rectangles(const Entity& entity, const BlockIndex& blocks) {
  const TextSpan& span = entity.span();
  auto block_it = blocks.find(span.block_id());
  const TextBlock* block = block_it == blocks.end() ? nullptr : block_it->second;

  std::optional<int> page = span.page();
  if (!page && block) {
    for (const auto& run : block->runs)
      if (run.page) {
        page = run.page;
        break;
      }
  }
  if (!page) page = page_from_block_id(span.block_id());
  if (!page) throw WriteError("missing PDF page for entity span " + span_label(span));

  if (span.bbox()) return {PageRect{*page, *span.bbox()}};
  if (!block) throw WriteError("missing PDF text block for entity span '" + span.block_id() + "'");
  std::vector<PageRect> rects;
  for (const auto& run : block->runs) {
    // Both ranges are half-open: a run ending at offset 5 does not overlap a span starting at 5.
    if (!run.bbox || !(run.text_start < span.end() && span.start() < run.text_end)) continue;
    rects.push_back(PageRect{*page, run_overlap_rect(run, span.start(), span.end())});
  }
  if (rects.empty()) throw WriteError("missing PDF geometry for entity span " + span_label(span));
  return rects;
}

TokenFit fit_token(const BBox& r, std::size_t chars) {
  const double width = std::max(r[2] - r[0], 1.0);
  const double height = std::max(r[3] - r[1], 1.0);
  const double n = static_cast<double>(std::max<std::size_t>(chars, 1));
  TokenFit fit;
  // Takes the smallest of three limits: 12, 80% of the height, and the size at which the
  // characters fill the width if each is 0.6 em wide. For 10 characters in a box 60 by 10 these
  // are 12, 8 and 10, so the size is 8. It never drops below 1, so a long token in a tiny box can
  // run past the edge.
  fit.size = std::max(1.0, std::min({12.0, 0.8 * height, width / n / 0.6}));
  // The token goes on the redacted text's own baseline, not near the rectangle's top: a
  // baseline raised by most of the height put the token closer to the line above than to
  // its own, and text extraction then read it as part of the line above. At 0.8 of the
  // height, Helvetica's tallest (0.93 em) and deepest (0.23 em) Latin-1 glyphs stay inside.
  fit.baseline = r[1] + pdf::kBaselineShare * (r[3] - r[1]);
  return fit;
}

std::string token_content_stream(const std::string& font_resource, const BBox& r, const std::string& token) {
  // A token that is not valid UTF-8 yields no characters, and so an empty string is painted.
  const std::u32string chars = utf8::is_valid(token) ? utf8::to_u32(token) : std::u32string();
  const TokenFit fit = fit_token(r, chars.size());
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  for (char32_t c : chars) {
    // The font is a simple one with one byte per character, so code points above 0xFF become "?".
    // Hex form needs no escaping of brackets or backslashes: "[A]" becomes 5B415D.
    const unsigned byte = c <= 0xFF ? static_cast<unsigned>(c) : static_cast<unsigned>('?');
    encoded += hex[byte >> 4];
    encoded += hex[byte & 0xF];
  }
  std::string s;
  s += "q\n";
  s += "BT\n";
  s += font_resource + " " + fmt3(fit.size) + " Tf\n";
  s += "0 0 0 rg\n";
  s += "1 0 0 1 " + fmt3(r[0] + 0.5) + " " + fmt3(fit.baseline) + " Tm\n";
  s += "<" + encoded + "> Tj\n";
  s += "ET\n";
  s += "Q\n";
  return s;
}

// Rewrites the file in place through a temporary neighbour. Exceptions leave here as they were
// thrown, after the temporary is removed; write() turns them into WriteError.
QpdfCleanupSummary apply_qpdf_cleanup(const fs::path& path) {
  fs::path temp = path;
  temp += ".qpdf.tmp";
  QpdfCleanupSummary summary;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.string().c_str());
    for (QPDFObjectHandle page : pdf.getAllPages()) {
      if (page.hasKey("/Annots")) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        summary.annotations_removed += annots.isArray() ? annots.getArrayNItems() : 1;
        page.removeKey("/Annots");
      }
      page.removeKey("/AA");
      // Beyond the minimum: a thumbnail is a picture of the original page, and piece
      // information is private application data.
      page.removeKey("/Thumb");
      page.removeKey("/PieceInfo");
    }
    QPDFObjectHandle root = pdf.getRoot();
    if (root.hasKey("/Metadata")) {
      summary.metadata_removed = 1;
      root.removeKey("/Metadata");
    }
    QPDFObjectHandle trailer = pdf.getTrailer();
    QPDFObjectHandle info = trailer.getKey("/Info");
    if (info.isDictionary()) {
      // getKeys returns a copy of the key set, so removing entries inside the loop does not
      // disturb the iteration.
      for (const auto& key : info.getKeys()) {
        summary.docinfo_cleared = true;
        info.removeKey(key);
      }
    }
    auto remove_counted = [&](const char* key, int& counter) {
      if (root.hasKey(key)) {
        counter = 1;
        root.removeKey(key);
      }
    };
    remove_counted("/AcroForm", summary.acroform_removed);
    remove_counted("/Outlines", summary.outlines_removed);
    // The name tree goes as a whole, and with it embedded files, document scripts and named
    // destinations.
    remove_counted("/Names", summary.names_removed);
    root.removeKey("/OpenAction");
    root.removeKey("/AA");
    root.removeKey("/AF");
    // The structure tree carries alternate and actual texts of its own (/Alt, /ActualText, /T).
    root.removeKey("/StructTreeRoot");
    root.removeKey("/PieceInfo");
    strip_replacement_texts(pdf);
    // QPDFWriter keeps the name pointer until write() ends: `temp` owns it for that long.
    QPDFWriter writer(pdf, temp.c_str());
    writer.write();
    rename_or_throw(temp, path);
  } catch (...) {
    remove_quietly(temp);
    throw;
  }
  return summary;
}

void paint_replacement_tokens(const fs::path& path, const std::vector<TokenOverlay>& overlays) {
  fs::path temp = path;
  temp += ".tokens.tmp";
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.string().c_str());
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    // A page may inherit /Resources from its parent node. Without this step the lookup below would
    // miss them, and the new dictionary put on the page would hide the inherited fonts and images.
    QPDFPageDocumentHelper(pdf).pushInheritedAttributesToPage();
    std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    std::set<int> isolated;
    const std::string font_name = "/FQuorvel";
    for (const auto& overlay : overlays) {
      if (overlay.page < 0 || overlay.page >= static_cast<int>(pages.size()))
        throw WriteError("missing PDF page " + std::to_string(overlay.page) + " for token overlay");
      QPDFObjectHandle page = pages[static_cast<std::size_t>(overlay.page)];
      QPDFObjectHandle resources = page.getKey("/Resources");
      if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Resources", resources);
      }
      QPDFObjectHandle fonts = resources.getKey("/Font");
      if (!fonts.isDictionary()) {
        fonts = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
      }
      fonts.replaceKey(font_name, font);
      QPDFPageObjectHelper helper(page);
      // True only for the first overlay of a page, so its content is wrapped in q and Q once and
      // the later tokens are appended after the Q.
      if (isolated.insert(overlay.page).second) {
        // The page's own graphics state (an unbalanced cm, a clip) must not move the tokens.
        helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
        helper.addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\n"), false);
      }
      helper.addPageContents(
          QPDFObjectHandle::newStream(&pdf, token_content_stream(font_name, overlay.rect, overlay.token)), false);
    }
    // QPDFWriter keeps the name pointer until write() ends: `temp` owns it for that long.
    QPDFWriter writer(pdf, temp.c_str());
    writer.write();
    rename_or_throw(temp, path);
  } catch (const WriteError&) {
    // Handled apart from the general case so that its message is not wrapped a second time.
    remove_quietly(temp);
    throw;
  } catch (const std::exception& e) {
    remove_quietly(temp);
    throw WriteError("failed to paint replacement tokens in " + path.string() + ": " + e.what());
  }
}

void RedactingPdfWriter::write(const fs::path& input_path, const ParsedDocument& parsed, const EntityTokenMap& mapping,
                               const fs::path& output_path) const {
  last_timings_ = {{"redact_ms", 0.0}, {"save_ms", 0.0}, {"qpdf_backstop_ms", 0.0}, {"token_overlay_ms", 0.0}};
  BlockIndex blocks;
  for (const auto& block : parsed.text_blocks) blocks.emplace(block.block_id, &block);

  // Kept in the output's own directory so that the last rename stays within one file system; the
  // random part keeps parallel runs from sharing a name.
  const fs::path staged =
      output_path.parent_path() / ("." + output_path.filename().string() + "." + new_uuid_hex() + ".tmp");

  // All geometry first: an unplaceable finding fails the document before any file is touched.
  std::vector<PageRect> redactions;
  std::vector<TokenOverlay> overlays;
  for (const auto& [entity, token] : mapping) {
    auto rects = entity_rectangles(entity, blocks);
    if (rects.empty()) continue;
    // Only the first rectangle gets the token; the entity's other rectangles are cleared and left
    // blank.
    overlays.push_back(TokenOverlay{rects.front().page, rects.front().rect, token});
    redactions.insert(redactions.end(), rects.begin(), rects.end());
  }

  std::unique_ptr<pdf::MupdfDocument> doc;
  try {
    doc = std::make_unique<pdf::MupdfDocument>(input_path);
    if (!doc->authenticate("")) throw pdf::MupdfError(FZ_ERROR_GENERIC, "password-protected pdf");
  } catch (const pdf::MupdfError& e) {
    throw WriteError("failed to open " + input_path.string() + ": " + e.what());
  }

  try {
    fz_context* ctx = doc->ctx();
    auto started = std::chrono::steady_clock::now();
    std::map<int, std::unique_ptr<pdf::MupdfPage>> pages;
    // Loads each page once and keeps it, so all annotations for a page land on the same object and
    // pdf_redact_page can apply them in one pass.
    auto page_at = [&](int index) -> pdf::MupdfPage& {
      auto& slot = pages[index];
      if (!slot) {
        if (index < 0 || index >= doc->page_count())
          throw pdf::MupdfError(FZ_ERROR_GENERIC, "page " + std::to_string(index) + " does not exist");
        slot = std::make_unique<pdf::MupdfPage>(*doc, index);
      }
      return *slot;
    };
    for (const auto& entry : redactions) {
      pdf::MupdfPage& page = page_at(entry.page);
      const fz_rect crop = pdf::page_crop_box(ctx, page.obj());
      const BBox user = to_user_space(entry.rect, crop);
      const fz_matrix ctm = pdf::page_ctm(ctx, page.page());
      // Redact annotations are placed in MuPDF's page space, so the user-space rectangle goes
      // through the page matrix; on a rotated page the result is the upright box around it.
      const fz_rect in_page = fz_transform_rect(fz_make_rect(user[0], user[1], user[2], user[3]), ctm);
      pdf::mu_guard(ctx, [&] {
        pdf_annot* annot = pdf_create_annot(ctx, page.page(), PDF_ANNOT_REDACT);
        pdf_set_annot_rect(ctx, annot, in_page);
        pdf::set_white_fill(ctx, pdf_annot_obj(ctx, annot));
        pdf_drop_annot(ctx, annot);
      });
    }
    for (auto& overlay : overlays) {
      const fz_rect crop = pdf::page_crop_box(ctx, page_at(overlay.page).obj());
      // The overlays were still in top-left coordinates; QPDF paints them in user space, without
      // the page matrix.
      overlay.rect = to_user_space(overlay.rect, crop);
    }
    if (!redactions.empty()) {
      for (auto& [index, page] : pages) {
        pdf_page* p = page->page();
        pdf::mu_guard(ctx, [&] {
          // Incoming Redact annotations are applied with ours; their overlay text is never drawn.
          for (pdf_annot* a = pdf_first_annot(ctx, p); a; a = pdf_next_annot(ctx, a)) {
            if (pdf_annot_type(ctx, a) != PDF_ANNOT_REDACT) continue;
            pdf_dict_dels(ctx, pdf_annot_obj(ctx, a), "OverlayText");
            pdf_dict_dels(ctx, pdf_annot_obj(ctx, a), "RO");
          }
          pdf_redact_options options{};
          options.black_boxes = 0;  // MuPDF would paint black; the cleared area stays white
          options.image_method = PDF_REDACT_IMAGE_PIXELS;
          pdf_redact_page(ctx, doc->pdf(), p, &options);
        });
      }
    }
    last_timings_["redact_ms"] = elapsed_ms(started);

    started = std::chrono::steady_clock::now();
    // Pages are released before the cleaner loads them again and before doc, which they depend on,
    // is reset.
    pages.clear();
    const std::string staged_name = staged.string();
    pdf::mu_guard(ctx, [&] {
      // Only this flavour runs the MuPDF cleaner; the QPDF cleanup further down runs for both.
      if (flavour_ == PdfWriterFlavour::Mupdf) clean_pdf_document(ctx, doc->pdf());
      pdf_write_options options = pdf_default_write_options;
      options.do_compress = 1;
      options.do_compress_images = 1;
      options.do_compress_fonts = 1;
      // Drops objects that nothing refers to any more, so content replaced by the redaction is not
      // saved along with the new.
      options.do_garbage = 3;
      options.do_clean = 1;
      options.do_sanitize = 1;
      options.do_encrypt = PDF_ENCRYPT_NONE;
      pdf_save_document(ctx, doc->pdf(), staged_name.c_str(), &options);
    });
    last_timings_["save_ms"] = elapsed_ms(started);
    doc.reset();
  } catch (const WriteError&) {
    doc.reset();
    remove_quietly(staged);
    throw;
  } catch (const std::exception& e) {
    doc.reset();
    remove_quietly(staged);
    throw WriteError("failed to write " + output_path.string() + ": " + e.what());
  }

  try {
    auto started = std::chrono::steady_clock::now();
    try {
      apply_qpdf_cleanup(staged);
    } catch (const std::exception& e) {
      // Gives callers the one error type they get from the other steps, whatever QPDF threw.
      throw WriteError("failed to apply qpdf backstop to " + staged.string() + ": " + e.what());
    }
    last_timings_["qpdf_backstop_ms"] = elapsed_ms(started);

    // Timed only when there is something to paint: no overlays means no overlay step (0 ms),
    // not the cost of checking for them, which a slow (sanitised) build makes visible.
    if (!overlays.empty()) {
      started = std::chrono::steady_clock::now();
      paint_replacement_tokens(staged, overlays);
      last_timings_["token_overlay_ms"] = elapsed_ms(started);
    }

    std::error_code ec;
    // The output path is first touched here, so an earlier failure leaves an existing file there
    // unchanged.
    fs::rename(staged, output_path, ec);
    if (ec) throw WriteError("failed to publish " + output_path.string() + ": " + ec.message());
  } catch (...) {
    remove_quietly(staged);
    throw;
  }
}

}  // namespace quorvel
