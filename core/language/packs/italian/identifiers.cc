#include "core/language/packs/italian/identifiers.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/language/identifier_labels.h"

namespace quorvel::language::italian {
namespace {

constexpr std::string_view kOmocodia = "LMNPQRSTUV";  // stand for 0..9 when codes clash
constexpr std::string_view kMonths = "ABCDEHLMPRST";   // January..December

// Value of a digit position of a fiscal code (a digit or its omocodia letter); -1 otherwise.
int date_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const auto i = kOmocodia.find(c);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

char check_character(std::string_view first15) {
  // Characters at odd positions (1st, 3rd, ...) count by this table; digits as the letter
  // of the same index.
  static constexpr int kOdd[26] = {1,  0,  5,  7,  9,  13, 15, 17, 19, 21, 2,  4,  18,
                                   20, 11, 3,  6,  8,  12, 14, 16, 10, 22, 25, 24, 23};
  int sum = 0;
  for (std::size_t i = 0; i < first15.size(); ++i) {
    const char c = first15[i];
    const int index = c >= '0' && c <= '9' ? c - '0' : c - 'A';
    sum += i % 2 == 0 ? kOdd[index] : index;
  }
  return static_cast<char>('A' + sum % 26);
}

// The birth date must exist: day 1..31 (41..71 for women), the two-digit year read in
// 1920..2019 for the leap-year rule.
bool birth_date_valid(std::string_view code) {
  const int y1 = date_digit(code[6]), y2 = date_digit(code[7]);
  const int d1 = date_digit(code[9]), d2 = date_digit(code[10]);
  const auto month_index = kMonths.find(code[8]);
  if (y1 < 0 || y2 < 0 || d1 < 0 || d2 < 0 || month_index == std::string_view::npos) return false;
  int year = 1900 + y1 * 10 + y2;
  if (year < 1920) year += 100;
  const int month = static_cast<int>(month_index) + 1;
  const int day = (d1 * 10 + d2) % 40;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day >= 1 && day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool person_code_valid(const std::string& code) {
  if (code.size() != 16) return false;
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 8, 11, 15})
    if (!letter(code[i])) return false;
  for (std::size_t i : {6, 7, 9, 10, 12, 13, 14})
    if (date_digit(code[i]) < 0) return false;
  return birth_date_valid(code) && check_character(std::string_view(code).substr(0, 15)) == code[15];
}

bool vat_digits_valid(std::string_view digits) {
  if (digits.size() != 11 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (digits.substr(0, 7) == "0000000") return false;
  // The office of issue: a province number, or one of the special offices.
  const std::string_view office = digits.substr(7, 3);
  const bool office_ok = (office >= "001" && office <= "100") || office == "120" || office == "121" ||
                         office == "888" || office == "999";
  return office_ok && luhn_valid(digits);
}

bool has_digit(std::string_view value) {
  return compact_identifier(value).find_first_of("0123456789") != std::string::npos;
}

bool standalone_fiscal_code_valid(std::string_view value) { return has_digit(value) && fiscal_code_valid(value); }

// A label kind as a whole word.
std::string label(std::string_view kind) {
  return R"((?<![\p{L}\p{N}]))" + identifier_label_pattern(kind) + R"((?![\p{L}\p{N}]))";
}

// In this order; the finding is the group "value". The fiscal-code digit positions also take
// the omocodia letters, so such codes reach the check. Labels come from the shared tables,
// in every language.
const std::vector<IdentifierPattern>& patterns() {
  static const std::vector<IdentifierPattern> table = [] {
    std::vector<IdentifierPattern> t;
    auto add = [&t](const std::string& pattern, bool (*valid)(std::string_view), std::uint32_t flags = Regex::kCaseless,
                    std::optional<Regex> context = std::nullopt, int window = 0) {
      t.push_back({Regex(pattern, flags), valid, std::move(context), window});
    };
    // Fiscal code after its label (a company's is its 11-digit VAT number); with omocodia a
    // personal code may have no digit left.
    add(label("fiscal_code_it") + R"(\s*(?:n\.?|no\.?|nr\.?|№)?\s*:?[ \t]*)"
        R"((?P<value>[A-Z]{6}[\dLMNPQRSTUV]{2}[A-Z][\dLMNPQRSTUV]{2}[A-Z][\dLMNPQRSTUV]{3}[A-Z]|\d{11})\b)",
        fiscal_code_valid);
    t.back().needs_digit = false;
    // VAT number after its label in any language ("partita IVA", "VAT No.", "USt-IdNr.").
    add(label("vat_number") + R"(\s*(?:n\.?|no\.?|nr\.?|№)?\s*:?[ \t]*(?P<value>(?:IT[ \t]?)?\d{11})\b)",
        vat_number_valid);
    // An Italian VAT number without a label: the country prefix and the check make it.
    add(R"((?<![\w.-])(?P<value>IT\d{11})(?![\w-]))", vat_number_valid, Regex::kNone);
    // Identity card, paper ("AA 1234567") or electronic ("CA12345AB"); a value needs a digit
    // so that a word after the label is not taken.
    add(label("identity_card") + R"((?:\s+n(?:\.|umero|°|º|o\.)?|\s+No\.?|\s+Nr\.?)?\s*:?[ \t]*)"
        R"((?P<value>[A-Z]{2}(?:[ \t]\d{7}|[A-Z0-9]{5,10}))\b)",
        has_digit);
    // Cadastral sheet and parcel numbers; a sub-unit ("sub. 3") only after them, "sub." being
    // an abbreviation of many things.
    add(R"((?<!\w)(?:Foglio|Particella|Subalterno)\s*:?[ \t]*(?P<value>\d{1,8})\b)", nullptr);
    add(R"((?<!\w)sub\.\s*:?[ \t]*(?P<value>\d{1,8})\b)", nullptr, Regex::kCaseless,
        Regex(R"(\b(?:Foglio|Particella|mappale|Subalterno|catasto)\b)", Regex::kCaseless), 80);
    // Banker's draft number.
    add(R"(\bassegno\s+circolare\s+n\.?[ \t]*(?P<value>\d{5,16})\b)", nullptr);
    // Notarial repertory and collection numbers.
    add(R"((?<!\w)(?:Rep|Racc)\.[ \t]*n\.?[ \t]*(?P<value>\d{1,12})\b)", nullptr);
    // Chamber-of-commerce register number.
    add(R"(C\.?\s*C\.?\s*I\.?\s*A\.?\s*A\.?(?:\s+di\s+[A-ZÀ-ÖØ-Þ][\wÀ-ÖØ-öø-ÿ'’.-]*)?\s+al\s+n\.?[ \t]*)"
        R"((?P<value>\d{5,16})\b)",
        nullptr);
    // A fiscal code without a label: upper case, at least one digit, and it must pass the
    // check, which makes the 16-character shape specific enough on its own.
    add(R"((?<!\w)(?P<value>[A-Z]{6}[0-9LMNPQRSTUV]{2}[ABCDEHLMPRST][0-9LMNPQRSTUV]{2}[A-Z][0-9LMNPQRSTUV]{3}[A-Z])(?!\w))",
        standalone_fiscal_code_valid, Regex::kNone);
    return t;
  }();
  return table;
}

}  // namespace

bool fiscal_code_valid(std::string_view value) {
  const std::string code = compact_identifier(value);
  if (code.size() == 11) return vat_digits_valid(code);
  return person_code_valid(code);
}

bool vat_number_valid(std::string_view value) {
  const std::string compact = compact_identifier(value);
  std::string_view code = compact;
  if (code.substr(0, 2) == "IT") code.remove_prefix(2);
  return vat_digits_valid(code);
}

ItalianIdentifierDetector::ItalianIdentifierDetector() : IdentifierDetector("legal_identifier_it", "it", patterns()) {}

}  // namespace quorvel::language::italian
