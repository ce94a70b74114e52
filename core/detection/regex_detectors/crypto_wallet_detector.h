#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Public crypto-currency addresses: Ethereum-style hex, Bech32 SegWit (bc1/ltc1) with a valid
// checksum, and Base58 addresses with a valid Base58Check (Bitcoin-family or Ripple) or, near
// a Solana/wallet word in this block or the previous one, 32-byte Base58 keys.
class CryptoWalletDetector final : public patterns::PatternDetector {
 public:
  CryptoWalletDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
