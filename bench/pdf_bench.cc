// PDF speed: a generated 100-page text PDF end to end with each backend (parse, coverage,
// detection, redaction, cleanup, token painting), and OCR of one scanned A4 page at 200 DPI.
//   ./build/bench/quorvel_pdf_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/ocr/tesseract_ocr.h"
#include "core/pdf_backends/textlayer_parser.h"
#include "core/pipeline.h"
#include "tests/support/pdf_builder.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/surface_detector.h"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

// The static is filled once, on the first call, so every benchmark here writes into the same
// folder. The process id in the name keeps two runs at the same time out of each other's files.
fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("quorvel-pdf-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The file is built on the first call and its path kept, so both backends read the same bytes and
// the cost of generating it falls outside the timed loop.
fs::path hundred_pages() {
  static const fs::path path = [] {
    std::vector<testing::PageSpec> pages;
    for (int p = 0; p < 100; ++p) {
      std::string content;
      for (int line = 0; line < 45; ++line) {
        std::string text = "Clause " + std::to_string(p) + "." + std::to_string(line) +
                           " the parties agree that John Smith (john.smith@example.com) shall deliver";
        // Lines step down 15.5 points from y = 760, so the last of the 45 stands at 760 - 15.5 *
        // 44 = 78, still above the bottom edge of the page.
        content += testing::text_line(50, 760 - 15.5 * line, text, 10);
      }
      pages.push_back(testing::PageSpec{content});
    }
    fs::path out = scratch() / "hundred.pdf";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(out, std::ios::binary) << testing::text_pdf(pages);
    return out;
  }();
  return path;
}

void run_backend(benchmark::State& state, const char* backend) {
  ::setenv("QUORVEL_PDF_BACKEND", backend, 1);
  // Built once and shared by the iterations, so its construction is not part of the measured time.
  auto registry = testing::surface_registry({"John Smith"}, {"john.smith@example.com"});
  const fs::path in = hundred_pages();
  std::size_t findings = 0;
  for (auto _ : state) {
    // A new session in each iteration keeps tokens assigned in one from being reused in the next.
    Session session = Session::create();
    ProcessOptions options{in, scratch() / "hundred.anonymized.pdf", {}, registry.get()};
    findings = process_document(options, session).entities.size();
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["pages"] = 100;
}

void BM_Pdf100PagesMupdf(benchmark::State& state) { run_backend(state, "mupdf"); }
void BM_Pdf100PagesTextLayerQpdf(benchmark::State& state) { run_backend(state, "textlayer_qpdf"); }

void BM_OcrA4Page200Dpi(benchmark::State& state) {
  std::string content;
  for (int line = 0; line < 40; ++line)
    content += testing::text_line(60, 780 - 18 * line, "Scanned contract line " + std::to_string(line) +
                                                           " signed by Margaret Thatcher in London", 11);
  const fs::path text = scratch() / "a4.pdf";
  // 595 x 842 points is A4; at 200 DPI that is about 1653 x 2339 pixels for the scan made from it.
  std::ofstream(text, std::ios::binary) << testing::text_pdf({testing::PageSpec{content, "[0 0 595 842]"}});
  const fs::path scan = scratch() / "a4-scan.pdf";
  testing::write_scanned_pdf(text, scan, 200);
  std::size_t blocks = 0;
  for (auto _ : state) blocks = PdfParser().parse(scan).text_blocks.size();
  state.counters["ocr_lines"] = static_cast<double>(blocks);
}

}  // namespace

// The iteration count is fixed because one pass takes long; otherwise the library would choose the
// count itself by trial runs.
BENCHMARK(BM_Pdf100PagesMupdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pdf100PagesTextLayerQpdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OcrA4Page200Dpi)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
