// Our RTF reader: turns RTF source into its readable text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvel::rtf {

// Deepest group nesting the reader accepts.
inline constexpr int kMaxGroupDepth = 512;

// Decodes the bytes of a run of hexadecimal escapes (\'hh) into UTF-8; must not fail.
using ByteDecoder = std::function<std::string(std::string_view bytes)>;

// Returns the text of `source` (UTF-8; the raw file already decoded in its code page) with
// one "\n" per paragraph, line, cell, row, section or page break. Resolves \'hh escapes
// (consecutive escapes are decoded together, so double-byte code pages work), \uN escapes
// with their \ucN fallback skipping (surrogate pairs joined) and the symbol escapes;
// \binN data is skipped. Font, colour and style tables, information, pictures, objects,
// field instructions and every "\*" destination contribute no text. Unterminated groups and
// unknown or invalid escapes are read leniently. Throws std::runtime_error when groups nest
// deeper than kMaxGroupDepth.
std::string rtf_to_text(std::string_view source, const ByteDecoder& decode_bytes);

}  // namespace quorvel::rtf
