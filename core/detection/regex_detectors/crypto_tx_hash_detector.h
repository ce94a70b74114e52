#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Transaction hashes: 0x + 64 hex digits always; bare 64-digit hex runs when a transaction
// word occurs in this block or the previous one.
class CryptoTxHashDetector final : public patterns::PatternDetector {
 public:
  CryptoTxHashDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
