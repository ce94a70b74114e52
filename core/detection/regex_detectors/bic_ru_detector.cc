/*
 * Finds nine-digit numbers that begin with 04 and reports those with a bank-code label close by.
 * Each candidate passes the digit pattern first and the keyword search second, and the label words
 * come from the shared language tables.
 */
#include "core/detection/regex_detectors/bic_ru_detector.h"

#include "core/language/identifier_labels.h"

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"(\b04\d{7}\b)");
  return re;
}

const Regex& keyword_pattern() {
  static const Regex re(R"(\b)" + language::identifier_label_pattern("bic_ru") + R"(\b)", Regex::kCaseless);
  return re;
}

constexpr int kWindow = 20;

}  // namespace

BICRuDetector::BICRuDetector() : PatternDetector("bic_ru", TokenType::NUMBER) {}

void BICRuDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  // The pattern needs nine digits in a row, so without such a run neither regex has to execute.
  if (!block.digits().has_run(9)) return;
  for (const auto& m : value_pattern().find_all(block)) {
    if (patterns::keyword_near(block, m.start(), m.end(), kWindow, keyword_pattern())) {
      emit(block, m.start(), m.end(), out);
    }
  }
}

}  // namespace quorvel
