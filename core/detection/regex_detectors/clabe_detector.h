#pragma once

#include <string_view>
#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Mexican interbank account (CLABE): 18 digits with a valid check digit, or after a "CLABE"
// label in the same block or at the end of the previous one.
// CLABE check digit over 18 digit values; false for any other length.
bool clabe_checksum_valid(const std::vector<int>& digits);

class CLABEDetector final : public patterns::PatternDetector {
 public:
  CLABEDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
