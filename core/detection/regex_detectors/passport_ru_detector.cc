#include "core/detection/regex_detectors/passport_ru_detector.h"

#include "core/language/identifier_labels.h"

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"(\b\d{2}\s?\d{2}(?:\s+|\s*№\s*)\d{6}\b)");
  return re;
}

// The whole word only, in any of the five languages ("паспорт", "passport", "Reisepass",
// "pasaporte", "passaporto"): an inflected "паспорта" does not count.
const Regex& keyword_pattern() {
  static const Regex re(R"(\b)" + language::identifier_label_pattern("passport") + R"(\b)", Regex::kCaseless);
  return re;
}

constexpr int kWindow = 30;

}  // namespace

PassportRuDetector::PassportRuDetector() : PatternDetector("passport_ru", TokenType::NUMBER) {}

void PassportRuDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (!block.digits().has_run(6)) return;  // the number after the series stands alone
  for (const auto& m : value_pattern().find_all(block)) {
    if (patterns::keyword_near(block, m.start(), m.end(), kWindow, keyword_pattern())) {
      emit(block, m.start(), m.end(), out);
    }
  }
}

}  // namespace quorvel
