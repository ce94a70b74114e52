/*
 * Checks how the parser for each language splits a written name into a surname and up to two given
 * names. Each language has a table of texts and expected parts, which check runs through the
 * common NameParser interface. The tables show where the languages differ: which end the surname
 * stands at, which particles belong to it, and what happens to titles and initials.
 */
#include "core/language/name_parsers/name_parsers.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::language {
namespace {

struct Case {
  std::string text;
  PersonName expected;
};

// A given name left out is absent, not an empty string, and the comparisons tell the two apart.
PersonName N(std::string surname, std::optional<std::string> g1 = std::nullopt,
             std::optional<std::string> g2 = std::nullopt) {
  return PersonName{std::move(surname), std::move(g1), std::move(g2)};
}

// The fields are compared one by one, so a failure shows which part of the name was split wrongly.
void check(const NameParser& parser, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    PersonName got = parser.parse(c.text);
    EXPECT_EQ(got.surname, c.expected.surname) << c.text;
    EXPECT_EQ(got.given1, c.expected.given1) << c.text;
    EXPECT_EQ(got.given2, c.expected.given2) << c.text;
  }
}

TEST(NameParsers, EmptyOrWhitespaceGivesEmptySurnameEverywhere) {
  std::vector<std::unique_ptr<NameParser>> parsers;
  parsers.push_back(std::make_unique<EnglishNameParser>());
  parsers.push_back(std::make_unique<GermanNameParser>());
  parsers.push_back(std::make_unique<ItalianNameParser>());
  parsers.push_back(std::make_unique<RussianNameParser>());
  parsers.push_back(std::make_unique<SpanishNameParser>());
  parsers.push_back(std::make_unique<NoOpNameParser>());
  for (const auto& p : parsers) {
    EXPECT_EQ(p->parse(""), N(""));
    // The no-break space counts as white space here, like the blank and the tab.
    EXPECT_EQ(p->parse(" \t\u00a0 "), N(""));
  }
  // The no-op parser trims the ends and keeps the rest as the surname, without splitting it.
  EXPECT_EQ(NoOpNameParser().parse("  Jane Roe "), N("Jane Roe"));
}

// The last word is the surname unless a comma puts it first. Initials lose their dot, but "Smith
// Jr." before the comma keeps its own. There is room for two given names, so "Adams" is dropped
// from "John Quincy Adams".
TEST(NameParsers, English) {
  check(EnglishNameParser(), {
                                 {"John Smith", N("Smith", "John")},
                                 {"John Q. Smith", N("Smith", "John", "Q")},
                                 {"Smith, John Q.", N("Smith", "John", "Q")},
                                 {"J. Q. Smith", N("Smith", "J", "Q")},
                                 {"Smith", N("Smith")},
                                 {"Smith, John Quincy Adams", N("Smith", "John", "Quincy")},
                                 {"  Smith Jr., John ", N("Smith Jr.", "John")},
                             });
}

// Titles are removed in any case, but only at the start: in "Hans Dr. Müller" the title becomes
// the second given name. "von der" joins the surname, while in "Hans zu von Berg" the "zu" does
// not. A title alone leaves an empty surname.
TEST(NameParsers, German) {
  check(GermanNameParser(), {
                                {"Dr. Hans von der Heide", N("von der Heide", "Hans")},
                                {"Prof. Dr. Anna Maria Schmidt", N("Schmidt", "Anna", "Maria")},
                                {"von Goethe", N("von Goethe")},
                                {"Hans zu von Berg", N("von Berg", "Hans", "zu")},
                                {"Hans Dr. Müller", N("Müller", "Hans", "Dr.")},
                                {"DIPL.-ING. Karl Van Dyke", N("Van Dyke", "Karl")},
                                {"Dr.", N("")},
                            });
}

// A particle joins the surname only after a given name. "Di Stefano" therefore splits into given
// name "Di" and surname "Stefano", unlike "von Goethe" in the German table.
TEST(NameParsers, Italian) {
  check(ItalianNameParser(), {
                                 {"Avv. Mario Rossi", N("Rossi", "Mario")},
                                 {"Giovanni della Casa", N("della Casa", "Giovanni")},
                                 {"Dott.ssa Anna Maria De Luca", N("De Luca", "Anna", "Maria")},
                                 {"Di Stefano", N("Stefano", "Di")},
                                 {"Rossi", N("Rossi")},
                             });
}

// Full words are read by position, surname first, so "Иван Иванович Иванов" gives the surname
// "Иван". Leading initials are recognised and moved behind the surname. Capitals are lowered in
// each half of a hyphenated surname, and initials without a surname are kept whole, dots included.
TEST(NameParsers, Russian) {
  check(RussianNameParser(), {
                                 {"Иванов Иван Иванович", N("Иванов", "Иван", "Иванович")},
                                 {"Иванов И.И.", N("Иванов", "И", "И")},
                                 {"И. И. Иванов", N("Иванов", "И", "И")},
                                 {"ИВАНОВ И. И.", N("Иванов", "И", "И")},
                                 {"Иванов", N("Иванов")},
                                 {"Иван Иванович Иванов", N("Иван", "Иванович", "Иванов")},
                                 {"И. И.", N("И. И.")},
                                 {"ИВАНОВА-ПЕТРОВА Анна", N("Иванова-Петрова", "Анна")},
                                 {"Ivanov I. I.", N("Ivanov", "I", "I")},
                             });
}

// The last two words are the surnames, together with a particle before them or a "y" between them.
// Three words are needed for a split: "Juan García" could be two surnames, so it stays whole with
// no given name.
TEST(NameParsers, Spanish) {
  check(SpanishNameParser(), {
                                 {"Juan García López", N("García López", "Juan")},
                                 {"José Antonio Martín Vega", N("Martín Vega", "José", "Antonio")},
                                 {"María de la Cruz Soto", N("de la Cruz Soto", "María")},
                                 {"Ana Ruiz y Pérez", N("Ruiz y Pérez", "Ana")},
                                 {"Juan García", N("Juan García")},
                                 {"García", N("García")},
                                 {"de la Fuente", N("de la Fuente")},
                             });
}

}  // namespace
}  // namespace quorvel::language
