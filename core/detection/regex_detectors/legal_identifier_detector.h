#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Labelled legal and business identifiers that arrive as all-capital codes (Hong Kong identity
// cards, solicitor and matter references, client accounts, business registration numbers,
// passport numbers split across two blocks).
class LegalIdentifierDetector final : public patterns::PatternDetector {
 public:
  LegalIdentifierDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
  // Findings come out sorted by block id, start and end, repeats of a range dropped.
  void finish(std::vector<Entity>& out) const override;
};

}  // namespace quorvel
