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
  // Sorted by block id, start and end.
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
