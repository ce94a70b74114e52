#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Contract and agreement numbers: the number after a contract word ("Договор № 12/34-A",
// "Agreement No. AB-2024/7") and any number after a bare "№" that is not a school, house or
// building number.
class ContractNumberDetector final : public patterns::PatternDetector {
 public:
  ContractNumberDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
  // Findings come out sorted by block id, start and end, repeats of a range dropped.
  void finish(std::vector<Entity>& out) const override;
};

}  // namespace quorvel
