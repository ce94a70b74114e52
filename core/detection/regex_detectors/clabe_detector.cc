/*
 * Finds 18-digit numbers and accepts each on one of three grounds, tried in order: a valid check
 * digit, a label just before it, or a label closing the previous block.
 */
#include "core/detection/regex_detectors/clabe_detector.h"

#include <optional>

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"(\b\d{18}\b)");
  return re;
}

// The end anchor ties the label to the number: only space, a closing bracket and one punctuation
// mark may stand between.
const Regex& label_pattern() {
  static const Regex re(R"(CLABE\s*\)?\s*[:.\-—]?\s*\z)", Regex::kCaseless);
  return re;
}

constexpr int kLabelWindow = 64;
constexpr int kWeights[3] = {3, 7, 1};

}  // namespace

// Weighted products are cut to their last digit before summing. A sum of 43 needs check digit 7; a
// sum of 40 needs 0, which the outer modulo turns from 10.
bool clabe_checksum_valid(const std::vector<int>& d) {
  if (d.size() != 18) return false;
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += d[i] * kWeights[i % 3] % 10;
  return (10 - sum % 10) % 10 == d[17];
}

CLABEDetector::CLABEDetector() : PatternDetector("clabe", TokenType::NUMBER) {}

void CLABEDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (!block.digits().has_run(18)) return;
  std::optional<bool> previous_ends_in_label;  // spreadsheets put label and value in neighbouring cells
  for (const auto& m : value_pattern().find_all(block)) {
    bool ok = clabe_checksum_valid(patterns::digit_values(m.str())) ||
              patterns::label_before(block, m.start(), kLabelWindow, label_pattern());
    if (!ok) {
      // Searched at most once per block, and only after a number fails both other tests.
      if (!previous_ends_in_label) previous_ends_in_label = label_pattern().search(block.previous_text()).has_value();
      ok = *previous_ends_in_label;
    }
    if (ok) emit(block, m.start(), m.end(), out);
  }
}

}  // namespace quorvel
