#include "core/detection/regex_detectors/passport_division_detector.h"

namespace quorvel {
namespace {

// Label, at most 40 characters without a comma, semicolon, period, line feed or digit
// (the shortest that lets the code match), then the code itself.
const Regex& pattern() {
  static const Regex re(
      R"((?:код\s+подразделения|подразделение|подразделени[яе]|выдан[оа]?)\s*(?:[^,;.\n0-9]{0,40}?)??(?P<code>\b\d{3}-\d{3}\b))",
      Regex::kCaseless);
  return re;
}

}  // namespace

PassportDivisionDetector::PassportDivisionDetector() : PatternDetector("passport_division", TokenType::NUMBER) {}

void PassportDivisionDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (!block.digits().has_run(3)) return;
  for (const auto& m : patterns::find_all(block, pattern())) {
    if (auto code = m.span("code")) emit(block, code->start, code->end, out);
  }
}

}  // namespace quorvel
