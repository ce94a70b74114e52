/*
 * Finds 10- and 12-digit taxpayer numbers. A run is emitted when its check digits agree or,
 * failing that, when a label ends right before it, so a labelled number is reported even with a
 * wrong check digit.
 */
#include "core/detection/regex_detectors/inn_detector.h"

#include "core/language/identifier_labels.h"

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"(\b\d{10}\b|\b\d{12}\b)");
  return re;
}

const Regex& label_pattern() {
  // The label in any of the five languages ("ИНН", "INN", "russische Steuernummer").
  static const Regex re(language::identifier_label_pattern("inn") + R"(\s*[:.\-]?\s*(?:№\s*)?\z)", Regex::kCaseless);
  return re;
}

constexpr int kLabelWindow = 64;

// The final % 10 turns a remainder of 10 into 0. For 123456789 the ten-digit weights sum to 279
// and 279 % 11 is 4, so 1234567894 passes. d needs at least as many digits as there are weights.
int check(const std::vector<int>& d, std::initializer_list<int> weights) {
  int sum = 0, i = 0;
  for (int w : weights) sum += d[i++] * w;
  return sum % 11 % 10;
}

}  // namespace

bool inn_checksum_valid(const std::vector<int>& d) {
  if (d.size() == 10) return check(d, {2, 4, 10, 3, 5, 9, 4, 6, 8}) == d[9];
  if (d.size() == 12) {
    // The first check digit covers ten digits and the second eleven; the closing weight 0 keeps
    // d[11] out of its own sum.
    return check(d, {7, 2, 4, 10, 3, 5, 9, 4, 6, 8}) == d[10] &&
           check(d, {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8, 0}) == d[11];
  }
  return false;
}

INNDetector::INNDetector() : PatternDetector("inn", TokenType::NUMBER) {}

void INNDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (!block.digits().has_run(10) && !block.digits().has_run(12)) return;
  for (const auto& m : value_pattern().find_all(block)) {
    if (inn_checksum_valid(patterns::digit_values(m.str())) ||
        patterns::label_before(block, m.start(), kLabelWindow, label_pattern())) {
      emit(block, m.start(), m.end(), out);
    }
  }
}

}  // namespace quorvel
