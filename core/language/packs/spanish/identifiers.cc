#include "core/language/packs/spanish/identifiers.h"

#include <algorithm>
#include <string>

#include "core/language/identifier_labels.h"

namespace quorvel::language::spanish {
namespace {

constexpr std::string_view kCheckLetters = "TRWAGMYFPDXBNJZSQVHLCKE";
constexpr std::string_view kCifLetters = "ABCDEFGHJNPQRSUVW";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

char dni_letter(std::string_view digits) {
  long number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  return kCheckLetters[number % 23];
}

bool cif_valid(std::string_view code) {
  // Luhn check digit over the seven digits; written as a digit or as the letter of that index.
  std::string body(code.substr(1, 7));
  int check = 0;
  while (!luhn_valid(body + static_cast<char>('0' + check))) ++check;
  const char last = code[8];
  return last == '0' + check || last == "JABCDEFGHI"[check];
}

// The value forms of a NIF: a DNI (digits and letter), a NIE (X, Y or Z, digits, letter), a
// K, L or M NIF, or a CIF; "ES" before any of them makes it a VAT number.
constexpr std::string_view kNifValue =
    R"((?P<value>(?:ES[ -]?)?(?:(?:\d{8}|\d{2}\.\d{3}\.\d{3})[ -]?[A-Z])"
    R"(|[XYZ][ -]?\d{7}[ -]?[A-Z]|[KLM][ -]?\d{7}[ -]?[A-Z]|[ABCDEFGHJNPQRSUVW][ -]?\d{7}[0-9A-J]))(?![\w-]))";

const std::vector<IdentifierPattern>& patterns() {
  static const std::vector<IdentifierPattern> table = [] {
    std::vector<IdentifierPattern> t;
    // Any form after a label in any language: "DNI", "D.N.I.", "NIF", "NIE", "CIF" (also two
    // joined by "/"), "VAT number", "Personalausweis", the names written out; then an optional
    // "nº", "núm.", "número" or "No." and a colon. Spaces are allowed between the value's parts.
    t.push_back({Regex(R"((?<![\p{L}\p{N}])(?:(?i:(?:DNI|NIF|NIE|CIF)(?:\s*/\s*(?:DNI|NIF|NIE|CIF))?)|)" +
                       identifier_label_pattern("spanish_id") + "|" + identifier_label_pattern("vat_number") +
                       R"()(?![\p{L}\p{N}]))"
                       R"((?i:\s*(?:n\.?\s?[º°o]\.?|n\.|n[úu]m\.?|n[úu]mero|No\.?|Nr\.?|№)(?!\w))?\s*:?\s*)" +
                       std::string(kNifValue)),
                 nif_valid});
    // A DNI without a label: the letter attached or after a hyphen; the check letter makes it.
    t.push_back({Regex(R"((?<![\w.-])(?P<value>(?:\d{8}|\d{2}\.\d{3}\.\d{3})-?[A-Z])(?![\w-]))"), nif_valid});
    // A NIE without a label.
    t.push_back({Regex(R"((?<![\w.-])(?P<value>[XYZ]-?\d{7}-?[A-Z])(?![\w-]))"), nif_valid});
    // A Spanish VAT number without a label: "ES" and a NIF with its check.
    t.push_back({Regex(R"((?<![\w.-])(?P<value>ES(?:\d{8}[A-Z]|[XYZKLM]\d{7}[A-Z]|[ABCDEFGHJNPQRSUVW]\d{7}[0-9A-J]))(?![\w-]))"),
                 nif_valid});
    return t;
  }();
  return table;
}

}  // namespace

bool nif_valid(std::string_view value) {
  const std::string compact = compact_identifier(value);
  std::string_view code = compact;
  if (code.substr(0, 2) == "ES") code.remove_prefix(2);
  if (code.size() != 9 || !all_digits(code.substr(1, 7))) return false;
  const char first = code[0];
  const char last = code[8];
  if (first >= '0' && first <= '9') return all_digits(code.substr(0, 8)) && last == dni_letter(code.substr(0, 8));
  if (first == 'X' || first == 'Y' || first == 'Z')
    return last == dni_letter(std::string(1, static_cast<char>('0' + (first - 'X'))) + std::string(code.substr(1, 7)));
  if (first == 'K' || first == 'L' || first == 'M') return last == dni_letter(code.substr(1, 7));
  if (kCifLetters.find(first) != std::string_view::npos) return cif_valid(code);
  return false;
}

SpanishIdentifierDetector::SpanishIdentifierDetector() : IdentifierDetector("legal_identifier_es", "es", patterns()) {}

}  // namespace quorvel::language::spanish
