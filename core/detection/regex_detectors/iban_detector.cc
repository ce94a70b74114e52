#include "core/detection/regex_detectors/iban_detector.h"

#include "core/text/unicode.h"

namespace quorvel {
namespace {

// Greedy: a match can run on into a following word separated by one space or hyphen; the
// longest valid prefix is kept. Groups are written with spaces or with hyphens
// ("DE89-3704-0044-0532-0130-00"), one kind per value; a full stop may stand for a space
// (OCR reads a speck between two groups as one).
const Regex& value_pattern() {
  static const Regex re(R"(\b[A-Z]{2}\d{2}(?:(?:[ .]?[A-Z0-9]){11,30}|(?:-?[A-Z0-9]){11,30})\b)", Regex::kCaseless);
  return re;
}

// Value 0-35 of an IBAN character (digits 0-9, letters A=10 .. Z=35), -1 otherwise.
int char_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A') + 10;
  if (unicode::is_digit(c)) return patterns::digit_values(utf8::encode(c)).front();
  return -1;
}

// Prefilter for blocks whose digits are all ASCII: the value starts with two letters and two
// digits, so some digit pair must follow a letter (ASCII, or the last byte of U+017F or
// U+212A, which match [A-Z] caselessly).
bool may_hold_iban(std::string_view text) {
  for (std::size_t i = 2; i + 1 < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < '0' || c > '9' || text[i + 1] < '0' || text[i + 1] > '9') continue;
    const unsigned char before = static_cast<unsigned char>(text[i - 1]);
    if ((before >= 'A' && before <= 'Z') || (before >= 'a' && before <= 'z') || before == 0xBF || before == 0xAA) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool iban_valid(std::string_view candidate) {
  std::vector<int> values;
  std::vector<bool> is_letter;
  std::size_t pos = 0;
  while (pos < candidate.size()) {
    const char32_t c = utf8::next(candidate, pos);
    if (c == ' ' || c == '-' || c == '.') continue;
    const int v = char_value(c);
    if (v < 0) return false;
    values.push_back(v);
    is_letter.push_back(v >= 10);
  }
  if (values.size() < 15 || values.size() > 34) return false;
  if (!is_letter[0] || !is_letter[1] || is_letter[2] || is_letter[3]) return false;
  // Move the first four characters to the end, read letters as two digits, reduce mod 97
  // digit by digit.
  int rest = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int v = values[(i + 4) % values.size()];
    rest = (rest * (v >= 10 ? 100 : 10) + v) % 97;
  }
  return rest == 1;
}

IBANDetector::IBANDetector() : PatternDetector("iban", TokenType::NUMBER) {}

void IBANDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (block.digits().longest_run < 2) return;
  if (!block.digits().non_ascii_digit && !may_hold_iban(block.text())) return;
  for (const auto& m : patterns::find_all(block, value_pattern())) {
    const std::string_view match = m.str();
    std::size_t length = 0;
    if (iban_valid(match)) {
      length = match.size();
    } else {
      // The first k separated groups, k from (groups - 1) down to 1; the pattern allows single
      // separators only, so each candidate is a prefix of the match ending before one.
      std::vector<std::size_t> cuts;
      for (std::size_t i = 0; i < match.size(); ++i) {
        if (match[i] == ' ' || match[i] == '-' || match[i] == '.') cuts.push_back(i);
      }
      for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
        if (iban_valid(match.substr(0, *it))) {
          length = *it;
          break;
        }
      }
    }
    if (length > 0) emit(block, m.start(), m.start() + length, out);
  }
}

}  // namespace quorvel
