/*
 * Strips a PDF of its document information, XMP metadata, filled form fields, other annotations,
 * links and outline, and applies the redactions it came with. PdfMetadataCleaner::clean runs
 * clean_pdf_document inside pdf::mu_guard, saves to a temporary neighbour and renames that over
 * the original, so a failure before the rename leaves the original as it was. On each page the
 * redactions must be applied before annotations are deleted, because the Redact annotations hold
 * the areas to clear.
 */
#include "core/pdf_backends/pdf_metadata_cleaner.h"

#include <system_error>

#include "core/errors.h"
#include "core/pdf_backends/mupdf_support.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

bool is_filled_widget(fz_context* ctx, pdf_annot* widget) {
  const char* value = pdf_field_value(ctx, pdf_annot_obj(ctx, widget));
  return value && *value;
}

// Removes the page's Link annotations from its /Annots array.
void delete_links(fz_context* ctx, pdf_page* page) {
  pdf_obj* annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
  if (!pdf_is_array(ctx, annots)) return;
  // Runs from the end because a deletion shifts the later entries down: going forwards, the second
  // of two adjacent links would slip into the freed index and be skipped.
  for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i) {
    pdf_obj* subtype = pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Link))) pdf_array_delete(ctx, annots, i);
  }
}

void clean_page(fz_context* ctx, pdf_document* doc, pdf_page* page) {
  // Incoming redactions are applied, but their overlay text is never drawn: it never passed
  // detection.
  bool has_redactions = false;
  for (pdf_annot* a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a)) {
    if (pdf_annot_type(ctx, a) != PDF_ANNOT_REDACT) continue;
    has_redactions = true;
    pdf_dict_dels(ctx, pdf_annot_obj(ctx, a), "OverlayText");
    pdf_dict_dels(ctx, pdf_annot_obj(ctx, a), "RO");
    pdf::set_white_fill(ctx, pdf_annot_obj(ctx, a));
  }
  if (has_redactions) {
    pdf_redact_options options{};
    options.black_boxes = 0;
    options.image_method = PDF_REDACT_IMAGE_PIXELS;
    pdf_redact_page(ctx, doc, page, &options);
  }
  // Deleting a widget invalidates w, so the search restarts from the first widget each time and
  // ends when none is filled. Widgets with an empty value stay.
  for (;;) {
    pdf_annot* filled = nullptr;
    for (pdf_annot* w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w))
      if (is_filled_widget(ctx, w)) {
        filled = w;
        break;
      }
    if (!filled) break;
    pdf_delete_annot(ctx, page, filled);
  }
  while (pdf_annot* a = pdf_first_annot(ctx, page)) pdf_delete_annot(ctx, page, a);
  delete_links(ctx, page);
}

}  // namespace

void clean_pdf_document(fz_context* ctx, pdf_document* doc) {
  pdf_obj* trailer = pdf_trailer(ctx, doc);
  if (pdf_dict_get(ctx, trailer, PDF_NAME(Info)))
    pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), pdf_new_dict(ctx, doc, 1));
  pdf_obj* root = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
  pdf_dict_del(ctx, root, PDF_NAME(Metadata));
  const int count = pdf_count_pages(ctx, doc);
  for (int i = 0; i < count; ++i) {
    pdf_page* page = pdf_load_page(ctx, doc, i);
    // MuPDF errors leave by longjmp, which skips C++ destructors, so the page is dropped in
    // fz_always before the error goes on to the caller's guard.
    fz_try(ctx) { clean_page(ctx, doc, page); }
    fz_always(ctx) { fz_drop_page(ctx, &page->super); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  }
  pdf_dict_del(ctx, root, PDF_NAME(Outlines));
}

void PdfMetadataCleaner::clean(const fs::path& path) const {
  std::unique_ptr<pdf::MupdfDocument> doc;
  try {
    doc = std::make_unique<pdf::MupdfDocument>(path);
    if (!doc->authenticate("")) throw pdf::MupdfError(FZ_ERROR_GENERIC, "password-protected pdf");
  } catch (const pdf::MupdfError& e) {
    throw WriteError("failed to open " + path.string() + ": " + e.what());
  }
  fs::path temp = path;
  temp += ".metadata-cleaned.tmp";
  const std::string temp_name = temp.string();
  try {
    fz_context* ctx = doc->ctx();
    pdf_document* pdf = doc->pdf();
    pdf::mu_guard(ctx, [&] {
      clean_pdf_document(ctx, pdf);
      pdf_write_options options = pdf_default_write_options;
      // Removing a key only unlinks its object; garbage collection keeps unlinked ones, such as
      // the old metadata stream, out of the saved file.
      options.do_garbage = 4;
      options.do_clean = 1;
      options.do_compress = 1;
      options.do_encrypt = PDF_ENCRYPT_NONE;
      pdf_save_document(ctx, pdf, temp_name.c_str(), &options);
    });
    // Released before its source file is replaced, as some platforms refuse to rename over an open
    // file.
    doc.reset();
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) throw std::system_error(ec);
  } catch (const std::exception& e) {
    doc.reset();
    std::error_code ec;
    fs::remove(temp, ec);
    throw WriteError("failed to clean pdf metadata for " + path.string() + ": " + e.what());
  }
}

}  // namespace quorvel
