// Our RTF reader: turns RTF source into its readable text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvel::rtf {

// Deepest group nesting the reader accepts.
inline constexpr int kMaxGroupDepth = 512;

// Decodes the bytes of a run of hexadecimal escapes (\'hh) into UTF-8; must not fail.
// `code_page` is the code page of the current font's character set (\fcharset, \cpg in
// the font table), or 0 for the document's own.
using ByteDecoder = std::function<std::string(std::string_view bytes, int code_page)>;

// Returns the text of `source` (UTF-8; the raw file already decoded in its code page) with
// one "\n" per paragraph, line, cell, row, section or page break. Resolves \'hh escapes
// (consecutive escapes are decoded together, so double-byte code pages work; a font whose
// character set names another code page, say a Cyrillic font in a Western document, decodes
// its escapes in that code page), \uN escapes
// with their \ucN fallback skipping (surrogate pairs joined) and the symbol escapes;
// \binN data is skipped. Font, colour and style tables, information, pictures, objects,
// field instructions and every "\*" destination contribute no text. Unterminated groups and
// unknown or invalid escapes are read leniently. Throws std::runtime_error when groups nest
// deeper than kMaxGroupDepth.
std::string rtf_to_text(std::string_view source, const ByteDecoder& decode_bytes);

}  // namespace quorvel::rtf
