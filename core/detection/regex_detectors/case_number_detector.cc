#include "core/detection/regex_detectors/case_number_detector.h"

#include <algorithm>
#include <string>

namespace quorvel {
namespace {

// A German register number ("5 U 123/19", "IX ZR 12/20") or an identifier that starts
// with a capital or a digit, with inner "-", "/", ".", ":" ("41238/05", "А40-12345/2023",
// "1:19-cv-01234"); a digit is required (checked after the match).
const std::string kCaseValue =
    R"((?:(?:\d{1,3}|[IVX]{1,5})\s+[A-Z][A-Za-z]{0,4}\s+\d{1,6}/\d{2,4}|[\p{Lu}\d][\p{L}\d]*(?:[-/.:][\p{L}\d]+)*))";

const Regex& marker_pattern() {
  static const Regex r(
      R"((?<![\p{L}\p{N}])(?:)"
      // English: application(s) no(s). (also "application (no. 12345/04)"), case / claim /
      // docket / index no.
      R"((?i:applications?\s*(?:\(\s*)?nos?\.?|app\.\s*nos?\.?|(?:case|claim|docket|index|civil\s+action)\s+nos?\.?)|)"
      // Russian: дело №, по делу №, делам №, материал №, УИД (the unique case identifier).
      // Markers in any case: headings of judgments are often in capitals.
      R"((?i:дел(?:о|а|у|е|ом|ам|ах)|материал(?:а|у|ом|е)?)\s*(?:№|N)|УИД|)"
      // German: Az., Aktenzeichen, Geschäftszeichen, Rs. (Rechtssache).
      R"(Az\.|Aktenzeichen|Geschäftszeichen|(?<rs>Rs\.|Rechtssachen?)|)"
      // Italian: n. R.G., R.G. n., ricorso / causa / procedimento / sentenza / ordinanza n.
      R"(n\.\s*R\.\s?G\.(?:\s?N\.\s?R\.)?|R\.\s?G\.(?:\s?N\.\s?R\.)?\s*n\.|)"
      R"((?i:ricorso|causa|procedimento|sentenza|ordinanza)\s+n\.|)"
      // Spanish: Procedimiento (Ordinario ...), autos, recurso (de ...), rollo.
      R"((?i:procedimiento(?:\s+(?:ordinario|abreviado|monitorio|verbal|sumario|penal))?)|)"
      R"((?i:autos|recurso(?:\s+de\s+\p{L}+)?|rollo(?:\s+de\s+\p{L}+)?|diligencias\s+previas)))"
      R"(\s*(?:(?i:n\.?\s?º|nº|núm\.?|número|n\.|No\.?)|№)?\s*:?\s*(?<value>)" + kCaseValue + ")");
  return r;
}

// The Italian register mark after its number: "n. 1234/2023 R.G.", "n. 567/24 R.G.N.R.".
const Regex& trailing_marker_pattern() {
  static const Regex r(R"((?<![\p{L}\p{N}])n\.\s*(?<value>\d[\d/.\-]*\d)\s*R\.\s?G\.)");
  return r;
}

// Further numbers of a list: ", 41239/05 and 41240/05".
const Regex& next_value_pattern() {
  static const Regex r(R"(\G\s*(?:,|;|&|and|und|и|e|y)\s*(?<value>)" + kCaseValue + ")");
  return r;
}

bool has_ascii_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

CaseNumberDetector::CaseNumberDetector() : PatternDetector("case_number", TokenType::NUMBER) {}

void CaseNumberDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  const std::string_view text = block.text();
  if (block.digits().longest_run == 0) return;
  const std::size_t first_of_block = out.size();
  for (const auto& m : patterns::find_all(block, marker_pattern())) {
    auto value = m.span("value");
    if (!value || !has_ascii_digit(m.group("value"))) continue;
    // "Rs." is also rupees: a Rechtssache number starts with its court letter ("C-123/19").
    if (m.matched("rs") && !(m.group("value").size() > 2 && m.group("value")[1] == '-')) continue;
    emit(block, value->start, value->end, out);
    std::size_t pos = m.end();
    while (auto next = next_value_pattern().search(text, pos)) {
      if (next->start() != pos) break;
      auto v = next->span("value");
      if (!v || !has_ascii_digit(next->group("value"))) break;
      emit(block, v->start, v->end, out);
      pos = next->end();
    }
  }
  if (text.find("R.") == std::string_view::npos) return;
  const std::size_t marked_end = out.size();
  for (const auto& m : patterns::find_all(block, trailing_marker_pattern())) {
    auto value = m.span("value");
    if (!value) continue;
    Entity e = make_entity(block, value->start, value->end);
    // "R.G. n. 12/2023 R.G." is found once, by the marker before it.
    const bool taken = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(first_of_block),
                                   out.begin() + static_cast<std::ptrdiff_t>(marked_end),
                                   [&e](const Entity& other) { return other.span() == e.span(); });
    if (!taken) out.push_back(std::move(e));
  }
}

}  // namespace quorvel
