/*
 * Looks through a PDF for content that anonymization does not cover or check and reports each kind
 * as one warning. There are two scans: scan_textlayer_qpdf asks MuPDF and then qpdf and treats
 * failures as "not found", while scan_pdf uses MuPDF alone and turns errors after opening into a
 * ParseError. Both go through add_once and the warning makers. MuPDF calls run in mu_guard, and
 * their answers are carried out in plain variables declared outside it.
 */
#include "core/pdf_backends/pdf_coverage.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <functional>
#include <memory>

#include "core/errors.h"
#include "core/pdf_backends/mupdf_support.h"
#include "core/pdf_backends/textlayer_parser.h"
#include "core/text/unicode.h"

namespace quorvel {

namespace {

// The makers below hold a finding's code, wording and tier in one place, so both scans report it
// alike.
Warning_ annotation_warning() {
  return Warning_("PDF_ANNOTATION_UNSUPPORTED", "annotations are not anonymized", std::string(kTierUnsafe));
}
Warning_ image_warning() {
  return Warning_("PDF_IMAGE_UNCHECKED", "embedded images on text-layer PDF pages are not OCR-checked",
                  std::string(kTierRisky));
}
Warning_ bookmark_warning() {
  return Warning_("PDF_BOOKMARK_UNSUPPORTED", "outline titles are stripped during anonymization",
                  std::string(kTierUnsafe));
}
Warning_ form_warning() {
  return Warning_("PDF_FORM_UNSUPPORTED", "form fields are not anonymized by the TextLayer backend",
                  std::string(kTierUnsafe));
}
Warning_ layer_warning() {
  return Warning_("PDF_LAYER_UNSUPPORTED", "optional content layers are not anonymized", std::string(kTierUnsafe));
}
Warning_ signature_warning() {
  return Warning_("PDF_SIGNATURE_WILL_INVALIDATE", "cryptographic signature will be invalidated",
                  std::string(kTierInformational));
}
Warning_ embedded_file_warning() {
  return Warning_("PDF_EMBEDDED_FILE_UNSUPPORTED", "embedded files are not anonymized", std::string(kTierUnsafe));
}
Warning_ link_warning() {
  return Warning_("PDF_LINK_UNSUPPORTED", "link actions are not anonymized", std::string(kTierUnsafe));
}

// Compares by code only; a second warning with the same code is discarded whatever its text.
void add_once(std::vector<Warning_>& warnings, Warning_ w) {
  if (std::none_of(warnings.begin(), warnings.end(), [&](const Warning_& x) { return x.code == w.code; }))
    warnings.push_back(std::move(w));
}

// A question the library cannot answer counts as no.
bool ask(const std::function<bool()>& question) {
  try {
    return question();
  } catch (...) {
    return false;
  }
}

// A missing or null value and an empty array or dictionary count as no; any other value counts as
// yes. Its MuPDF calls can raise errors, so it has to be called inside mu_guard.
bool has_items(fz_context* ctx, pdf_obj* obj) {
  if (!obj || pdf_is_null(ctx, obj)) return false;
  if (pdf_is_array(ctx, obj)) return pdf_array_len(ctx, obj) > 0;
  if (pdf_is_dict(ctx, obj)) return pdf_dict_len(ctx, obj) > 0;
  return true;
}

pdf_obj* catalog(fz_context* ctx, pdf_document* doc) {
  return pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
}

// Per-page question through the pages in order, stopping at the first yes; a failing page is
// skipped.
bool any_page(const pdf::MupdfDocument& doc, int pages, const std::function<bool(const pdf::MupdfPage&)>& question) {
  // The page is loaded anew for each question and released at the end of each round, also when the
  // question throws.
  for (int i = 0; i < pages; ++i) {
    try {
      pdf::MupdfPage page(doc, i);
      if (question(page)) return true;
    } catch (...) {
    }
  }
  return false;
}

}  // namespace

// The two halves are independent: when MuPDF cannot open the file, the qpdf checks still run and
// may add warnings. No exception from either library's checks reaches the caller.
std::vector<Warning_> scan_textlayer_qpdf(const std::filesystem::path& path) {
  std::vector<Warning_> warnings;
  try {
    std::unique_ptr<pdf::MupdfDocument> doc;
    try {
      doc = std::make_unique<pdf::MupdfDocument>(path);
      // A document that does not unlock is released, which skips the MuPDF checks below.
      if (!doc->authenticate("")) doc.reset();
    } catch (...) {
      doc.reset();
    }
    if (doc) {
      fz_context* ctx = doc->ctx();
      pdf_document* pdf = doc->pdf();
      int pages = 0;
      // If counting fails, pages stays 0: the page checks then find nothing, but the checks on the
      // whole document still run.
      ask([&] {
        pages = doc->page_count();
        return true;
      });
      if (any_page(*doc, pages, [&](const pdf::MupdfPage& page) {
            bool yes = false;
            // An error here becomes an exception that any_page catches, so only this page is
            // passed over.
            pdf::mu_guard(ctx, [&] { yes = has_items(ctx, pdf_dict_get(ctx, page.obj(), PDF_NAME(Annots))); });
            return yes;
          }))
        add_once(warnings, annotation_warning());
      if (any_page(*doc, pages, [&](const pdf::MupdfPage& page) {
            PageText text = pdf::extract_page_text(page);
            // An image counts only on a page that also has a text layer, so a page that is a mere
            // scan gives no warning.
            return text.has_text_layer && text.image_count > 0;
          }))
        add_once(warnings, image_warning());
      if (ask([&] {
            bool yes = false;
            pdf::mu_guard(ctx, [&] {
              pdf_obj* outlines = pdf_dict_get(ctx, catalog(ctx, pdf), PDF_NAME(Outlines));
              // One outline entry is enough here, whatever its title; scan_pdf asks for a title
              // that is not blank.
              yes = pdf_is_dict(ctx, outlines) && pdf_dict_get(ctx, outlines, PDF_NAME(First)) != nullptr;
            });
            return yes;
          }))
        add_once(warnings, bookmark_warning());
      if (ask([&] {
            bool yes = false;
            pdf::mu_guard(ctx, [&] {
              pdf_obj* form = pdf_dict_get(ctx, catalog(ctx, pdf), PDF_NAME(AcroForm));
              // A form can be described by either entry, so both are checked. If the form itself
              // is missing, both lookups yield nothing.
              yes = has_items(ctx, pdf_dict_get(ctx, form, PDF_NAME(Fields))) ||
                    has_items(ctx, pdf_dict_get(ctx, form, PDF_NAME(XFA)));
            });
            return yes;
          }))
        add_once(warnings, form_warning());
      if (ask([&] {
            bool yes = false;
            pdf::mu_guard(ctx, [&] {
              pdf_obj* ocgs = pdf_dict_getp(ctx, catalog(ctx, pdf), "OCProperties/OCGs");
              yes = has_items(ctx, ocgs);
            });
            return yes;
          }))
        add_once(warnings, layer_warning());
      if (ask([&] {
            int count = 0;
            pdf::mu_guard(ctx, [&] { count = pdf_count_signatures(ctx, pdf); });
            return count > 0;
          }))
        add_once(warnings, signature_warning());
    }
  } catch (...) {
    // Best effort: what was found so far stands.
  }

  try {
    QPDF qpdf;
    // Keeps qpdf from printing its warnings about damaged files.
    qpdf.setSuppressWarnings(true);
    qpdf.processFile(path.string().c_str());
    QPDFObjectHandle names = qpdf.getRoot().getKey("/Names");
    // The entry's presence is enough here; the files in it are not counted, unlike in scan_pdf.
    if (names.isDictionary() && names.hasKey("/EmbeddedFiles")) add_once(warnings, embedded_file_warning());
    for (QPDFObjectHandle page : qpdf.getAllPages()) {
      QPDFObjectHandle annots = page.getKey("/Annots");
      if (!annots.isArray()) continue;
      bool found = false;
      // Stops at the first link, and the break further down ends the page loop too, since one link
      // settles the question.
      for (int i = 0; i < annots.getArrayNItems() && !found; ++i) {
        // Caught per annotation, so one damaged entry does not hide a link that comes after it.
        try {
          QPDFObjectHandle subtype = annots.getArrayItem(i).getKey("/Subtype");
          found = subtype.isName() && subtype.getName() == "/Link";
        } catch (...) {
        }
      }
      if (found) {
        add_once(warnings, link_warning());
        break;
      }
    }
  } catch (...) {
    // A failure ends the qpdf checks silently.
  }
  return warnings;
}

// A file that cannot be opened or unlocked gives an empty list, so an empty result does not prove
// that the file was examined.
std::vector<Warning_> scan_pdf(const std::filesystem::path& path) {
  std::unique_ptr<pdf::MupdfDocument> doc;
  try {
    doc = std::make_unique<pdf::MupdfDocument>(path);
    if (!doc->authenticate("")) return {};
  } catch (const pdf::MupdfError&) {
    return {};
  }
  std::vector<Warning_> warnings;
  fz_context* ctx = doc->ctx();
  pdf_document* pdf = doc->pdf();
  try {
    int embedded = 0;
    pdf::mu_guard(ctx, [&] {
      pdf_obj* tree = pdf_dict_getp(ctx, catalog(ctx, pdf), "Names/EmbeddedFiles");
      // The name tree is loaded only when the catalog has one. The loaded dictionary belongs to
      // this code and is dropped once its entries are counted.
      if (tree) {
        pdf_obj* files = pdf_load_name_tree(ctx, pdf, PDF_NAME(EmbeddedFiles));
        embedded = pdf_dict_len(ctx, files);
        pdf_drop_obj(ctx, files);
      }
    });
    if (embedded > 0) add_once(warnings, embedded_file_warning());

    const int pages = doc->page_count();
    bool annotation = false, link = false, image = false;
    // One pass answers all three page questions. A question already answered with yes is not asked
    // again, and the loop ends early once all three are. A page that fails to load ends the scan
    // with a ParseError.
    for (int i = 0; i < pages && !(annotation && link && image); ++i) {
      pdf::MupdfPage page(*doc, i);
      if (!annotation) {
        pdf::mu_guard(ctx, [&] {
          // Redact annotations are not counted, so a page that has no other kind gives no
          // annotation warning.
          for (pdf_annot* a = pdf_first_annot(ctx, page.page()); a; a = pdf_next_annot(ctx, a))
            if (pdf_annot_type(ctx, a) != PDF_ANNOT_REDACT) annotation = true;
        });
      }
      if (!link) {
        pdf::mu_guard(ctx, [&] {
          fz_link* links = fz_load_links(ctx, page.fz());
          // Only whether the list is empty matters; it is owned here and dropped at once.
          link = links != nullptr;
          fz_drop_link(ctx, links);
        });
      }
      if (!image) {
        bool has_text = false;
        int images = 0;
        // Has its own handler so that failed text extraction affects just this page and not the
        // whole scan.
        try {
          PageText text = pdf::extract_page_text(page);
          has_text = text.has_text;
          images = text.image_count;
        } catch (const pdf::MupdfError&) {
          has_text = false;  // a page whose text cannot be extracted counts as having none
        }
        image = has_text && images > 0;
      }
    }
    // Added after the loop, so the order of the warnings does not depend on which page held what.
    if (annotation) add_once(warnings, annotation_warning());
    if (link) add_once(warnings, link_warning());

    bool bookmark = false;
    pdf::mu_guard(ctx, [&] {
      fz_outline* outline = fz_load_outline(ctx, doc->doc());
      // Depth-first over the whole outline for a title that is not blank.
      fz_outline* stack[64];
      // The saved nodes sit in a plain array because a container with a destructor may not live
      // inside mu_guard.
      int depth = 0;
      fz_outline* node = outline;
      while (node && !bookmark) {
        if (node->title)
          for (const char* c = node->title; *c; ++c)
            if (!(*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\f' || *c == '\v')) bookmark = true;
        if (node->down && depth < 64) {
          // The next sibling is saved before going down. For A with child B and sibling C, C is
          // saved, B is visited, and then C is taken back. A saved sibling may be null, so the
          // loop below keeps taking entries until it finds a node or the stack is empty.
          stack[depth++] = node->next;
          node = node->down;
        } else {
          node = node->next;
          while (!node && depth > 0) node = stack[--depth];
        }
      }
      // Reached also after an early stop, since finding a title ends the loop and does not leave
      // the block.
      fz_drop_outline(ctx, outline);
    });
    if (bookmark) add_once(warnings, bookmark_warning());

    int sig_flags = 0;
    // An unreadable flag value counts as no signature and lets the scan go on.
    try {
      pdf::mu_guard(ctx, [&] { sig_flags = pdf_to_int(ctx, pdf_dict_getp(ctx, catalog(ctx, pdf), "AcroForm/SigFlags")); });
    } catch (const pdf::MupdfError&) {
      sig_flags = 0;
    }
    if (sig_flags > 0) add_once(warnings, signature_warning());
    if (image) add_once(warnings, image_warning());
  } catch (const pdf::MupdfError& e) {
    // MuPDF errors not handled closer to their source end here, and the warnings gathered so far
    // are lost with them.
    throw ParseError(path.string() + ": invalid pdf (" + e.what() + ")");
  }
  return warnings;
}

}  // namespace quorvel
