// The text-layer + qpdf backend's coverage scanner on arbitrary bytes. It promises never to
// throw (a file it cannot open gives no warning), so any escaping exception is a finding; every
// warning it gives has a code and one of the three tiers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/pdf_backends/pdf_coverage.h"
#include "fuzz/fuzz_support.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = fuzz::scratch_file("input.pdf", std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& warning : scan_textlayer_qpdf(path)) {
    if (warning.code.empty()) __builtin_trap();
    if (warning.tier != kTierInformational && warning.tier != kTierRisky && warning.tier != kTierUnsafe)
      __builtin_trap();
  }
  return 0;
}
