#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Private-key material: WIF private keys and BIP-32 extended keys (xprv and xpub), accepted
// only with a valid Base58Check.
class CryptoSecretDetector final : public patterns::PatternDetector {
 public:
  CryptoSecretDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
