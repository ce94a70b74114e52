#include "core/language/packs/german/identifiers.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/language/identifier_labels.h"

namespace quorvel::language::german {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int icao_value(char c) { return c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10; }

// Register number after a blank or "Nr.": no leading zero, at most six digits, an optional
// court suffix of up to three capitals ("HRB 12345 B" in Berlin).
constexpr std::string_view kRegisterNumber =
    R"((?:[ -]?[Nn]r\.?[ \x{A0}]?|[ \x{A0}])[1-9]\d{0,5}(?:[ \x{A0}]?[A-ZÖ]{1,3})?)(?![\w-]))";

// "(?:Steuer-ID|tax ID|...)" for a label kind, as a whole word (or, where a number word must
// follow, as the start of one: "Passnummer").
std::string label(std::string_view kind, bool whole_word = true) {
  return R"((?<![\p{L}\p{N}]))" + identifier_label_pattern(kind) + (whole_word ? R"((?![\p{L}\p{N}]))" : "");
}

// "Nr.", "No.", "Nummer", "number", "n.º", "№" after a label.
constexpr std::string_view kNumberWord =
    R"((?i:\s*-?\s*(?:Nr|No|Nº|n\.?\s?º|n[úu]m|número|numero|№)\.?|-?nummer|\s+(?:Nummer|number|номер)))";

const std::vector<IdentifierPattern>& patterns() {
  static const std::vector<IdentifierPattern> table = [] {
    std::vector<IdentifierPattern> t;
    // Tax identification number after a label in any language (up to 30 characters without a
    // digit or line break between them: "Steuer-ID (IdNr.) des Käufers: ...").
    t.push_back({Regex(label("tax_id_de") +
                       R"([^\d\n]{0,30}?(?<!\d)(?P<value>\d{2}[ \x{A0}]?\d{3}[ \x{A0}]?\d{3}[ \x{A0}]?\d{3})(?![\d]))"),
                 tax_id_valid});
    // VAT identification number, grouped or not: the country prefix and the check make it.
    t.push_back({Regex(R"((?<!\w)(?P<value>DE[ \x{A0}]?\d{3}[ \x{A0}]?\d{3}[ \x{A0}]?\d{3})(?!\w))"), vat_id_valid});
    // Commercial and cooperative register numbers.
    t.push_back({Regex(std::string(R"((?<![\w-])(?P<value>(?:HRA|HRB|GnR))") + std::string(kRegisterNumber)), nullptr});
    // Partnership and association registers: "PR 12" alone is too common a shape, so a court
    // or register word must come first (one may serve several numbers).
    t.push_back({Regex(std::string(R"((?<![\w-])(?P<value>(?:PR|VR))") + std::string(kRegisterNumber)), nullptr,
                 Regex(label("court_register")), 80});
    // Identity card and passport numbers after their labels.
    t.push_back({Regex("(?:" + label("identity_card", false) + "|" + label("passport", false) + ")" +
                           std::string(kNumberWord) +
                       R"(\s*:?\s*(?P<value>[CFGHJKLMNPRTVWXYZ0-9]{9}[0-9]?)(?![\w-]))"),
                 document_number_valid});
    return t;
  }();
  return table;
}

}  // namespace

bool tax_id_valid(std::string_view value) {
  const std::string digits = compact_identifier(value);
  if (digits.size() != 11 || !all_digits(digits) || digits[0] == '0') return false;
  std::array<int, 10> counts{};
  for (std::size_t i = 0; i < 10; ++i) ++counts[digits[i] - '0'];
  int repeated = 0;
  for (int c : counts) {
    if (c > 3) return false;
    if (c > 1) ++repeated;
  }
  return repeated == 1 && mod11_10_valid(digits);
}

bool vat_id_valid(std::string_view value) {
  const std::string compact = compact_identifier(value);
  std::string_view code = compact;
  if (code.substr(0, 2) != "DE") return false;
  code.remove_prefix(2);
  return code.size() == 9 && all_digits(code) && code[0] != '0' && mod11_10_valid(code);
}

bool document_number_valid(std::string_view value) {
  const std::string code = compact_identifier(value);
  if (code.size() != 9 && code.size() != 10) return false;
  if (std::none_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (code.size() == 9) return true;
  static constexpr int kWeights[3] = {7, 3, 1};
  int sum = 0;
  for (std::size_t i = 0; i < 9; ++i) sum += icao_value(code[i]) * kWeights[i % 3];
  return code[9] - '0' == sum % 10;
}

GermanIdentifierDetector::GermanIdentifierDetector() : IdentifierDetector("legal_identifier_de", "de", patterns()) {}

}  // namespace quorvel::language::german
