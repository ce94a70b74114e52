// HTML reading end to end on arbitrary bytes: decoding policy, lenient parse, block
// collection, and re-serialisation of the tree.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "core/models.h"
#include "core/parsers/html_parser.h"
#include "core/parsers/html_tree.h"
#include "core/parsers/plain_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    quorvel::DecodedPlainText decoded = quorvel::decode_plain_text_bytes(bytes, "fuzz.html");
    auto tree = quorvel::html::HtmlTree::parse(decoded.text);
    quorvel::ParsedDocument doc;
    quorvel::html::collect_blocks(tree.root(), doc);
    for (const auto& [id, map] : doc.html_offset_map)
      for (const auto& f : map.fragments)
        if (!quorvel::html::resolve_path(tree.root(), f.element_path())) __builtin_trap();
    (void)tree.serialize(quorvel::html::starts_with_doctype(decoded.text));
  } catch (const std::exception&) {
    // Clear errors are fine; crashes, hangs and leaks are not.
  }
  return 0;
}
