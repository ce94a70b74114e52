#pragma once

#include <string_view>
#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// SWIFT/BIC code (8 or 11 capitals/digits) with "swift"/"bic" nearby.

class BICDetector final : public patterns::PatternDetector {
 public:
  BICDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
