// The conservative plain-text decoding policy (shared with HTML) and line splitting.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

struct DecodedPlainText {
  std::string text;      // UTF-8
  std::string encoding;  // "utf-8", "utf-8-sig" or "cp1251"
};

// Throws UnsupportedFormatError with `path` in the message for binary content, invalid
// UTF-8 after a byte-order mark, or bytes that are neither UTF-8 nor cp1251.
DecodedPlainText decode_plain_text_bytes(std::string_view bytes, std::string_view path);

// Encodes UTF-8 text back into `encoding` (the BOM is written again for "utf-8-sig").
// Throws std::invalid_argument when a character has no cp1251 form.
std::string encode_plain_text(std::string_view text, std::string_view encoding);

// cp1251 <-> UTF-8. decode returns false when a byte has no character (0x98).
bool decode_cp1251(std::string_view bytes, std::string& out);
bool encode_cp1251(std::string_view utf8_text, std::string& out);

struct LineWithEnding {
  std::string text;
  std::string ending;  // "\r\n", "\n", "\r" or ""
};

// Splits at LF, CR, CRLF, VT, FF, FS, GS, RS, NEL, U+2028 and U+2029, keeping each boundary
// with its line. Only CR/LF endings are split off; other boundaries stay in the line text.
std::vector<LineWithEnding> split_lines_with_endings(std::string_view text);

}  // namespace quorvel
