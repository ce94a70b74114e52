/*
 * Checks, decodes and encodes UTF-8, and translates between byte offsets and code-point indexes.
 * next and append are the primitives that encode and the UTF-32 conversions are built on.
 * OffsetMap scans its text once when constructed, and substr_cp makes a temporary map for a single
 * cut. Only is_valid reports malformed input; next carries on past a cut-off or broken sequence by
 * yielding U+FFFD.
 */
#include "core/text/utf8.h"

#include <algorithm>

namespace quorvel::utf8 {

bool is_valid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t chunk;
      std::copy(p + i, p + i + 8, reinterpret_cast<unsigned char*>(&chunk));
      // The mask tests the top bit of all eight bytes alike, so byte order does not matter. On a
      // hit, the code below takes over at the same i.
      if (chunk & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
    if (c >= 0xC2 && c <= 0xDF) {
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (i + 2 >= n) return false;
      unsigned char c1 = p[i + 1], c2 = p[i + 2];
      if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return false;
      if (c == 0xE0 && c1 < 0xA0) return false;   // overlong
      if (c == 0xED && c1 >= 0xA0) return false;  // surrogates
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (i + 3 >= n) return false;
      unsigned char c1 = p[i + 1], c2 = p[i + 2], c3 = p[i + 3];
      if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80 || (c3 & 0xC0) != 0x80) return false;
      if (c == 0xF0 && c1 < 0x90) return false;
      // F4 90 would begin U+110000, past the last code point.
      if (c == 0xF4 && c1 >= 0x90) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::size_t length(std::string_view s) {
  std::size_t count = 0;
  for (unsigned char c : s) count += (c & 0xC0) != 0x80;
  return count;
}

char32_t next(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[pos];
  int len = sequence_length(c);
  // pos must be below s.size(). A stray or cut-off byte uses up one byte, so a caller's loop still
  // advances.
  if (len == 1 || pos + len > s.size()) {
    ++pos;
    return c < 0x80 ? char32_t(c) : char32_t(0xFFFD);
  }
  // Keeps the lead's payload bits. For E2 82 AC the mask is 0x0F, and cp goes 0x2, 0x82, 0x20AC.
  char32_t cp = c & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) {
    unsigned char cc = p[pos + k];
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  pos += len;
  return cp;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(char32_t cp) {
  std::string out;
  append(out, cp);
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(next(s, pos));
  return out;
}

std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append(out, cp);
  return out;
}

OffsetMap::OffsetMap(std::string_view text) : text_(text) {
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii_ = false;
      break;
    }
  }
  if (ascii_) return;
  starts_.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts_.push_back(static_cast<std::uint32_t>(i));
  }
  // The end offset closes the table so that a slice can reach the end: "aé" gives 0, 1, 3.
  starts_.push_back(static_cast<std::uint32_t>(text.size()));
}

int OffsetMap::code_point(std::size_t byte) const {
  if (ascii_) return static_cast<int>(byte);
  // With starts 0, 1, 3, byte 2 finds entry 2 and so yields code point 1.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), static_cast<std::uint32_t>(byte));
  return static_cast<int>(it - starts_.begin()) - 1;
}

std::string substr_cp(std::string_view text, int cp_start, int cp_end) {
  OffsetMap map(text);
  cp_start = std::clamp(cp_start, 0, map.size());
  // Clamping from cp_start turns a reversed range into an empty one.
  cp_end = std::clamp(cp_end, cp_start, map.size());
  return std::string(map.slice(cp_start, cp_end));
}

}  // namespace quorvel::utf8
