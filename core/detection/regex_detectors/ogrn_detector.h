#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// State registration number: OGRN (13 digits) or OGRNIP (15 digits), check digit required.
// Check digit of a 13-digit OGRN or 15-digit OGRNIP; false for any other length.
bool ogrn_checksum_valid(const std::vector<int>& digits);

class OGRNDetector final : public patterns::PatternDetector {
 public:
  OGRNDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
