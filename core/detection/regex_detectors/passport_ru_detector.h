#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Russian internal passport series and number, with "паспорт"/"passport" nearby.

class PassportRuDetector final : public patterns::PatternDetector {
 public:
  PassportRuDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
