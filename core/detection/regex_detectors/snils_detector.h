#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Pension insurance number (SNILS): checksum, or a label, or a formatted value alone in its block.
// SNILS check over 11 digit values; false for any other length.
bool snils_checksum_valid(const std::vector<int>& digits);

class SNILSDetector final : public patterns::PatternDetector {
 public:
  SNILSDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
