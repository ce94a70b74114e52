#pragma once

#include <string_view>
#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// International bank account number: the longest prefix of a candidate that passes ISO 7064
// MOD 97-10 (any two-letter country prefix; no per-country lengths).
// Validity of one candidate: spaces removed, upper-cased, 15 to 34 characters, two letters,
// two digits, letters or digits, and the rearranged number mod 97 equal to 1.
bool iban_valid(std::string_view candidate);

class IBANDetector final : public patterns::PatternDetector {
 public:
  IBANDetector();

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
