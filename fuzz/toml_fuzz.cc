// The distribution configuration file (TOML) on arbitrary bytes: settings or a clear
// UnsupportedFormatError, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "core/pdf_backends/settings.h"
#include "fuzz/fuzz_support.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto path = fuzz::scratch_file("distribution.toml", std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    auto settings = PdfBackendSettings::from_env(EnvMap{{"QUORVEL_DISTRIBUTION_CONFIG", path.string()}});
    if (settings.backend != "mupdf" && settings.backend != "textlayer_qpdf") __builtin_trap();
  } catch (const UnsupportedFormatError&) {
  }
  return 0;
}
