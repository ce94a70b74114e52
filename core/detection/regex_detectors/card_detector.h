#pragma once

#include <string_view>
#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Payment card number: 13 to 19 digits, single separators allowed between them, Luhn check.
// A digit run embedded in a longer letter-and-digit token (a crypto address, a hash) is not a
// card: the card would win the overlap and leave the rest of the token in clear text.
// Luhn check over digit values.
bool luhn_valid(const std::vector<int>& digits);

class CardDetector final : public patterns::PatternDetector {
 public:
  CardDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
