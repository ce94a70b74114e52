#pragma once

#include <string_view>
#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel {

// Russian 20-digit bank account, accepted
//   - right after an account label ("р/с", "корр. счёт", ...), in the same block or at the
//     end of the previous one (two-column bank-details tables), or
//   - without a label when the number has an account's own shape: a balance-account code
//     for client, budget, deposit or correspondent accounts in digits 1-5 (407xx, 40817,
//     423xx, 30101, ...) and a currency code in digits 6-8 (810, 643, 840, 978, 156, ...),
//     and it is not a piece of a longer number ("1-40702810...", "40702810....5").
// The control digit (9) is keyed by the bank's BIC, which a lone number lacks; it is not checked.

class RuBankAccountDetector final : public patterns::PatternDetector {
 public:
  RuBankAccountDetector();

  // The unlabelled rule's shape test on exactly 20 ASCII digits.
  static bool has_account_shape(std::string_view digits);

 protected:
  void scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const override;
};

}  // namespace quorvel
