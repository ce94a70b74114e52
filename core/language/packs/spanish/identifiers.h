// Spanish personal and tax identification numbers (DNI, NIE, NIF, CIF). Needs no model.
//
// Where a label is needed: a DNI written "12345678Z", "12345678-Z" or "12.345.678-Z" and a NIE
// written "X1234567L" or "X-1234567-L" are reported anywhere, because the check letter leaves
// one chance in 23 for an unrelated code of that shape. A check letter after a space
// ("12345678 Z") could be a one-letter word after a plain number, and the company (CIF) and
// K/L/M forms carry only a check digit or share a common letter-and-digits shape, so those
// are reported only after a label (DNI, NIF, NIE, CIF, "identificación fiscal"). Check
// letters are upper case: a lower-case "y" or "a" after eight digits is a word.
#pragma once

#include <string_view>

#include "core/language/packs/identifier_detector.h"

namespace quorvel::language::spanish {

// NIF in any of its forms: DNI (8 digits and check letter), NIE (X, Y or Z, 7 digits and
// check letter), K/L/M forms (letter, 7 digits, check letter), CIF (organisation letter,
// 7 digits, control digit or letter); an "ES" prefix, spaces, hyphens and periods ignored.
bool nif_valid(std::string_view value);

class SpanishIdentifierDetector : public IdentifierDetector {
 public:
  SpanishIdentifierDetector();
};

}  // namespace quorvel::language::spanish

namespace quorvel::language {
using spanish::SpanishIdentifierDetector;
}  // namespace quorvel::language
