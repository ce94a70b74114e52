#include "core/detection/phone_windows.h"

#include <algorithm>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::phone_windows {
namespace {

// More characters than this (spaces, tabs, commas and hyphens not counted) between two
// digits and no candidate holds both; the real bound is ten.
constexpr int kMaxBridge = 12;
// Code points of context kept before the first and after the last digit of a window.
constexpr int kMargin = 16;

// Characters a candidate may repeat without bound between two digits (extension separators).
bool is_free(char32_t cp) { return cp == U' ' || cp == U'\t' || cp == U',' || cp == U'-' || cp == U'\u00A0'; }

bool is_digit_at(std::string_view text, std::size_t& pos) {
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    ++pos;
    return c >= '0' && c <= '9';
  }
  return unicode::is_digit(utf8::next(text, pos));
}

std::size_t back_code_points(std::string_view text, std::size_t pos, int n) {
  while (n-- > 0 && pos > 0) {
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  }
  return pos;
}

std::size_t forward_code_points(std::string_view text, std::size_t pos, int n) {
  while (n-- > 0 && pos < text.size()) pos += std::min<std::size_t>(utf8::sequence_length(text[pos]), text.size() - pos);
  return pos;
}

// libphonenumber's phone punctuation (its "valid punctuation"; "x" in either case).
bool is_phone_punctuation(char32_t cp) {
  switch (cp) {
    case U'-': case U'x': case U'X': case U'\u2212': case U'\u30FC': case U' ': case U'\u00A0': case U'\u00AD':
    case U'\u200B': case U'\u2060': case U'\u3000': case U'(': case U')': case U'\uFF08': case U'\uFF09':
    case U'\uFF3B': case U'\uFF3D': case U'.': case U'\\': case U'[': case U']': case U'/': case U'~':
    case U'\u2053': case U'\u223C': case U'\uFF5E':
      return true;
    default:
      return (cp >= 0x2010 && cp <= 0x2015) || (cp >= 0xFF0D && cp <= 0xFF0F);
  }
}

}  // namespace

std::size_t longest_digit_cluster(std::string_view text) {
  std::size_t best = 0, current = 0;
  int gap = 0;  // punctuation characters since the last digit
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    // ASCII without the Unicode tables: a digit, phone punctuation or neither.
    const char32_t cp = c < 0x80 ? (++pos, c) : utf8::next(text, pos);
    if (c < 0x80 ? (c >= '0' && c <= '9') : unicode::is_digit(cp)) {
      ++current;
      gap = 0;
      best = std::max(best, current);
    } else if (current > 0 && is_phone_punctuation(cp) && gap < 4) {
      ++gap;
    } else {
      current = 0;
      gap = 0;
    }
  }
  return best;
}

std::vector<Window> find(std::string_view text, std::size_t join_gap) {
  std::vector<Window> out;
  bool in_group = false;
  std::size_t first = 0, last_end = 0;  // bytes: first digit's start, last digit's end
  int bridge = 0;                        // counted characters since the last digit
  auto close = [&] {
    std::size_t begin = back_code_points(text, first, kMargin);
    std::size_t end = forward_code_points(text, last_end, kMargin);
    if (!out.empty() && begin <= out.back().end + join_gap)
      out.back().end = end;
    else
      out.push_back(Window{begin, end, 0});
    in_group = false;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80 && !(c >= '0' && c <= '9')) {
      // ASCII fast path: most text between digits.
      ++pos;
      if (in_group && !is_free(c) && ++bridge > kMaxBridge) close();
      continue;
    }
    std::size_t probe = pos;
    if (is_digit_at(text, probe)) {
      if (!in_group) {
        in_group = true;
        first = start;
      }
      last_end = probe;
      bridge = 0;
      pos = probe;
      continue;
    }
    char32_t cp = utf8::next(text, pos);
    if (in_group && !is_free(cp) && ++bridge > kMaxBridge) close();
  }
  if (in_group) close();
  for (auto& w : out) w.longest_cluster = longest_digit_cluster(text.substr(w.begin, w.end - w.begin));
  return out;
}

}  // namespace quorvel::phone_windows
