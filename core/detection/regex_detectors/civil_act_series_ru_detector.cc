/*
 * Finds a Roman numeral joined by a hyphen to two capital Cyrillic letters. Being this short, a
 * match needs support: it is reported when it stands alone in its block or has a certificate word
 * near it.
 */
#include "core/detection/regex_detectors/civil_act_series_ru_detector.h"

namespace quorvel {
namespace {

// VII and VIII are not certificate series and never match.
const Regex& value_pattern() {
  // The hyphen must follow the numeral directly, so VI-АБ fails on the V alternative and then
  // matches on VI.
  static const Regex re(R"((?<!\w)(?P<series>(?:I{1,3}|IV|V|VI|IX|X)-[А-ЯЁ]{2})(?!\w))");
  return re;
}

const Regex& keyword_pattern() {
  static const Regex re(
      R"(\b(?:сер(?:ия|ии|ией|ию)?|свид(?:етельств\w*|\.)?|св-?в[оа]?|актов\w*|акт(?:овая|овой|овую)?\s+запис\w*)\b)",
      Regex::kCaseless);
  return re;
}

constexpr int kWindow = 40;

}  // namespace

CivilActSeriesRuDetector::CivilActSeriesRuDetector() : PatternDetector("civil_act_series_ru", TokenType::NUMBER) {}

void CivilActSeriesRuDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  const std::string_view text = block.text();
  // The pattern contains a literal ASCII hyphen, so a block without one cannot match.
  if (text.find('-') == std::string_view::npos) return;
  for (const auto& m : patterns::find_all(block, value_pattern())) {
    const auto series = m.span("series");
    if (!series) continue;
    if (patterns::standalone(text, series->start, series->end) ||
        patterns::keyword_near(block, series->start, series->end, kWindow, keyword_pattern())) {
      emit(block, series->start, series->end, out);
    }
  }
}

}  // namespace quorvel
