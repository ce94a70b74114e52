#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Tax registration reason code (KPP): every nine-character shape is reported.

class KPPDetector final : public patterns::PatternDetector {
 public:
  KPPDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
