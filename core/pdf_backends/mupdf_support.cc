/*
 * Wraps MuPDF's context, document and page in owning C++ objects and adds helpers for page
 * geometry. Calls that may fail run in mu_guard, which leaves MuPDF's error block before
 * throw_caught raises the C++ exception. Ownership is nested: a document owns its context, and a
 * page borrows that context, so pages must be destroyed before their document.
 */
#include "core/pdf_backends/mupdf_support.h"

#include <cmath>

namespace quorvel::pdf {

namespace detail {
// Reads the error last caught on this context, so it must run before another MuPDF call can
// replace it.
void throw_caught(fz_context* ctx) {
  const int code = fz_caught(ctx);
  const char* message = fz_caught_message(ctx);
  throw MupdfError(code, message && *message ? message : "unknown MuPDF error");
}
}  // namespace detail

namespace {
void silent(void*, const char*) {}
}  // namespace

MupdfContext::MupdfContext() {
  ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx_) throw MupdfError(FZ_ERROR_MEMORY, "cannot create MuPDF context");
  fz_set_warning_callback(ctx_, silent, nullptr);
  fz_set_error_callback(ctx_, silent, nullptr);
  try {
    mu_guard(ctx_, [&] { fz_register_document_handlers(ctx_); });
  } catch (...) {
    // The destructor does not run when a constructor throws, so the context has to be released
    // here.
    fz_drop_context(ctx_);
    throw;
  }
}

MupdfContext::~MupdfContext() { fz_drop_context(ctx_); }

MupdfDocument::MupdfDocument(const std::filesystem::path& path) {
  fz_context* ctx = context_.get();
  const std::string p = path.string();
  fz_document* opened = nullptr;
  mu_guard(ctx, [&] { opened = fz_open_document(ctx, p.c_str()); });
  doc_ = opened;
  pdf_ = pdf_specifics(ctx, doc_);
  if (!pdf_) {
    // Released by hand for the same reason; context_ is a finished member and is destroyed after
    // this, so it is still valid for the drop.
    fz_drop_document(ctx, doc_);
    doc_ = nullptr;
    throw MupdfError(FZ_ERROR_GENERIC, "not a PDF document");
  }
}

MupdfDocument::~MupdfDocument() {
  if (doc_) {
    fz_context* ctx = context_.get();
    // Uses fz_try directly, because mu_guard would throw and an exception must not leave a
    // destructor.
    fz_try(ctx) { fz_drop_document(ctx, doc_); }
    fz_catch(ctx) {}
  }
}

bool MupdfDocument::needs_password() const {
  int needs = 0;
  mu_guard(ctx(), [&] { needs = fz_needs_password(ctx(), doc_); });
  return needs != 0;
}

bool MupdfDocument::authenticate(const std::string& password) const {
  int ok = 0;
  mu_guard(ctx(), [&] { ok = fz_authenticate_password(ctx(), doc_, password.c_str()); });
  return ok != 0;
}

int MupdfDocument::page_count() const {
  int n = 0;
  mu_guard(ctx(), [&] { n = fz_count_pages(ctx(), doc_); });
  return n;
}

// Keeps the document's context without owning it. If loading throws there is no page to release.
MupdfPage::MupdfPage(const MupdfDocument& doc, int index) : ctx_(doc.ctx()), index_(index) {
  pdf_page* loaded = nullptr;
  mu_guard(ctx_, [&] { loaded = pdf_load_page(ctx_, doc.pdf(), index); });
  page_ = loaded;
}

MupdfPage::~MupdfPage() {
  if (page_) fz_drop_page(ctx_, &page_->super);
}

fz_rect page_crop_box(fz_context* ctx, pdf_obj* page_obj) {
  fz_rect box = fz_empty_rect;
  // Volatile because it changes between setjmp and a possible longjmp; an ordinary local could
  // hold an undefined value afterwards.
  volatile bool have = false;
  fz_try(ctx) {
    pdf_obj* crop = pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(CropBox));
    if (pdf_is_array(ctx, crop) && pdf_array_len(ctx, crop) >= 4) {
      box = pdf_to_rect(ctx, crop);
      have = true;
    }
  }
  fz_catch(ctx) { have = false; }
  if (have) return box;
  // Clears what the crop box attempt may have left. Without a usable media box, or after an error,
  // the result is 612 by 792 points, US Letter.
  box = fz_empty_rect;
  fz_try(ctx) {
    pdf_obj* media = pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(MediaBox));
    if (pdf_is_array(ctx, media) && pdf_array_len(ctx, media) >= 4) box = pdf_to_rect(ctx, media);
    else box = fz_make_rect(0, 0, 612, 792);
  }
  fz_catch(ctx) { box = fz_make_rect(0, 0, 612, 792); }
  return box;
}

int page_rotation(fz_context* ctx, pdf_obj* page_obj) {
  int rotate = 0;
  fz_try(ctx) { rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Rotate))); }
  fz_catch(ctx) { rotate = 0; }
  // The remainder keeps its sign in C++, so -90 stays -90 and becomes 270 on the next line, while
  // 450 becomes 90.
  rotate %= 360;
  if (rotate < 0) rotate += 360;
  return rotate;
}

void set_white_fill(fz_context* ctx, pdf_obj* annot) {
  pdf_obj* colour = pdf_dict_put_array(ctx, annot, PDF_NAME(IC), 3);
  for (int i = 0; i < 3; ++i) pdf_array_push_real(ctx, colour, 1.0);
}

fz_matrix page_ctm(fz_context* ctx, pdf_page* page) {
  fz_matrix ctm = fz_identity;
  mu_guard(ctx, [&] { pdf_page_transform(ctx, page, nullptr, &ctm); });
  return ctm;
}

}  // namespace quorvel::pdf
