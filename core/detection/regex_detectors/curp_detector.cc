/*
 * Finds CURP codes by shape, then checks two parts the regex cannot judge: the six digits must
 * form a real date and the two letters after the sex must be a listed state. The detector and
 * curp_valid() share the pattern and the field checks, so a rule changed here changes both.
 */
#include "core/detection/regex_detectors/curp_detector.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/detection/regex_detectors/rfc_mx_detector.h"

namespace quorvel {
namespace {

// Name letters, YYMMDD, sex H/M, state, three inner consonants, homonym character, digit.
const Regex& value_pattern() {
  static const Regex re(
      R"(\b([A-ZÑ][AEIOUX][A-ZÑ]{2})(\d{6})([HM])([A-Z]{2})([B-DF-HJ-NP-TV-ZÑ]{3})([A-Z\d])(\d)\b)");
  return re;
}

constexpr std::array<std::string_view, 33> kStates = {
    "AS", "BC", "BS", "CC", "CH", "CL", "CM", "CS", "DF", "DG", "GR", "GT", "HG", "JC", "MC", "MN", "MS",
    "NE", "NL", "NT", "OC", "PL", "QR", "QT", "SL", "SP", "SR", "TC", "TL", "TS", "VZ", "YN", "ZS"};

// Relies on the group numbers of value_pattern(): 2 is the date, 4 the state. A new group placed
// before them would shift both.
bool fields_valid(const Regex::Match& m) {
  return yymmdd_valid(patterns::digit_values(m.group(2))) &&
         std::find(kStates.begin(), kStates.end(), m.group(4)) != kStates.end();
}

}  // namespace

bool curp_valid(std::string_view code) {
  auto m = value_pattern().full_match(code);
  return m && fields_valid(*m);
}

CURPDetector::CURPDetector() : PatternDetector("curp", TokenType::DATA) {}

void CURPDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (!block.digits().has_run(6)) return;  // the birth date, between letters
  for (const auto& m : patterns::find_all(block, value_pattern())) {
    if (fields_valid(m)) emit(block, m.start(), m.end(), out);
  }
}

}  // namespace quorvel
