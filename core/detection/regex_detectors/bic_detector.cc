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
const Regex& keyword_prefilter() {
  static const Regex re(R"(swift|bic)", Regex::kCaseless);
  return re;
}

constexpr int kWindow = 32;

}  // namespace

BICDetector::BICDetector() : PatternDetector("bic", TokenType::NUMBER) {}

void BICDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (!keyword_prefilter().contains(block.text())) return;
  for (const auto& m : value_pattern().find_all(block.text())) {
    if (patterns::keyword_near(block, m.start(), m.end(), kWindow, keyword_pattern())) {
      emit(block, m.start(), m.end(), out);
    }
  }
}

}  // namespace quorvel
