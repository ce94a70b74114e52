#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Passport issuing division code (NNN-NNN) after "код подразделения", "выдан" and the like.

class PassportDivisionDetector final : public patterns::PatternDetector {
 public:
  PassportDivisionDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
