#include "core/detection/regex_detectors/contract_number_detector.h"

#include <utility>

#include "core/language/identifier_labels.h"

namespace quorvel {
namespace {

// 2 to 63 characters, Latin letters, Cyrillic А-я (not Ё/ё) or digits at both ends, with
// periods, slashes and hyphens inside.
#define QUORVEL_CONTRACT_ID R"([A-Za-zА-Яа-я0-9][A-Za-zА-Яа-я0-9./\-]{0,61}[A-Za-zА-Яа-я0-9])"

// A contract word in any of the five languages ("Договор", "Agreement", "Vertrag", "Contrato",
// "Contratto"), white space, then the number: marker, optional ":", identifier. "Reference"
// is tried before "Ref" so that the word is never split into a marker and an identifier
// ("Reference" read as "Ref" + "erence"); "No" and "Nr" only capitalised ("contract no longer").
const Regex& phrase_pattern() {
  static const Regex re(
      R"((?<![\p{L}\p{N}]))" + language::identifier_label_pattern("contract") + R"(\s+)"
      R"((?P<number>(?:№|No\.?|Nr\.?|n\.?\s?º|[Nn]º|N\.\s?º|n[úu]m\.|n\.|#|Reference|Ref\.?)\s*:?\s*)" QUORVEL_CONTRACT_ID ")");
  return re;
}

const Regex& number_sign_pattern() {
  static const Regex re(R"((?<!\w)№\s*)" QUORVEL_CONTRACT_ID);
  return re;
}

#undef QUORVEL_CONTRACT_ID

// A school, house or building number, or "стр.", right before the sign.
const Regex& non_contract_pattern() {
  static const Regex re(R"((?:школа|school|дом|здание|building|стр\.?)\s*$)", Regex::kCaseless);
  return re;
}

constexpr int kLeftWindow = 32;
constexpr std::u32string_view kStripped = U" \t\n\r.,;:\"«»";

}  // namespace

ContractNumberDetector::ContractNumberDetector() : PatternDetector("contract_number", TokenType::NUMBER) {}

void ContractNumberDetector::finish(std::vector<Entity>& out) const { patterns::sort_unique_by_span(out); }

void ContractNumberDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  const std::string_view text = block.text();
  // Every finding starts with a marker: "№", "No", "Nr", "n.", "nº", "núm.", "#" or "Ref".
  const bool has_sign = text.find("№") != std::string_view::npos;
  if (!has_sign && text.find("No") == std::string_view::npos && text.find('#') == std::string_view::npos &&
      text.find("Ref") == std::string_view::npos && text.find("Nr") == std::string_view::npos &&
      text.find("º") == std::string_view::npos && text.find("n.") == std::string_view::npos &&
      text.find("m.") == std::string_view::npos) {
    return;
  }
  std::vector<std::pair<std::size_t, std::size_t>> taken;
  for (const auto& m : patterns::find_all(block, phrase_pattern())) {
    if (auto number = m.span("number")) {
      taken.emplace_back(number->start, number->end);
      emit(block, number->start, number->end, out);
    }
  }
  if (!has_sign) return;
  // Phrase ranges are in text order and sign matches come left to right without overlapping
  // each other, so one forward-moving index finds the phrase ranges a sign match may overlap.
  std::size_t next_taken = 0;
  for (const auto& m : patterns::find_all(block, number_sign_pattern())) {
    while (next_taken < taken.size() && taken[next_taken].second <= m.start()) ++next_taken;
    if (next_taken < taken.size() && taken[next_taken].first < m.end()) continue;
    const std::string_view left = patterns::strip_chars(
        patterns::last_code_points(text.substr(0, m.start()), kLeftWindow), kStripped);
    if (non_contract_pattern().search(left)) continue;
    emit(block, m.start(), m.end(), out);
  }
}

}  // namespace quorvel
