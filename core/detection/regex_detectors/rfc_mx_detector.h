#pragma once

#include <string_view>
#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Mexican taxpayer code (RFC), hyphenated or compact, with a real date (year 2000 + YY).
// True when six digit values YYMMDD form a real date taking the year as 2000 + YY.
bool yymmdd_valid(const std::vector<int>& digits);

class RFCMxDetector final : public patterns::PatternDetector {
 public:
  RFCMxDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
