#include "core/detection/regex_detectors/ein_detector.h"

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"(\b\d{2}-\d{7}\b)");
  return re;
}

const Regex& keyword_pattern() {
  static const Regex re(R"(\b(?:EIN|Employer Identification Number)\b)", Regex::kCaseless);
  return re;
}

constexpr int kWindow = 40;

}  // namespace

EINDetector::EINDetector() : PatternDetector("ein", TokenType::NUMBER) {}

void EINDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (!block.digits().has_run(2) || !block.digits().has_run(7)) return;
  for (const auto& m : value_pattern().find_all(block)) {
    if (patterns::keyword_near(block, m.start(), m.end(), kWindow, keyword_pattern())) {
      emit(block, m.start(), m.end(), out);
    }
  }
}

}  // namespace quorvel
