// RTF documents: read in their declared code page, reduced to paragraphs of plain text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/parsers/document_parser.h"

namespace quorvel {

namespace rtf {
// The number after the first "\ansicpg" that is followed by digits, if any.
std::optional<long long> declared_code_page(std::string_view bytes);
// Strict decoding of `bytes` in Windows/IBM code page `code_page`; nullopt when the code page
// is unknown or a byte sequence has no character in it.
std::optional<std::string> decode_code_page(std::string_view bytes, long long code_page);
// ISO-8859-1: every byte is the code point of the same value.
std::string decode_latin1(std::string_view bytes);
}  // namespace rtf

class RtfParser : public DocumentParser {
 public:
  // Blocks "body/p_{i}", one per non-empty paragraph, trimmed. Throws ParseError
  // "{path}: failed to read rtf file ({reason})" or "{path}: failed to parse rtf ({reason})".
  ParsedDocument parse(const std::filesystem::path& path) const override;
};

}  // namespace quorvel
