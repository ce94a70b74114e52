#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Russian 20-digit bank account right after an account label ("р/с", "корр. счёт", ...), in the
// same block or at the end of the previous one (two-column bank-details tables).

class RuBankAccountDetector final : public patterns::PatternDetector {
 public:
  RuBankAccountDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
