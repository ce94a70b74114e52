// UTF-8 helpers and the one place where byte offsets and code-point offsets meet.
//
// Every span in Quorvel is a half-open range of Unicode code points in a block's text;
// the libraries we call (PCRE2, libphonenumber, libxml2) speak UTF-8 bytes. Convert at
// the boundary with OffsetMap and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::utf8 {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid(std::string_view s);

// Number of code points in valid UTF-8.
std::size_t length(std::string_view s);

// Decodes the code point starting at byte `pos` and advances `pos` past it.
// Invalid bytes decode as U+FFFD and advance by one byte.
char32_t next(std::string_view s, std::size_t& pos);

// Appends the UTF-8 encoding of `cp` to `out`.
void append(std::string& out, char32_t cp);

std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
std::string encode(char32_t cp);

// Byte length of the code point that starts with `lead`.
inline int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Converts between byte and code-point offsets of one string. Construction is O(n) once;
// pure-ASCII text needs no table and every conversion is the identity.
class OffsetMap {
 public:
  explicit OffsetMap(std::string_view text);

  // Number of code points.
  int size() const { return static_cast<int>(ascii_ ? text_.size() : starts_.size() - 1); }
  // Byte offset of code point `cp` (0 <= cp <= size()).
  std::size_t byte_offset(int cp) const { return ascii_ ? static_cast<std::size_t>(cp) : starts_[cp]; }
  // Code-point index of the code point containing byte `byte` (a byte inside a sequence
  // maps to that sequence's code point; `byte == text.size()` maps to size()).
  int code_point(std::size_t byte) const;
  // Bytes of the code-point range [cp_start, cp_end).
  std::string_view slice(int cp_start, int cp_end) const {
    return text_.substr(byte_offset(cp_start), byte_offset(cp_end) - byte_offset(cp_start));
  }
  std::string_view text() const { return text_; }
  bool is_ascii() const { return ascii_; }

 private:
  std::string_view text_;
  bool ascii_ = true;
  std::vector<std::uint32_t> starts_;  // byte offset of each code point, plus the end
};

// Code-point slice of `text` without building a map (O(n)); for one-off use.
std::string substr_cp(std::string_view text, int cp_start, int cp_end);

}  // namespace quorvel::utf8
