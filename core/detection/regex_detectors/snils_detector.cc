/*
 * Emits eleven-digit values, bare or grouped 3-3-3-2, once one of three tests accepts them. A
 * cheap look at the block's digit runs gates the regex search, and the label lookup runs only for
 * values the other two tests reject.
 */
#include "core/detection/regex_detectors/snils_detector.h"

#include "core/text/unicode.h"

#include "core/language/identifier_labels.h"

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"(\b\d{3}-\d{3}-\d{3}\s\d{2}\b|\b\d{11}\b)");
  return re;
}

const Regex& formatted_pattern() {
  static const Regex re(R"(\b\d{3}-\d{3}-\d{3}\s\d{2}\b)");
  return re;
}

// The closing \z ties the label to the end of the searched text, so only white space, one
// punctuation mark and "№" may stand between label and number.
const Regex& label_pattern() {
  static const Regex re(language::identifier_label_pattern("snils") + R"(\s*[:.\-]?\s*(?:№\s*)?\z)", Regex::kCaseless);
  return re;
}

constexpr int kLabelWindow = 32;

}  // namespace

bool snils_checksum_valid(const std::vector<int>& d) {
  if (d.size() != 11) return false;
  int sum = 0;
  // Weights fall from 9 to 1: nine nines give 405, and 405 % 101 = 1, so the check digits must be
  // 01.
  for (int i = 0; i < 9; ++i) sum += d[i] * (9 - i);
  int check;
  if (sum < 100) {
    check = sum;
  } else if (sum == 100 || sum == 101) {
    check = 0;
  } else {
    check = sum % 101;
    // A remainder of 100 does not fit two digits: a sum of 201 leaves 100 and expects 00.
    if (check == 100) check = 0;
  }
  return check == d[9] * 10 + d[10];
}

SNILSDetector::SNILSDetector() : PatternDetector("snils", TokenType::NUMBER) {}

void SNILSDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  // "123-456-789 01" opens with a run of exactly 3; the bare form is a run of 11.
  if (!block.digits().has_run(3) && !block.digits().has_run(11)) return;
  auto matches = value_pattern().find_all(block);
  if (matches.empty()) return;
  // A formatted SNILS standing alone in its block passes whatever its check digits.
  const std::string_view trimmed = unicode::trim(block.text());
  // The whole trimmed block must match, so this flag can only be true when the block holds a
  // single value; bare digits never qualify.
  const bool standalone_formatted = !trimmed.empty() && formatted_pattern().full_match(trimmed).has_value();
  for (const auto& m : matches) {
    if (standalone_formatted || snils_checksum_valid(patterns::digit_values(m.str())) ||
        patterns::label_before(block, m.start(), kLabelWindow, label_pattern())) {
      emit(block, m.start(), m.end(), out);
    }
  }
}

}  // namespace quorvel
