#include "core/detection/regex_detectors/bic_detector.h"

namespace quorvel {
namespace {

// Bank (4 capitals), country (2 capitals), location (2 capitals/digits), optional branch (3);
// case-sensitive and checked against no list.
const Regex& value_pattern() {
  static const Regex re(R"(\b[A-Z]{4}[A-Z]{2}[A-Z0-9]{2}(?:[A-Z0-9]{3})?\b)");
  return re;
}

const Regex& keyword_pattern() {
  static const Regex re(R"(\b(?:swift|bics?)\b)", Regex::kCaseless);
  return re;
}

// The keyword without boundaries: a block without it anywhere cannot pass the window gate.
// The block names SWIFT or BIC in some case. "wift" rather than "swift": a caseless "s" also
// matches U+017F, which the ASCII comparison does not.
bool may_name_keyword(std::string_view text) {
  return patterns::contains_ascii_ci(text, "wift") || patterns::contains_ascii_ci(text, "bic");
}

constexpr int kWindow = 32;

}  // namespace

BICDetector::BICDetector() : PatternDetector("bic", TokenType::NUMBER) {}

void BICDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (!may_name_keyword(block.text())) return;
  for (const auto& m : patterns::find_all(block, value_pattern())) {
    if (patterns::keyword_near(block, m.start(), m.end(), kWindow, keyword_pattern())) {
      emit(block, m.start(), m.end(), out);
    }
  }
}

}  // namespace quorvel
