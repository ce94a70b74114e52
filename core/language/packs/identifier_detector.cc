/*
 * Finds identifiers by running a table of patterns over each text block and reporting the group
 * "value" of a match as a NUMBER entity. A match must pass the row's check, if it has one, and
 * then its context pattern. The regex gives byte offsets, which are turned into code points for
 * the context window and the entity. The helpers before the detector serve such checks: one
 * reduces a value to letters and digits, the others verify its check digit.
 */
#include "core/language/packs/identifier_detector.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language {

// Only ASCII letters are upper-cased. Other letters stay as written, so the result can hold
// multi-byte characters and its size() counts bytes.
std::string compact_identifier(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t pos = 0;
  while (pos < value.size()) {
    const char32_t cp = utf8::next(value, pos);
    if (cp >= 'a' && cp <= 'z') {
      out += static_cast<char>(cp - 'a' + 'A');
    } else if ((cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) {
      out += static_cast<char>(cp);
    } else if (cp >= 0x80 && unicode::is_digit(cp)) {
      out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp)));
    } else if (cp >= 0x80 && u_isalpha(static_cast<UChar32>(cp))) {
      // A non-ASCII letter (Ö of a register suffix) is kept as written.
      utf8::append(out, cp);
    }
  }
  return out;
}

// For "19" the first digit gives sum (1 + 10) % 10 = 1 and product 2, so the check digit is 11 - 2
// = 9 and the number passes.
bool mod11_10_valid(std::string_view digits) {
  if (digits.empty()) return false;
  int product = 10;
  for (std::size_t i = 0; i + 1 < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    int sum = (digits[i] - '0' + product) % 10;
    // Keeps sum within 1 to 10, so the product is not 0 and the check value below stays within 1
    // to 10.
    if (sum == 0) sum = 10;
    product = (2 * sum) % 11;
  }
  const char last = digits.back();
  if (last < '0' || last > '9') return false;
  int check = 11 - product;
  // Ten does not fit one digit and is written 0: "60" gives product 12 % 11 = 1, check value 10,
  // and passes.
  if (check == 10) check = 0;
  return check == last - '0';
}

bool luhn_valid(std::string_view digits) {
  if (digits.empty()) return false;
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it < '0' || *it > '9') return false;
    int d = *it - '0';
    // Every second digit from the right is doubled, and 9 is taken off a two-digit result. In "59"
    // the 9 counts as it is and 5 becomes 10 - 9 = 1; the total of 10 passes.
    if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
    twice = !twice;
  }
  return sum % 10 == 0;
}

namespace {

// Any decimal digit, ASCII or of another script (the patterns' \d matches both).
bool contains_digit(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII digits were ruled out above, so only multi-byte characters need decoding.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (unicode::is_digit(utf8::next(text, pos))) return true;
  }
  return false;
}

}  // namespace

IdentifierDetector::IdentifierDetector(std::string name, std::string lang_code,
                                       const std::vector<IdentifierPattern>& patterns)
    : name_(std::move(name)), lang_code_(std::move(lang_code)), patterns_(patterns) {}

std::vector<Entity> IdentifierDetector::detect(const std::vector<TextBlock>& blocks,
                                               const DetectionContext&) const {
  std::vector<Entity> out;
  std::set<std::tuple<std::string, int, int>> seen;
  for (const auto& block : blocks) {
    // Built at most once per block, and only when a value has passed its check.
    std::optional<utf8::OffsetMap> offsets;
    // These patterns run on documents of every language: most blocks of prose hold no digit
    // and are ruled out for every value that needs one by a single scan.
    const bool has_digit = contains_digit(block.text);
    for (const auto& kind : patterns_) {
      if (kind.needs_digit && !has_digit) continue;
      for (const auto& m : kind.pattern.find_all(block.text)) {
        const auto value = m.span("value");
        if (!value || !value->matched || value->end <= value->start) continue;
        const std::string_view text = std::string_view(block.text).substr(value->start, value->end - value->start);
        if (kind.valid && !kind.valid(text)) continue;
        if (!offsets) offsets.emplace(block.text);
        const int start = offsets->code_point(value->start);
        const int end = offsets->code_point(value->end);
        // The window is cut at the start of the block: with a value at 30 and a window of 80, the
        // text from 0 to 30 is searched.
        if (kind.context_before &&
            !kind.context_before->contains(offsets->slice(std::max(0, start - kind.context_window), start)))
          continue;
        if (!seen.emplace(block.block_id, start, end).second) continue;
        out.emplace_back(TokenType::NUMBER, std::string(text), TextSpan(block.block_id, start, end), name_,
                         lang_code_);
      }
    }
  }
  // Being stable, the sort leaves findings with the same block and start in the order they were
  // found.
  std::stable_sort(out.begin(), out.end(), [](const Entity& a, const Entity& b) {
    if (a.span().block_id() != b.span().block_id()) return a.span().block_id() < b.span().block_id();
    return a.span().start() < b.span().start();
  });
  return out;
}

}  // namespace quorvel::language
