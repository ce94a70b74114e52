// Scans as copiers deliver them, for the generated-scan test (tests/ocr/generated_scans_test.py):
//   quorvel_scan_fixture make LINES.txt OUT.pdf DPI TURN SKEW NOISE
//     an A4 page of the lines (ASCII, Helvetica 12 pt) scanned at DPI, turned by TURN (0, 90,
//     180, 270) and SKEW degrees clockwise, with the fraction NOISE of its pixels speckled;
//   quorvel_scan_fixture render IN.pdf OUT.png DPI TURN
//     page 0 of IN rendered at DPI and turned clockwise by TURN, for an outside OCR reader.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core/ocr/page_renderers.h"
#include "core/pdf_backends/mupdf_support.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_fixtures.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

int make(const fs::path& lines_path, const fs::path& out, int dpi, int turn, double skew, double noise) {
  std::ifstream in(lines_path);
  if (!in) {
    std::cerr << "cannot read " << lines_path << "\n";
    return 1;
  }
  std::string content, line;
  double y = 780;
  while (std::getline(in, line)) {
    content += testing::text_line(60, y, line, 12);
    y -= 22;
  }
  const fs::path source = out.string() + ".source.pdf";
  {
    std::ofstream f(source, std::ios::binary);
    f << testing::text_pdf({testing::PageSpec{content, "[0 0 595 842]"}});
  }
  testing::write_scanned_pdf(source, out, dpi, 0, turn, skew, noise);
  fs::remove(source);
  return 0;
}

int render(const fs::path& in, const fs::path& out, int dpi, int turn) {
  pdf::MupdfDocument doc(in);
  pdf::MupdfPage page(doc, 0);
  const PdfPageRef ref{page.ctx(), page.fz()};
  const RenderedPageImage image = MupdfPageRenderer().render_png(&ref, 0, dpi, turn);
  std::ofstream f(out, std::ios::binary);
  f << image.image;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 8)
    return make(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atof(argv[6]), std::atof(argv[7]));
  if (mode == "render" && argc == 6) return render(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  std::cerr << "usage: quorvel_scan_fixture make LINES.txt OUT.pdf DPI TURN SKEW NOISE\n"
               "       quorvel_scan_fixture render IN.pdf OUT.png DPI TURN\n";
  return 2;
}
