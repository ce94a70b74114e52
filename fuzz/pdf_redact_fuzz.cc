// The PDF redaction writer on a document and a set of spans to redact, both from the input.
// The last bytes choose the writer's flavour (text-layer + qpdf or MuPDF) and up to eight spans
// (block, start, length, token type); the bytes before them are the PDF. The document is read
// by the matching parser (pages without text go to an OCR processor that reads nothing), the
// spans are cut to its blocks and kept apart from each other as the pipeline keeps findings,
// and the writer rewrites the file. A failure must be a WriteError that leaves neither the
// output nor a staged file behind; a success publishes the output and nothing else.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/pdf_backends/redaction_writer.h"
#include "core/pdf_backends/textlayer_parser.h"
#include "core/text/utf8.h"
#include "core/writers/document_writer.h"
#include "fuzz/fuzz_support.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {
class NoOcr : public PdfOcrPageProcessor {
 public:
  std::vector<TextBlock> parse_page(const PdfPageRef*, int) override { return {}; }
  std::vector<OcrWord> page_words(const PdfPageRef*, int) override { return {}; }
  std::vector<Warning_> warnings_for_page(int) const override { return {}; }
};

struct Pick {
  std::size_t block;
  int start;
  int end;
  TokenType type;
};

// Only the input (and the output after a success) may remain next to the input.
void check_directory(const fs::path& dir, const fs::path& input, const fs::path& output, bool written) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path() == input) continue;
    if (written && entry.path() == output) continue;
    __builtin_trap();
  }
  if (written != fs::exists(output)) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // Integers come from the end of the input, so a plain PDF keeps its head.
  const bool mupdf = provider.ConsumeBool();
  const int span_count = provider.ConsumeIntegralInRange<int>(0, 8);
  struct Raw {
    std::uint16_t block, start, length;
    std::uint8_t type;
  };
  std::vector<Raw> raw;
  for (int i = 0; i < span_count; ++i)
    raw.push_back({provider.ConsumeIntegral<std::uint16_t>(), provider.ConsumeIntegral<std::uint16_t>(),
                   provider.ConsumeIntegral<std::uint16_t>(), provider.ConsumeIntegral<std::uint8_t>()});
  const std::string pdf = provider.ConsumeRemainingBytesAsString();

  const fs::path input = fuzz::scratch_file("input.pdf", pdf);
  const fs::path dir = input.parent_path();
  const fs::path output = dir / "output.pdf";
  fs::remove(output);

  ParsedDocument doc;
  try {
    if (mupdf) {
      doc = PdfParser(std::make_shared<NoOcr>()).parse(input);
    } else {
      doc = TextLayerQpdfParser(std::make_shared<NoOcr>()).parse(input);
    }
  } catch (const std::exception&) {
    return 0;
  }
  if (doc.text_blocks.empty()) return 0;

  std::vector<Pick> picks;
  for (const auto& r : raw) {
    const std::size_t block = r.block % doc.text_blocks.size();
    const int length = static_cast<int>(utf8::length(doc.text_blocks[block].text));
    if (length == 0) continue;
    const int start = r.start % length;
    const int end = start + 1 + r.length % (length - start);
    picks.push_back({block, start, end, kAllTokenTypes[r.type % kAllTokenTypes.size()]});
  }
  std::sort(picks.begin(), picks.end(),
            [](const Pick& a, const Pick& b) { return a.block != b.block ? a.block < b.block : a.start < b.start; });
  EntityTokenMap mapping;
  std::size_t last_block = doc.text_blocks.size();
  int last_end = 0;
  for (const Pick& p : picks) {
    if (p.block == last_block && p.start < last_end) continue;  // overlaps the span kept before it
    last_block = p.block;
    last_end = p.end;
    const TextBlock& block = doc.text_blocks[p.block];
    Entity entity(p.type, utf8::substr_cp(block.text, p.start, p.end), TextSpan(block.block_id, p.start, p.end),
                  "fuzz");
    mapping.set(entity, "[" + std::string(label(p.type)) + "_" + std::to_string(mapping.size() + 1) + "]");
  }

  bool written = false;
  try {
    if (mupdf) {
      PdfWriter().write(input, doc, mapping, output);
    } else {
      TextLayerQpdfWriter().write(input, doc, mapping, output);
    }
    written = true;
  } catch (const WriteError&) {
  }
  check_directory(dir, input, output, written);
  return 0;
}
