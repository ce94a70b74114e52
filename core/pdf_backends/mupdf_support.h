// The one doorway to MuPDF. MuPDF reports errors with setjmp/longjmp (fz_try/fz_catch);
// `mu_guard` runs a block of MuPDF calls inside fz_try and turns a caught error into a C++
// MupdfError, so no longjmp ever crosses a C++ frame with live destructors.
//
// REQUIRES for every callable given to mu_guard: between MuPDF calls it may touch C++ objects
// that live outside the callable, but it must not own any object with a non-trivial destructor
// while a MuPDF call is running, and it must not throw.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvel::pdf {

class MupdfError : public std::runtime_error {
 public:
  MupdfError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

namespace detail {
[[noreturn]] void throw_caught(fz_context* ctx);
}

template <class F>
void mu_guard(fz_context* ctx, F&& body) {
  volatile bool failed = false;
  fz_try(ctx) { body(); }
  fz_catch(ctx) { failed = true; }
  if (failed) detail::throw_caught(ctx);
}

// A MuPDF context with the document handlers registered and its warning and error printing
// silenced (documents are untrusted; their diagnostics are not ours to print).
class MupdfContext {
 public:
  MupdfContext();
  ~MupdfContext();
  MupdfContext(const MupdfContext&) = delete;
  MupdfContext& operator=(const MupdfContext&) = delete;
  fz_context* get() const { return ctx_; }

 private:
  fz_context* ctx_;
};

// An open PDF document with its own context. Pages are loaded on demand.
class MupdfDocument {
 public:
  // Throws MupdfError when MuPDF cannot open the file, or when it is not a PDF
  // (code FZ_ERROR_GENERIC, message "not a PDF document").
  explicit MupdfDocument(const std::filesystem::path& path);
  ~MupdfDocument();
  MupdfDocument(const MupdfDocument&) = delete;
  MupdfDocument& operator=(const MupdfDocument&) = delete;

  fz_context* ctx() const { return context_.get(); }
  fz_document* doc() const { return doc_; }
  pdf_document* pdf() const { return pdf_; }

  bool needs_password() const;
  // True when the document is unlocked afterwards.
  bool authenticate(const std::string& password) const;
  int page_count() const;

 private:
  MupdfContext context_;
  fz_document* doc_ = nullptr;
  pdf_document* pdf_ = nullptr;
};

// A loaded page; dropped on destruction.
class MupdfPage {
 public:
  MupdfPage(const MupdfDocument& doc, int index);
  ~MupdfPage();
  MupdfPage(const MupdfPage&) = delete;
  MupdfPage& operator=(const MupdfPage&) = delete;

  fz_context* ctx() const { return ctx_; }
  pdf_page* page() const { return page_; }
  fz_page* fz() const { return &page_->super; }
  pdf_obj* obj() const { return page_->obj; }
  int index() const { return index_; }

 private:
  fz_context* ctx_;
  pdf_page* page_ = nullptr;
  int index_;
};

// The page's crop box, else its media box, in PDF user space (normalised: x0 <= x1, y0 <= y1).
fz_rect page_crop_box(fz_context* ctx, pdf_obj* page_obj);
// /Rotate of the page (inheritable), normalised to 0..359; 0 when unreadable.
int page_rotation(fz_context* ctx, pdf_obj* page_obj);
// Sets a Redact annotation's interior colour (/IC) to white. MuPDF errors are thrown
// (fz_throw): call it inside mu_guard.
void set_white_fill(fz_context* ctx, pdf_obj* annot);
// MuPDF's page transform: PDF user space -> MuPDF's displayed top-left space.
fz_matrix page_ctm(fz_context* ctx, pdf_page* page);

}  // namespace quorvel::pdf
