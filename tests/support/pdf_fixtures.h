// PDF fixtures made by other producers: MuPDF's HTML layout (embedded fonts, Identity-H
// text), a scan (a page rasterised and wrapped as an image without text), qpdf encryption.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/pdf_backends/mupdf_support.h"
#include "tests/support/pdf_builder.h"

namespace quorvel::testing {

// Lays out `html` on A4 pages with MuPDF's story engine and writes a PDF.
inline void write_story_pdf(const std::filesystem::path& path, const std::string& html) {
  pdf::MupdfContext context;
  fz_context* ctx = context.get();
  const std::string out = path.string();
  fz_buffer* buf = nullptr;
  fz_story* story = nullptr;
  fz_document_writer* writer = nullptr;
  pdf::mu_guard(ctx, [&] {
    buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(html.data()), html.size());
    story = fz_new_story(ctx, buf, "", 11, nullptr);
    writer = fz_new_pdf_writer(ctx, out.c_str(), "");
    const fz_rect page = fz_make_rect(0, 0, 595, 842);
    int more = 1;
    while (more) {
      fz_rect filled;
      fz_device* dev = fz_begin_page(ctx, writer, page);
      more = fz_place_story(ctx, story, fz_make_rect(50, 50, 545, 792), &filled);
      fz_draw_story(ctx, story, dev, fz_identity);
      fz_end_page(ctx, writer);
    }
    fz_close_document_writer(ctx, writer);
    fz_drop_document_writer(ctx, writer);
    fz_drop_story(ctx, story);
    fz_drop_buffer(ctx, buf);
  });
}

// Page 0 of a PDF rendered in grey, one byte a pixel, turned clockwise by `degrees`.
struct GreyPage {
  std::string pixels;
  int width = 0, height = 0;
  double page_width = 0, page_height = 0;  // points, unturned
};

