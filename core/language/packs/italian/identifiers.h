// Italian fiscal, VAT, identity, cadastral and deed numbers, found after their labels
// (a well-formed fiscal code also without one). Needs no model.
#pragma once

#include <string_view>

#include "core/language/packs/identifier_detector.h"

namespace quorvel::language::italian {

// Codice fiscale: a person's 16 characters (omocodia letters LMNPQRSTUV in place of
// digits allowed) with a valid check character and birth date, or a company's 11 digits
// (then a valid partita IVA). Spaces and hyphens are ignored; case is not significant.
bool fiscal_code_valid(std::string_view value);
// Partita IVA: 11 digits, optionally after "IT", with a valid province office code and
// Luhn check digit.
bool vat_number_valid(std::string_view value);

class ItalianIdentifierDetector : public IdentifierDetector {
 public:
  ItalianIdentifierDetector();
};

}  // namespace quorvel::language::italian

namespace quorvel::language {
using italian::ItalianIdentifierDetector;
}  // namespace quorvel::language
