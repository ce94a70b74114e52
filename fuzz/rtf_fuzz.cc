// RTF reading on arbitrary bytes: code-page detection and decoding, then the RTF reader.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/parsers/rtf_parser.h"
#include "core/parsers/rtf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    auto declared = quorvel::rtf::declared_code_page(bytes);
    std::optional<std::string> source;
    if (declared) source = quorvel::rtf::decode_code_page(bytes, *declared);
    // Reached both when no page is declared and when decoding with the declared one yields
    // nothing, so source holds a value before it is dereferenced.
    if (!source) source = quorvel::rtf::decode_latin1(bytes);
    const long long page = declared.value_or(1252);
    (void)quorvel::rtf::rtf_to_text(*source, [page](std::string_view run, int font_page) {
      // A font_page of 0 selects the document's page, itself 1252 when undeclared; a run that this
      // page cannot decode falls back to Latin-1.
      auto text = quorvel::rtf::decode_code_page(run, font_page ? font_page : page);
      return text ? *text : quorvel::rtf::decode_latin1(run);
    });
  } catch (const std::exception&) {
  }
  return 0;
}