inline GreyPage render_grey(const std::filesystem::path& source, int dpi, double degrees = 0) {
  pdf::MupdfDocument doc(source);
  pdf::MupdfPage page(doc, 0);
  fz_context* ctx = doc.ctx();
  GreyPage out;
  pdf::mu_guard(ctx, [&] {
    const fz_rect bounds = fz_bound_page(ctx, page.fz());
    out.page_width = bounds.x1 - bounds.x0;
    out.page_height = bounds.y1 - bounds.y0;
    fz_pixmap* pix = fz_new_pixmap_from_page(
        ctx, page.fz(), fz_concat(fz_scale(dpi / 72.0f, dpi / 72.0f), fz_rotate(static_cast<float>(degrees))),
        fz_device_gray(ctx), 0);
    out.width = fz_pixmap_width(ctx, pix);
    out.height = fz_pixmap_height(ctx, pix);
    const unsigned char* samples = fz_pixmap_samples(ctx, pix);
    const int stride = static_cast<int>(fz_pixmap_stride(ctx, pix));
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        out.pixels[static_cast<std::size_t>(y) * out.width + x] = static_cast<char>(samples[y * stride + x]);
    fz_drop_pixmap(ctx, pix);
  });
  return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.string().c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Renders page 0 of `source` in grey at `dpi` and writes a one-page PDF holding only that
// image (no text layer): what a scanner produces. `rotate` goes into the page's /Rotate;
// `turn` (0, 90, 180 or 270) turns the image content itself, as a sheet fed sideways or upside
// down, on a page of the turned image's shape; `skew` adds a few degrees more (clockwise), and
// `noise` turns that fraction of the pixels black or white (a fixed pattern).
inline void write_scanned_pdf(const std::filesystem::path& source, const std::filesystem::path& path, int dpi,
                              int rotate = 0, int turn = 0, double skew = 0, double noise = 0) {
  GreyPage grey = render_grey(source, dpi, turn + skew);
  std::string& pixels = grey.pixels;
  const int w = grey.width, h = grey.height;
  double pw = grey.page_width, ph = grey.page_height;
  if (turn % 180 != 0) std::swap(pw, ph);
  if (skew != 0) pw = w * 72.0 / dpi, ph = h * 72.0 / dpi;  // the skewed image is larger
  if (noise > 0) {
    unsigned state = 12345;
    for (auto& px : pixels) {
      state = state * 1103515245u + 12345u;
      if ((state >> 8) % 10000 < noise * 10000) px = static_cast<char>((state >> 4) & 1 ? 255 : 0);
    }
  }
  PdfBuilder b;
  const int image = b.add_flate_stream(pixels, "/Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                                                   " /Height " + std::to_string(h) +
                                                   " /ColorSpace /DeviceGray /BitsPerComponent 8");
  // The image fills the page as stored; with /Rotate the stored page is the displayed one
  // turned back, so the image is drawn turned accordingly.
  std::string cm;
  double mw = pw, mh = ph;
  if (rotate == 90) {
    mw = ph;
    mh = pw;
    cm = "0 " + std::to_string(pw) + " " + std::to_string(-ph) + " 0 " + std::to_string(ph) + " 0 cm";
  } else {
    cm = std::to_string(pw) + " 0 0 " + std::to_string(ph) + " 0 0 cm";
  }
  const int content = b.add_stream("q " + cm + " /Im0 Do Q\n");
  const int tree = b.reserve();
  const int p = b.add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 " + std::to_string(mw) +
                      " " + std::to_string(mh) + "] /Rotate " + std::to_string(rotate) + " /Resources << /XObject << /Im0 " +
                      std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
  b.set(tree, "<< /Type /Pages /Kids [" + std::to_string(p) + " 0 R] /Count 1 >>");
  const int root = b.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  write_bytes(path, b.build(root));
}

// A typed page (Helvetica `typed_line` at the top of a Letter page) with page 0 of `source`
// rendered in grey at `dpi` and placed below it as an image at its own size: an exhibit, a
// scanned letter on a court bundle's page.
inline void write_exhibit_pdf(const std::filesystem::path& source, const std::filesystem::path& path, int dpi,
                              const std::string& typed_line) {
  const GreyPage grey = render_grey(source, dpi);
  const std::string& pixels = grey.pixels;
  const int w = grey.width, h = grey.height;
  const double pw = grey.page_width, ph = grey.page_height;
  PdfBuilder b;
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const int image = b.add_flate_stream(pixels, "/Type /XObject /Subtype /Image /Width " + std::to_string(w) +
                                                   " /Height " + std::to_string(h) +
                                                   " /ColorSpace /DeviceGray /BitsPerComponent 8");
  const double x = 50, y = 700 - ph;
  const int content = b.add_flate_stream(text_line(50, 740, typed_line, 12) + "q " + std::to_string(pw) + " 0 0 " +
                                         std::to_string(ph) + " " + std::to_string(x) + " " + std::to_string(y) +
                                         " cm /Im0 Do Q\n");
  const int tree = b.reserve();
  const int p = b.add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 612 792] /Resources << "
                      "/Font << /F1 " + std::to_string(font) + " 0 R >> /XObject << /Im0 " + std::to_string(image) +
                      " 0 R >> >> /Contents " + std::to_string(content) + " 0 R >>");
  b.set(tree, "<< /Type /Pages /Kids [" + std::to_string(p) + " 0 R] /Count 1 >>");
  const int root = b.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  write_bytes(path, b.build(root));
}

// Encrypts `source` (AES-256) with the given user password.
inline void write_encrypted_pdf(const std::filesystem::path& source, const std::filesystem::path& path,
                                const char* user_password) {
  QPDF q;
  q.processFile(source.string().c_str());
  QPDFWriter w(q, path.c_str());  // the writer keeps the pointer until write() ends
  w.setR6EncryptionParameters(user_password, "owner-secret", true, true, true, true, true, true, qpdf_r3p_full, true);
  w.write();
}

}  // namespace quorvel::testing
