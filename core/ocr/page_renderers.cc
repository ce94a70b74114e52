/*
 * Turns PDF pages into PNG bytes together with a pixel size and a page size in points, the pair
 * whose ratio maps OCR word boxes back onto the page. Both renderers go through render_to_png
 * inside mu_guard and differ in where the page comes from and how the two sizes are measured.
 * despeckle_png works on finished PNG bytes and keeps the pixel size, so sizes measured before it
 * still hold.
 */
#include "core/ocr/page_renderers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/pdf_backends/mupdf_support.h"

namespace quorvel {

namespace {

constexpr double kMaxPixels = 40.0e6;

// Renders with scale dpi/72 (displayed orientation turned clockwise by `turn` degrees, no
// alpha) and encodes PNG.
// REQUIRES: runs inside mu_guard; returns the PNG in `out` and the pixel size.
void render_to_png(fz_context* ctx, fz_page* page, int dpi, int turn, std::string& out, int& width, int& height) {
  // Declared outside fz_try and marked with fz_var because MuPDF errors jump with longjmp: without
  // this, fz_always could see stale pointers.
  fz_pixmap* pix = nullptr;
  fz_buffer* png = nullptr;
  fz_var(pix);
  fz_var(png);
  fz_try(ctx) {
    float scale = static_cast<float>(dpi) / 72.0f;
    // A hostile page size must not make a multi-gigabyte pixmap: cap the rendering at
    // kMaxPixels (an A4 page at 200 DPI has 3.7 million). The TSV is scaled by the real size.
    const fz_rect bounds = fz_bound_page(ctx, page);
    // Points times scale gives pixels per side, so the area grows with the square of the scale.
    const double pixels = static_cast<double>(bounds.x1 - bounds.x0) * (bounds.y1 - bounds.y0) * scale * scale;
    // The root spreads the reduction over both sides: 160 million pixels give sqrt(40/160) = 0.5,
    // so each side is halved.
    if (pixels > kMaxPixels) scale *= static_cast<float>(std::sqrt(kMaxPixels / pixels));
    pix = fz_new_pixmap_from_page(ctx, page, fz_concat(fz_scale(scale, scale), fz_rotate(static_cast<float>(turn))),
                                  fz_device_rgb(ctx), 0);
    png = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, png, &data);
    // The bytes belong to the buffer, so they are copied out before fz_always drops it.
    out.assign(reinterpret_cast<const char*>(data), len);
    width = fz_pixmap_width(ctx, pix);
    height = fz_pixmap_height(ctx, pix);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, png);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace

std::string despeckle_png(std::string_view png) {
  pdf::MupdfContext context;
  fz_context* ctx = context.get();
  std::string out;
  fz_buffer* in = nullptr;
  fz_image* image = nullptr;
  fz_pixmap* source = nullptr;
  fz_pixmap* grey = nullptr;
  fz_buffer* encoded = nullptr;
  pdf::mu_guard(ctx, [&] {
    fz_var(in);
    fz_var(image);
    fz_var(source);
    fz_var(grey);
    fz_var(encoded);
    fz_try(ctx) {
      in = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(png.data()), png.size());
      image = fz_new_image_from_buffer(ctx, in);
      // With no subarea, matrix or target size given, the image is decoded at its full size.
      source = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
      // Grey without alpha is one byte per pixel, which lets the filter below index a sample as
      // row offset plus x.
      grey = fz_convert_pixmap(ctx, source, fz_device_gray(ctx), nullptr, nullptr, fz_default_color_params, 0);
      const int w = fz_pixmap_width(ctx, grey), h = fz_pixmap_height(ctx, grey);
      const int stride = static_cast<int>(fz_pixmap_stride(ctx, grey));
      unsigned char* samples = fz_pixmap_samples(ctx, grey);
      // The filter reads from this copy because it writes in place; otherwise pixels already
      // smoothed would feed into their neighbours' medians.
      const std::vector<unsigned char> copy(samples, samples + static_cast<std::size_t>(stride) * h);
      // The outermost rows and columns lack a full neighbourhood and stay as they are, so an image
      // under 3 pixels wide or high is only converted to grey.
      for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
          unsigned char v[9];
          int k = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) v[k++] = copy[static_cast<std::size_t>((y + dy) * stride + x + dx)];
          // Index 4 of nine is the median: one black pixel among eight white ones becomes white,
          // while five or more dark values keep the result dark.
          std::nth_element(v, v + 4, v + 9);
          samples[y * stride + x] = v[4];
        }
      }
      encoded = fz_new_buffer_from_pixmap_as_png(ctx, grey, fz_default_color_params);
      unsigned char* data = nullptr;
      const size_t len = fz_buffer_storage(ctx, encoded, &data);
      out.assign(reinterpret_cast<const char*>(data), len);
    }
    fz_always(ctx) {
      fz_drop_buffer(ctx, encoded);
      fz_drop_pixmap(ctx, grey);
      fz_drop_pixmap(ctx, source);
      fz_drop_image(ctx, image);
      fz_drop_buffer(ctx, in);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  return out;
}

std::pair<int, int> png_dimensions(std::string_view bytes) {
  static constexpr unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // 8 signature bytes, 8 of chunk length and type, then 4 each for width and height make 24.
  if (bytes.size() < 24) throw std::runtime_error("TextLayer renderer did not return a PNG image");
  for (int i = 0; i < 8; ++i)
    if (static_cast<unsigned char>(bytes[i]) != kSignature[i])
      throw std::runtime_error("TextLayer renderer did not return a PNG image");
  // Big-endian read; going through unsigned char stops bytes of 0x80 and above from
  // sign-extending. 00 00 06 76 gives 1654.
  auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

RenderedPageImage MupdfPageRenderer::render_png(const PdfPageRef* page, int page_index, int dpi, int turn) const {
  if (!page || !page->ctx || !page->page) throw std::invalid_argument("MupdfPageRenderer needs a MuPDF page");
  fz_context* ctx = page->ctx;
  RenderedPageImage out;
  fz_rect bounds = fz_empty_rect;
  pdf::mu_guard(ctx, [&] {
    render_to_png(ctx, page->page, dpi, turn, out.image, out.image_width, out.image_height);
    bounds = fz_bound_page(ctx, page->page);
  });
  out.page_width = bounds.x1 - bounds.x0;
  out.page_height = bounds.y1 - bounds.y0;
  // The bounds are those of the unturned page, so 595 x 842 becomes 842 x 595 at 90 or 270 and
  // stays as it is at 180.
  if (turn % 180 != 0) std::swap(out.page_width, out.page_height);
  return out;
}

RenderedPageImage TextLayerPageRenderer::render_png(const PdfPageRef*, int page_index, int dpi, int turn) const {
  pdf::MupdfPage page(document_, page_index);
  fz_context* ctx = page.ctx();
  RenderedPageImage out;
  int ignored_w = 0, ignored_h = 0;
  pdf::mu_guard(ctx, [&] { render_to_png(ctx, page.fz(), dpi, turn, out.image, ignored_w, ignored_h); });
  auto [w, h] = png_dimensions(out.image);
  out.image_width = w;
  out.image_height = h;
  const fz_rect crop = pdf::page_crop_box(ctx, page.obj());
  double pw = std::fabs(crop.x1 - crop.x0), ph = std::fabs(crop.y1 - crop.y0);
  // The crop box ignores the page's own rotation, so that is added to the turn: 90 + 90 = 180
  // needs no swap, 90 + 0 does.
  if ((pdf::page_rotation(ctx, page.obj()) + turn) % 180 != 0) std::swap(pw, ph);
  out.page_width = pw;
  out.page_height = ph;
  return out;
}

}  // namespace quorvel
