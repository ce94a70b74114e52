/*
 * Cuts windows of whole UTF-8 code points around a byte position by skipping continuation bytes
 * instead of decoding.
 */
#include "core/language/date_extension.h"

namespace quorvel::language {

namespace {
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

std::string_view context_before(std::string_view text, std::size_t byte_pos, int count) {
  if (byte_pos > text.size()) byte_pos = text.size();
  std::size_t start = byte_pos;
  for (int i = 0; i < count && start > 0; ++i) {
    // Moves back one byte, then on to the lead byte: two bytes for "é", one for "e".
    --start;
    while (start > 0 && is_continuation(text[start])) --start;
  }
  return text.substr(start, byte_pos - start);
}

// A position past the end is clamped first, giving an empty view.
std::string_view context_after(std::string_view text, std::size_t byte_pos, int count) {
  if (byte_pos > text.size()) byte_pos = text.size();
  std::size_t end = byte_pos;
  for (int i = 0; i < count && end < text.size(); ++i) {
    ++end;
    while (end < text.size() && is_continuation(text[end])) ++end;
  }
  return text.substr(byte_pos, end - byte_pos);
}

}  // namespace quorvel::language
