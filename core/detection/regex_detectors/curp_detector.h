#pragma once

#include <string_view>
#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Mexican population registry code (CURP): a real birth date (year 2000 + YY) and one of the
// 33 state codes; the final control digit is not verified.
// The date and state checks on an already matched 18-character code.
bool curp_valid(std::string_view code);

class CURPDetector final : public patterns::PatternDetector {
 public:
  CURPDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
