// Name parsers of the five packs: each splits a person's full name into surname and up to
// two given names so that different written forms of one person share a canonical key.
// Pure functions of the text; stateless and safe from any thread.
#pragma once

#include "core/language/base.h"

namespace quorvel::language {

// Given names first ("John Q. Smith"), or "Surname, Given Names".
class EnglishNameParser : public NameParser {
 public:
  PersonName parse(std::string_view text) const override;
};

// Leading titles (Dr., Prof., Dipl.-Ing.) dropped; nobiliary particles (von der, von, zu,
// van) start the surname.
class GermanNameParser : public NameParser {
 public:
  PersonName parse(std::string_view text) const override;
};

// Leading titles (Avv., Dott.ssa, ...) dropped; a particle after the first token (della,
// De, ...) starts the surname.
class ItalianNameParser : public NameParser {
 public:
  PersonName parse(std::string_view text) const override;
};

// Surname first or last with initials ("Иванов И.И.", "И. И. Иванов"): the first token
// longer than one letter is the surname; all-capital tokens are title-cased.
class RussianNameParser : public NameParser {
 public:
  PersonName parse(std::string_view text) const override;
};

// Two surnames, prepositions (de, la, del, las, los) and conjunctions (y, i); when unsure,
// more tokens go to the surname.
class SpanishNameParser : public NameParser {
 public:
  PersonName parse(std::string_view text) const override;
};

}  // namespace quorvel::language
