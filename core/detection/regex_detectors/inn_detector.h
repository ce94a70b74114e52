#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Taxpayer number (INN): 10 or 12 digits with a valid check, or any such run right after an
// "ИНН"/"INN" label.
// Check digits of a 10- or 12-digit INN given as digit values; false for any other length.
bool inn_checksum_valid(const std::vector<int>& digits);

class INNDetector final : public patterns::PatternDetector {
 public:
  INNDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
