#include "core/detection/regex_detectors/card_detector.h"

namespace quorvel {
namespace {

// A digit not after "+" or a digit, 12 to 18 more digits each optionally after one of the
// eight separators (space . - en dash, em dash, no-break space, thin space, figure space),
// no digit after. No word boundaries: letters may touch the number.
const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"((?<![+\d])\d(?:[ .\-\x{2013}\x{2014}\x{00A0}\x{2009}\x{2007}]?\d){12,18}(?!\d))");
  return re;
}

// A token at least this long is address or hash material (the shortest Base58 address has
// 25 characters); a card-like run inside it is part of that token, not a card.
constexpr std::size_t kLongTokenLength = 25;

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when the match is all digits and sits inside a longer letter-and-digit token.
bool embedded_in_long_token(std::string_view text, std::size_t start, std::size_t end) {
  for (std::size_t i = start; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;  // separators or non-ASCII digits
  }
  std::size_t left = start;
  while (left > 0 && ascii_alnum(text[left - 1])) --left;
  std::size_t right = end;
  while (right < text.size() && ascii_alnum(text[right])) ++right;
  return (left < start || right > end) && right - left >= kLongTokenLength;
}

}  // namespace

bool luhn_valid(const std::vector<int>& digits) {
  int sum = 0;
  bool doubled = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int v = *it;
    if (doubled) {
      v *= 2;
      if (v > 9) v -= 9;
    }
    sum += v;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

CardDetector::CardDetector() : PatternDetector("card", TokenType::NUMBER) {}

void CardDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  const std::string_view text = block.text();
  if (block.digits().longest_run == 0) return;
  for (const auto& m : value_pattern().find_all(block)) {
    if (!luhn_valid(patterns::digit_values(m.str()))) continue;
    if (embedded_in_long_token(text, m.start(), m.end())) continue;
    emit(block, m.start(), m.end(), out);
  }
}

}  // namespace quorvel
