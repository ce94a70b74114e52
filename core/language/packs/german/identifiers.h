// German tax, VAT, commercial-register and identity-document numbers. Needs no model.
//
// The tax identification number (11 digits, often written "12 345 678 901") is reported only
// after its label: its check digit passes one number in ten. A VAT number ("DE" and nine
// digits) and an HRA/HRB/GnR register number stand alone; the partnership (PR) and
// association (VR) registers need a court or register word before them in the block, and
// identity card and passport numbers need their label.
#pragma once

#include <string_view>

#include "core/language/packs/identifier_detector.h"

namespace quorvel::language::german {

// Steuerliche Identifikationsnummer: 11 digits, no leading zero, exactly one digit of the
// first ten repeated (two or three times), ISO 7064 MOD 11,10 check digit.
bool tax_id_valid(std::string_view value);
// USt-IdNr.: "DE" and 9 digits, no leading zero, MOD 11,10 check digit.
bool vat_id_valid(std::string_view value);
// Identity card or passport number: 9 characters of CFGHJKLMNPRTVWXYZ0-9 with at least one
// digit, optionally followed by the ICAO 9303 check digit (which must then be right).
bool document_number_valid(std::string_view value);

class GermanIdentifierDetector : public IdentifierDetector {
 public:
  GermanIdentifierDetector();
};

}  // namespace quorvel::language::german

namespace quorvel::language {
using german::GermanIdentifierDetector;
}  // namespace quorvel::language
