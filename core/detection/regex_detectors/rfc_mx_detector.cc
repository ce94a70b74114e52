#include "core/detection/regex_detectors/rfc_mx_detector.h"

namespace quorvel {
namespace {

// Three letters (companies) or four (individuals), YYMMDD, three-character homoclave;
// hyphens optional.
const Regex& value_pattern() {
  static const Regex re(R"(\b[A-ZÑ&]{3,4}-?(\d{6})-?[A-Z\d]{3}\b)");
  return re;
}

}  // namespace

bool yymmdd_valid(const std::vector<int>& d) {
  if (d.size() != 6) return false;
  const int year = 2000 + d[0] * 10 + d[1];
  const int month = d[2] * 10 + d[3];
  const int day = d[4] * 10 + d[5];
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

RFCMxDetector::RFCMxDetector() : PatternDetector("rfc_mx", TokenType::NUMBER) {}

void RFCMxDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  // The six-digit date, joined to at most three more digits of the check part.
  if (!block.digits().has_run_between(6, 9)) return;
  for (const auto& m : patterns::find_all(block, value_pattern())) {
    if (yymmdd_valid(patterns::digit_values(m.group(1)))) emit(block, m.start(), m.end(), out);
  }
}

}  // namespace quorvel
