/*
 * Checks how an entity becomes the canonical key under which mentions of the same thing meet. A
 * key starts with the type's name, followed by parts that depend on the type: a number adds its
 * detector, a person a surname and shortened given names, a company its name without the legal
 * form. Small helpers build entities, and the tests compare their keys with literal ones or with
 * each other. The language, taken from the entity or else from the detector's name, decides which
 * name rules apply.
 */
#include "core/tokens/canonical.h"

#include <gtest/gtest.h>

namespace quorvel::tokens {
namespace {

// The span is a dummy, and the language is left unset, so whatever depends on language must fall
// back on the detector's name.
Entity make(TokenType type, const std::string& text, const std::string& detector,
            std::optional<std::string> normalized = std::nullopt) {
  return Entity(type, text, TextSpan("b", 0, 1), detector, std::nullopt, std::move(normalized));
}

// The parts are optional because a person's key keeps an empty place where there is no second
// given name.
CanonicalKey k(std::initializer_list<std::optional<std::string>> parts) { return CanonicalKey(parts); }

TEST(CanonicalKey, PhonesShareTheirE164Form) {
  // A leading 8 is the Russian trunk prefix and becomes +7, so both ways of writing the number
  // meet in one key.
  EXPECT_EQ(normalize_to_canonical_key(make(TokenType::PHONE, "8 (495) 123-45-67", "phone")),
            k({"PHONE", "+74951234567"}));
  EXPECT_EQ(normalize_to_canonical_key(make(TokenType::PHONE, "+7 495 123 45 67", "phone")),
            k({"PHONE", "+74951234567"}));
  // The text alone has no country code; the key takes it from the normalized form passed as the
  // last argument.
  EXPECT_EQ(normalize_to_canonical_key(make(TokenType::PHONE, "(212) 555-0100", "phone", "+12125550100")),
            k({"PHONE", "+12125550100"}));
  // Unparseable: digits only.
  EXPECT_EQ(normalize_to_canonical_key(make(TokenType::PHONE, "12-3", "phone")), k({"PHONE", "123"}));
}

TEST(CanonicalKey, AMentionCarryingItsPartysSurfaceSharesThePartysKey) {
  // A surname, a declined form or a defined short name found elsewhere carries the party's
  // surface as its normalized text.
  auto person = [](const std::string& text, std::optional<std::string> party) {
    return normalize_to_canonical_key(
        Entity(TokenType::PERSON, text, TextSpan("b", 0, 1), "person_ru", "ru", std::move(party)));
  };
  EXPECT_EQ(person("Иванову", "Иванов Иван Иванович"), person("Иванов Иван Иванович", std::nullopt));
  // Without the party's surface the declined surname is keyed on its own text and stays apart, so
  // the equality above comes from the normalized text alone.
  EXPECT_NE(person("Иванову", std::nullopt), person("Иванов Иван Иванович", std::nullopt));
  auto company = [](const std::string& text, std::optional<std::string> party) {
    return normalize_to_canonical_key(
        Entity(TokenType::COMPANY, text, TextSpan("b", 0, 1), "company_en", "en", std::move(party)));
  };
  EXPECT_EQ(company("Northwind", "Northwind Data Solutions LLC"),
            company("Northwind Data Solutions LLC", std::nullopt));
  EXPECT_NE(company("Northwind", std::nullopt), company("Northwind Data Solutions LLC", std::nullopt));
}

// Spaces and hyphens are dropped, so "AB 12-34" and "AB1234" meet. Case is kept, and the detector
// is part of the key, so equal digits found as a contract number and as an inn stay two things.
TEST(CanonicalKey, NumbersKeepDetectorAndCase) {
  auto a = normalize_to_canonical_key(make(TokenType::NUMBER, "AB 12-34", "contract_number"));
  auto b = normalize_to_canonical_key(make(TokenType::NUMBER, "AB1234", "contract_number"));
  auto c = normalize_to_canonical_key(make(TokenType::NUMBER, "ab1234", "contract_number"));
  auto d = normalize_to_canonical_key(make(TokenType::NUMBER, "AB1234", "inn"));
  EXPECT_EQ(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(b, d);
  EXPECT_EQ(a, k({"NUMBER", "contract_number", "AB1234"}));
}

// Hex and bech32 addresses mean the same in either case, so lowering merges their spellings.
// Base58, as in the address starting with "1Bv", tells cases apart, and lowering it could merge
// two different wallets.
TEST(CanonicalKey, CryptoLowerCasesHexAndBech32Only) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"0xABCdef0123", "0xabcdef0123"},
      {"DEADBEEF", "deadbeef"},
      {"BC1QAR0SRRR7XFKVY5L643LYDNW9RE59GTZZWF5MDQ", "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq"},
      {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2"},
      {"0XABC", "0XABC"},  // upper-case prefix is not the hex form
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_to_canonical_key(make(TokenType::CRYPTO, c.text, "crypto_wallet")), k({"CRYPTO", c.expected}));
}

TEST(CanonicalKey, SimpleTypes) {
  EXPECT_EQ(normalize_to_canonical_key(make(TokenType::EMAIL, "Ivan@Example.COM", "email")),
            k({"EMAIL", "ivan@example.com"}));
  // The ends are trimmed, the newline with its space becomes a single space, and the text is
  // lowered; punctuation stays.
  EXPECT_EQ(normalize_to_canonical_key(make(TokenType::ADDRESS, "  ул. Ленина,\n д. 5 ", "address")),
            k({"ADDRESS", "ул. ленина, д. 5"}));
  EXPECT_EQ(normalize_to_canonical_key(make(TokenType::DATA, "ABC", "x")), k({"DATA", "abc"}));
}

// With no language given, the detector's suffix decides: "person_ru" selects Russian rules,
// "person_en" English ones.
CanonicalKey person(const std::string& text, const std::string& detector,
                    std::optional<std::string> language = std::nullopt) {
  return normalize_to_canonical_key(Entity(TokenType::PERSON, text, TextSpan("b", 0, 1), detector, language));
}

// The suffix of "company_x" names no language, so the cases rest on the language argument.
CanonicalKey company(const std::string& text, const std::string& language) {
  return normalize_to_canonical_key(Entity(TokenType::COMPANY, text, TextSpan("b", 0, 1), "company_x", language));
}

// Spellings of one written form share a key: case, script, the order of initials. A given name written out
// keys on its first three letters, an initial on its letter (the token manager lets an
// initial stand for a name it starts).
TEST(CanonicalKey, PersonSpellingsShareAKey) {
  // The parts are surname, given name and patronymic, in Latin letters: "Иван" and "Иванович" both
  // shorten to "iva". Latin and Cyrillic spellings can only meet because the key is
  // transliterated.
  const CanonicalKey ivanov = k({"PERSON", "ivanov", "iva", "iva"});
  EXPECT_EQ(person("Иванов Иван Иванович", "person_ru"), ivanov);
  EXPECT_EQ(person("ИВАНОВ ИВАН ИВАНОВИЧ", "person_ru"), ivanov);
  // The initials key differs from the full one above; equality of keys alone does not join "Иванов
  // И.И." to "Иванов Иван Иванович".
  const CanonicalKey initials = k({"PERSON", "ivanov", "i", "i"});
  EXPECT_EQ(person("Иванов И.И.", "person_ru"), initials);
  EXPECT_EQ(person("И. И. Иванов", "person_ru"), initials);
  EXPECT_EQ(person("ИВАНОВ И. И.", "person_ru"), initials);
  EXPECT_EQ(person("Ivanov I. I.", "person_ru"), initials);
  // One given name leaves the last part empty rather than dropping it, so the key still has four
  // parts.
  EXPECT_EQ(person("Щукин Юрий", "person_ru"), k({"PERSON", "shchukin", "yur", std::nullopt}));
  // The comma marks the surname as coming first; without it the last word is taken, and both
  // orders give smith, joh, q.
  EXPECT_EQ(person("John Q. Smith", "person_en"), person("Smith, John Q.", "person_en"));
  EXPECT_EQ(person("John Q. Smith", "person_en"), k({"PERSON", "smith", "joh", "q"}));
  EXPECT_NE(person("John Smith", "person_en"), person("Jane Smith", "person_en"));
  // The title is dropped, while the particles "von der" belong to the surname.
  EXPECT_EQ(person("Dr. Hans von der Heide", "person_de", "de"), k({"PERSON", "von der heide", "han", std::nullopt}));
  // Here the surname runs from the particle to the end, so both family names stay in the key.
  EXPECT_EQ(person("María de la Cruz Soto", "person_es", "es"), k({"PERSON", "de la cruz soto", "mar", std::nullopt}));
  // A language without a pack keys on the lower-cased text.
  EXPECT_EQ(person("Jan Novák", "person_cs", "cs"), k({"PERSON", "jan novák"}));
}

TEST(CanonicalKey, CompanyLegalFormsAndQuotesAreStripped) {
  // A legal form may stand before or after the name, abbreviated or in full, and is removed with
  // its quotes and commas. Russian names are then transliterated, which lets "ООО «Ромашка»" meet
  // "Romashka LLC". German keeps its umlaut, and "& Figli" survives because it belongs to the
  // name, whereas "& Co. KG" is part of the form.
  struct Case {
    std::string text, language, expected;
  } cases[] = {
      {"ООО «Ромашка»", "ru", "romashka"},
      {"«Ромашка», ООО", "ru", "romashka"},
      {"Ромашка", "ru", "romashka"},
      {"Общество с ограниченной ответственностью \"Ромашка\"", "ru", "romashka"},
      {"Общество с ограниченной ответственностью «Ромашка»", "ru", "romashka"},
      // A declined long form keys on the name in guillemets.
      {"Обществом с ограниченной ответственностью «Ромашка»", "ru", "romashka"},
      {"Закрытого акционерного общества «Ромашка»", "ru", "romashka"},
      {"Romashka LLC", "ru", "romashka"},
      {"ПАО  Сбербанк", "ru", "sberbank"},
      {"Acme Holdings, L.L.C.", "en", "acme holdings"},
      {"ACME INC.", "en", "acme"},
      {"Incognito Ltd", "en", "incognito"},  // "Inc" only as a whole word
      {"Müller GmbH & Co. KG", "de", "müller"},
      {"Grupo Bimbo, S.A.B. de C.V.", "es", "grupo bimbo"},
      {"Ferrari S.p.A.", "it", "ferrari"},
      {"Rossi & Figli S.r.l.", "it", "rossi & figli"},
      {"“Acme” Ltd", "en", "“acme”"},  // curly double quotes stay
      {"Acme Ltd", "cs", "acme ltd"},   // no pack, no forms
  };
  for (const auto& c : cases) EXPECT_EQ(company(c.text, c.language), k({"COMPANY", c.expected})) << c.text;
}

// "person_ru" ends in a language code and gives "ru"; "address" has no such ending and falls back
// to "en".
TEST(EntityLanguage, FallsBackOnDetectorSuffix) {
  EXPECT_EQ(entity_language(make(TokenType::PERSON, "x", "person_ru")), "ru");
  EXPECT_EQ(entity_language(make(TokenType::PERSON, "x", "person_en")), "en");
  EXPECT_EQ(entity_language(make(TokenType::PERSON, "x", "address")), "en");
  Entity it(TokenType::PERSON, "x", TextSpan("b", 0, 1), "person_it", "it");
  EXPECT_EQ(entity_language(it), "it");
}

}  // namespace
}  // namespace quorvel::tokens
