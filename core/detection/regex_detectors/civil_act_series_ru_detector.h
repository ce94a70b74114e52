#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Civil-act certificate series such as "II-АБ": alone in its block or near a certificate word.

class CivilActSeriesRuDetector final : public patterns::PatternDetector {
 public:
  CivilActSeriesRuDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
