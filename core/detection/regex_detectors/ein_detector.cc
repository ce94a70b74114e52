/*
 * Finds numbers written like 12-3456789 and emits one only when an EIN keyword lies within the
 * window around it, since nothing in the number itself is checked beyond its shape.
 */
#include "core/detection/regex_detectors/ein_detector.h"

#include "core/language/identifier_labels.h"

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"(\b\d{2}-\d{7}\b)");
  return re;
}

const Regex& keyword_pattern() {
  // "EIN", "Employer Identification Number" and their names in the other four languages.
  static const Regex re(R"(\b)" + language::identifier_label_pattern("ein") + R"(\b)", Regex::kCaseless);
  return re;
}

constexpr int kWindow = 40;

}  // namespace

EINDetector::EINDetector() : PatternDetector("ein", TokenType::NUMBER) {}

void EINDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  // A cheap exit before the regex: the value needs both a two-digit and a seven-digit run.
  if (!block.digits().has_run(2) || !block.digits().has_run(7)) return;
  for (const auto& m : value_pattern().find_all(block)) {
    if (patterns::keyword_near(block, m.start(), m.end(), kWindow, keyword_pattern())) {
      emit(block, m.start(), m.end(), out);
    }
  }
}

}  // namespace quorvel
