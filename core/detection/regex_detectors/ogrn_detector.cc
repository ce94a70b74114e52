#include "core/detection/regex_detectors/ogrn_detector.h"

#include <cstdint>

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  // Not directly after "+", so that international phone numbers are not taken.
  static const patterns::DigitPattern re(R"((?<!\+)\b\d{13}\b|(?<!\+)\b\d{15}\b)");
  return re;
}

}  // namespace

bool ogrn_checksum_valid(const std::vector<int>& d) {
  if (d.size() != 13 && d.size() != 15) return false;
  const std::uint64_t modulus = d.size() == 13 ? 11 : 13;
  std::uint64_t rest = 0;  // digits 1..n-1 mod the modulus, computed digit by digit
  for (std::size_t i = 0; i + 1 < d.size(); ++i) rest = (rest * 10 + static_cast<std::uint64_t>(d[i])) % modulus;
  return static_cast<int>(rest % 10) == d.back();
}

OGRNDetector::OGRNDetector() : PatternDetector("ogrn", TokenType::NUMBER) {}

void OGRNDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (!block.digits().has_run(13) && !block.digits().has_run(15)) return;
  for (const auto& m : value_pattern().find_all(block)) {
    if (ogrn_checksum_valid(patterns::digit_values(m.str()))) emit(block, m.start(), m.end(), out);
  }
}

}  // namespace quorvel
