#pragma once

#include <string_view>
#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// U.S. employer identification number (NN-NNNNNNN) with "EIN" nearby.

class EINDetector final : public patterns::PatternDetector {
 public:
  EINDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
