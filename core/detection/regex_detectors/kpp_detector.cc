#include "core/detection/regex_detectors/kpp_detector.h"

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"(\b\d{4}[A-Z0-9]{2}\d{3}\b)");
  return re;
}

}  // namespace

KPPDetector::KPPDetector() : PatternDetector("kpp", TokenType::NUMBER) {}

// No gate: the low precedence of "kpp" lets better-grounded findings win overlaps.
void KPPDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  // Four digits, two letters or digits, three digits: runs of 4 and 3, 5 and 3, 4 and 4, or 9.
  const auto& digits = block.digits();
  if (!digits.has_run(4) && !digits.has_run(5) && !digits.has_run(9)) return;
  for (const auto& m : value_pattern().find_all(block)) emit(block, m.start(), m.end(), out);
}

}  // namespace quorvel
