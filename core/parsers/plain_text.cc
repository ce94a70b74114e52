/*
 * Turns file bytes into UTF-8 text plus the name of the encoding found, turns text back into bytes
 * from that name, and cuts text into lines. Decoding looks for a byte-order mark, then tries
 * UTF-8, then cp1251, and the order matters. Both cp1251 directions rest on one table, so decoded
 * bytes encode to themselves again. The line splitter drops nothing: texts and endings joined in
 * order give the input back.
 */
#include "core/parsers/plain_text.h"

#include <array>
#include <stdexcept>
#include <unordered_map>

#include "core/errors.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

// cp1251 bytes 0x80..0xFF; 0 marks the one undefined byte (0x98).
constexpr std::array<char16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C,
    0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122, 0x0459, 0x203A,
    0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9,
    0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415,
    0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431,
    0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D,
    0x044E, 0x044F};

// Built on first use and deliberately not freed, so it stays usable while other static objects are
// destroyed. The undefined byte gets no entry, so no character encodes to 0x98.
const std::unordered_map<char32_t, unsigned char>& cp1251_reverse() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<char32_t, unsigned char>();
    for (int i = 0; i < 128; ++i)
      if (kCp1251High[i]) (*t)[kCp1251High[i]] = static_cast<unsigned char>(0x80 + i);
    return t;
  }();
  return *table;
}

// Other bytes below 0x20, such as NUL, make decode_plain_text_bytes reject the input as binary.
bool is_allowed_control(unsigned char b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D; }

}  // namespace

bool decode_cp1251(std::string_view bytes, std::string& out) {
  out.clear();
  // Cyrillic letters take two bytes in UTF-8. Characters such as U+20AC take three, and then the
  // string may grow past this estimate.
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    char16_t cp = kCp1251High[b - 0x80];
    // On failure `out` keeps the part decoded so far, so its content counts only when the result
    // is true. encode_cp1251 behaves the same way.
    if (!cp) return false;
    utf8::append(out, cp);
  }
  return true;
}

bool encode_cp1251(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  const auto& reverse = cp1251_reverse();
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8::next(text, pos);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    auto it = reverse.find(cp);
    if (it == reverse.end()) return false;
    out.push_back(static_cast<char>(it->second));
  }
  return true;
}

DecodedPlainText decode_plain_text_bytes(std::string_view bytes, std::string_view path) {
  const std::string p(path);
  // This runs before any decoding, so ASCII text stored as UTF-16 is rejected for its zero bytes
  // instead of being read as cp1251.
  for (unsigned char b : bytes) {
    if (b < 0x20 && !is_allowed_control(b))
      throw UnsupportedFormatError(p + ": binary content is not supported as plain text");
  }
  // A mark commits the input to UTF-8: an invalid remainder throws and does not fall back to
  // cp1251. The mark leaves the text and survives only in the encoding name.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    std::string_view rest = bytes.substr(3);
    if (!utf8::is_valid(rest)) throw UnsupportedFormatError(p + ": text content is not valid utf-8");
    return {std::string(rest), "utf-8-sig"};
  }
  // UTF-8 has to come first, because cp1251 accepts nearly any bytes: D0 90 is U+0410 in UTF-8,
  // but cp1251 would read U+0420 U+0452.
  if (utf8::is_valid(bytes)) return {std::string(bytes), "utf-8"};
  std::string decoded;
  if (!decode_cp1251(bytes, decoded))
    throw UnsupportedFormatError(p + ": text content is not valid utf-8 or cp1251");
  return {std::move(decoded), "cp1251"};
}

std::string encode_plain_text(std::string_view text, std::string_view encoding) {
  if (encoding == "utf-8") return std::string(text);
  if (encoding == "utf-8-sig") return "\xEF\xBB\xBF" + std::string(text);
  if (encoding == "cp1251") {
    std::string out;
    if (!encode_cp1251(text, out)) throw std::invalid_argument("text has characters that cp1251 cannot encode");
    return out;
  }
  throw std::invalid_argument("unknown text encoding '" + std::string(encoding) + "'");
}

std::vector<LineWithEnding> split_lines_with_endings(std::string_view text) {
  std::vector<LineWithEnding> lines;
  std::size_t line_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t cp_start = pos;
    char32_t cp = utf8::next(text, pos);
    switch (cp) {
      case U'\n':
        lines.push_back({std::string(text.substr(line_start, cp_start - line_start)), "\n"});
        line_start = pos;
        break;
      case U'\r':
        // CR and LF are taken together, else "a\r\nb" would gain an empty line between "a" and
        // "b".
        if (pos < text.size() && text[pos] == '\n') {
          lines.push_back({std::string(text.substr(line_start, cp_start - line_start)), "\r\n"});
          ++pos;
        } else {
          lines.push_back({std::string(text.substr(line_start, cp_start - line_start)), "\r"});
        }
        line_start = pos;
        break;
      case U'\v': case U'\f': case 0x1C: case 0x1D: case 0x1E: case 0x85: case 0x2028: case 0x2029:
        // The slice runs to `pos`, not `cp_start`, which is what keeps the boundary character in
        // the line text.
        lines.push_back({std::string(text.substr(line_start, pos - line_start)), ""});
        line_start = pos;
        break;
      default:
        break;
    }
  }
  // Text that ends in a boundary gets no extra empty line: "a\n" is one line and empty text is
  // none.
  if (line_start < text.size()) lines.push_back({std::string(text.substr(line_start)), ""});
  return lines;
}

}  // namespace quorvel
