#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Russian bank identifier code: nine digits starting "04" near "БИК"/"BIC".

class BICRuDetector final : public patterns::PatternDetector {
 public:
  BICRuDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
