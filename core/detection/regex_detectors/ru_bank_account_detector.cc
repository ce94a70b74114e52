#include "core/detection/regex_detectors/ru_bank_account_detector.h"

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"(\b\d{20}\b)");
  return re;
}

// An account label, optional white space, at most one of ":", "№", ".", optional white space
// and an optional "№", up to the end of the text searched.
const Regex& label_pattern() {
  static const Regex re(
      R"((?:р\s*/\s*с|к\s*/\s*с|расч[её]тн\w*\s+сч[её]т\w*|корр(?:еспондентск\w*)?\.?\s+сч[её]т\w*|)"
      R"(сч[её]т\s+получателя|банковский\s+сч[её]т\w*)\s*[:№.]?\s*(?:№\s*)?\z)",
      Regex::kCaseless);
  return re;
}

constexpr int kLabelWindow = 64;

}  // namespace

RuBankAccountDetector::RuBankAccountDetector() : PatternDetector("ru_bank_account", TokenType::NUMBER) {}

void RuBankAccountDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (block.digits().longest_run < 20) return;
  std::optional<bool> previous_ends_in_label;  // decided once per block, on the first candidate
  for (const auto& m : value_pattern().find_all(block)) {
    bool ok = patterns::label_before(block, m.start(), kLabelWindow, label_pattern());
    if (!ok) {
      if (!previous_ends_in_label) previous_ends_in_label = label_pattern().search(block.previous_text()).has_value();
      ok = *previous_ends_in_label;
    }
    if (ok) emit(block, m.start(), m.end(), out);
  }
}

}  // namespace quorvel
