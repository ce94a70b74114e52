#include "core/detection/regex_detectors/ru_bank_account_detector.h"

#include <algorithm>
#include <iterator>

#include "core/language/identifier_labels.h"

namespace quorvel {
namespace {

const patterns::DigitPattern& value_pattern() {
  static const patterns::DigitPattern re(R"(\b\d{20}\b)");
  return re;
}

// An account label in any of the five languages ("р/с", "settlement account", "Konto", "cuenta",
// "conto corrente"), optional white space, at most one of ":", "№", ".", or a number word
// ("No.", "Nr.", "n."), optional white space and an optional "№", up to the end of the text
// searched.
const Regex& label_pattern() {
  static const Regex re(R"((?<![\p{L}\p{N}]))" + language::identifier_label_pattern("bank_account") +
                            R"(\s*(?:[:№.]|(?:No|Nr|n)\.)?\s*(?:№\s*)?\z)",
                        Regex::kCaseless);
  return re;
}

constexpr int kLabelWindow = 64;

// Balance-account codes (first three or five digits) of accounts that belong to a client:
// settlement and current accounts of organisations, entrepreneurs and individuals (401-408),
// transfers (409), deposits (420-426), loans to individuals (455), the bank's own
// correspondent, loro and nostro accounts (30101, 30102, 30109, 30110, 30111, 30114, 30231,
// 30232) and the settlement accounts of 47422/47423.
constexpr std::string_view kBalancePrefixes3[] = {"401", "402", "403", "404", "405", "406", "407", "408",
                                                  "409", "420", "421", "422", "423", "424", "425", "426", "455"};
constexpr std::string_view kBalancePrefixes5[] = {"30101", "30102", "30109", "30110", "30111",
                                                  "30114", "30231", "30232", "47422", "47423"};
// ISO 4217 numeric codes in digits 6-8: 810 (the rouble code accounts still use) and 643
// (rouble), 840 (US dollar), 978 (euro), 156 (yuan), 826 (pound), 756 (Swiss franc).
constexpr std::string_view kCurrencies[] = {"810", "643", "840", "978", "156", "826", "756"};

// A separator and a digit right beside the number make it part of a longer one.
bool continues_number(std::string_view text, std::size_t start, std::size_t end) {
  auto separator = [](char c) { return c == '-' || c == '.' || c == ',' || c == '/'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (start >= 2 && separator(text[start - 1]) && digit(text[start - 2])) return true;
  if (end + 1 < text.size() && separator(text[end]) && digit(text[end + 1])) return true;
  return false;
}

}  // namespace

RuBankAccountDetector::RuBankAccountDetector() : PatternDetector("ru_bank_account", TokenType::NUMBER) {}

bool RuBankAccountDetector::has_account_shape(std::string_view digits) {
  if (digits.size() != 20) return false;
  const std::string_view currency = digits.substr(5, 3);
  if (std::find(std::begin(kCurrencies), std::end(kCurrencies), currency) == std::end(kCurrencies)) return false;
  return std::find(std::begin(kBalancePrefixes3), std::end(kBalancePrefixes3), digits.substr(0, 3)) !=
             std::end(kBalancePrefixes3) ||
         std::find(std::begin(kBalancePrefixes5), std::end(kBalancePrefixes5), digits.substr(0, 5)) !=
             std::end(kBalancePrefixes5);
}

void RuBankAccountDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  if (!block.digits().has_run(20)) return;
  std::optional<bool> previous_ends_in_label;  // decided once per block, on the first candidate
  for (const auto& m : value_pattern().find_all(block)) {
    bool ok = patterns::label_before(block, m.start(), kLabelWindow, label_pattern());
    if (!ok) {
      const std::string_view value = block.text().substr(m.start(), m.end() - m.start());
      ok = has_account_shape(value) && !continues_number(block.text(), m.start(), m.end());
    }
    if (!ok) {
      if (!previous_ends_in_label) previous_ends_in_label = label_pattern().search(block.previous_text()).has_value();
      ok = *previous_ends_in_label;
    }
    if (ok) emit(block, m.start(), m.end(), out);
  }
}

}  // namespace quorvel
