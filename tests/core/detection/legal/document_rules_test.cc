#include "core/detection/legal/document_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/detection/conflict_resolution.h"
#include "core/text/utf8.h"
#include "core/tokens/canonical.h"

namespace quorvel::legal {
namespace {

// A finding of `text` at its first occurrence in block `b` (in code points).
Entity at(const std::vector<TextBlock>& blocks, std::size_t b, const std::string& text, TokenType type,
          const std::string& detector, const std::string& language, std::size_t nth = 0) {
  const std::string& t = blocks[b].text;
  std::size_t byte = t.find(text);
  for (std::size_t i = 0; i < nth; ++i) byte = t.find(text, byte + 1);
  EXPECT_NE(byte, std::string::npos) << text;
  int start = static_cast<int>(utf8::length(std::string_view(t).substr(0, byte)));
  return Entity(type, text, TextSpan(blocks[b].block_id, start, start + static_cast<int>(utf8::length(text))),
                detector, language);
}

std::vector<TextBlock> doc(const std::vector<std::string>& lines) {
  std::vector<TextBlock> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    out.push_back(TextBlock{"line/" + std::to_string(i), lines[i], {}, std::nullopt});
  return out;
}

// The surfaces found, each with its canonical key, after the rules and conflict resolution.
struct Found {
  std::string text;
  TokenType type;
  CanonicalKey key;
};

std::vector<Found> run(const std::vector<TextBlock>& blocks, std::vector<Entity> entities) {
  std::vector<Found> out;
  for (const auto& e : resolve_conflicts(apply_document_rules(blocks, std::move(entities))))
    out.push_back({e.text(), e.type(), tokens::normalize_to_canonical_key(e)});
  return out;
}

std::vector<std::string> texts(const std::vector<Found>& found, TokenType type) {
  std::vector<std::string> out;
  for (const auto& f : found)
    if (f.type == type) out.push_back(f.text);
  return out;
}

class DocumentRules : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUORVEL_EXTERNAL_MODELS_ONLY", "1", 1); }
  void TearDown() override { unsetenv("QUORVEL_EXTERNAL_MODELS_ONLY"); }
};

TEST_F(DocumentRules, RoleNounsAndDefinedTermsAreNeverPersonsCompaniesOrAddresses) {
  auto blocks = doc({R"(Acme LLC (the "Provider") and Jane Roe (the "Customer Lead").)",
                     "The Provider shall notify the Customer Lead. Landlord and Tenant agree.",
                     "Поставщика уведомляет Клиент Воронцова Ольга Петровна."});
  auto found = run(blocks, {
                               at(blocks, 0, "Acme LLC", TokenType::COMPANY, "company_en_legal_form", "en"),
                               at(blocks, 0, "Jane Roe", TokenType::PERSON, "person_en", "en"),
                               at(blocks, 1, "Provider", TokenType::PERSON, "person_en", "en"),
                               at(blocks, 1, "Customer Lead", TokenType::COMPANY, "company_en", "en"),
                               at(blocks, 1, "Landlord", TokenType::ADDRESS, "address_ner", "en"),
                               at(blocks, 2, "Поставщика", TokenType::ADDRESS, "address_ner", "ru"),
                               at(blocks, 2, "Клиент Воронцова Ольга Петровна", TokenType::PERSON, "person_ru", "ru"),
                           });
  EXPECT_EQ(texts(found, TokenType::PERSON), (std::vector<std::string>{"Jane Roe", "Воронцова Ольга Петровна"}));
  EXPECT_EQ(texts(found, TokenType::COMPANY), std::vector<std::string>{"Acme LLC"});
  EXPECT_TRUE(texts(found, TokenType::ADDRESS).empty());

  // So is a place the model read in a found person's surname, with the person's key.
  auto tennis = doc({"MaliVai Washington lost.", "Washington served; he flew to Washington Heights."});
  auto malivai = at(tennis, 0, "MaliVai Washington", TokenType::PERSON, "person_en", "en");
  auto lone = at(tennis, 1, "Washington", TokenType::ADDRESS, "address_ner", "en");
  auto heights = at(tennis, 1, "Washington Heights", TokenType::ADDRESS, "address_ner", "en");
  auto read = run(tennis, {malivai, lone, heights});
  EXPECT_EQ(texts(read, TokenType::PERSON), (std::vector<std::string>{"MaliVai Washington", "Washington"}));
  EXPECT_EQ(texts(read, TokenType::ADDRESS), (std::vector<std::string>{"Washington Heights"}));
  EXPECT_EQ(read[1].key, tokens::normalize_to_canonical_key(malivai));
}

TEST_F(DocumentRules, AShortNameDefinedForAPartyIsThatParty) {
  auto blocks = doc({"Northwind Data Solutions LLC, a Delaware company (“Northwind”), and NDS Bank (“NDS”).",
                     "Northwind shall pay. Payments to Northwind are final."});
  auto party = at(blocks, 0, "Northwind Data Solutions LLC", TokenType::COMPANY, "company_en_legal_form", "en");
  auto bank = at(blocks, 0, "NDS Bank", TokenType::COMPANY, "company_en", "en");
  auto found = run(blocks, {party, bank});
  const auto party_key = tokens::normalize_to_canonical_key(party);
  int northwind = 0;
  for (const auto& f : found) {
    if (f.text == "Northwind") {
      ++northwind;
      EXPECT_EQ(f.key, party_key);
      EXPECT_EQ(f.type, TokenType::COMPANY);
    }
  }
  EXPECT_EQ(northwind, 3);  // the definition and the two mentions
  // "NDS" is the bank's short name, not Northwind's.
  for (const auto& f : found)
    if (f.text == "NDS") EXPECT_EQ(f.key, tokens::normalize_to_canonical_key(bank));
}

TEST_F(DocumentRules, AFoundNameIsMaskedEverywhereWithItsToken) {
  auto blocks = doc({"The claimant John Hale and Mary Turner appeared.",
                     "Hale said that Mr Hale and Turner had met. Halesworth is a town.",
                     "Иванов Иван Иванович подписал.", "Подпись Иванова и письмо Иванову."});
  auto hale = at(blocks, 0, "John Hale", TokenType::PERSON, "person_en", "en");
  auto turner = at(blocks, 0, "Mary Turner", TokenType::PERSON, "person_en", "en");
  auto ivanov = at(blocks, 2, "Иванов Иван Иванович", TokenType::PERSON, "person_ru", "ru");
  auto found = run(blocks, {hale, turner, ivanov});
  auto key_of = [&](const std::string& text) {
    std::vector<CanonicalKey> keys;
    for (const auto& f : found)
      if (f.text == text) keys.push_back(f.key);
    return keys;
  };
  const auto hale_key = tokens::normalize_to_canonical_key(hale);
  EXPECT_EQ(key_of("Hale"), (std::vector<CanonicalKey>{hale_key, hale_key}));
  EXPECT_EQ(key_of("Turner"), std::vector<CanonicalKey>{tokens::normalize_to_canonical_key(turner)});
  EXPECT_TRUE(key_of("Halesworth").empty());
  const auto ivanov_key = tokens::normalize_to_canonical_key(ivanov);
  EXPECT_EQ(key_of("Иванова"), std::vector<CanonicalKey>{ivanov_key});
  EXPECT_EQ(key_of("Иванову"), std::vector<CanonicalKey>{ivanov_key});
}

TEST_F(DocumentRules, ACommonWordSurnameOnlyWhereItIsNotSentenceInitial) {
  auto blocks = doc({"The lender Peter Banks signed.", "Banks will lend to the borrower. Other banks declined.",
                     "The letter from Banks arrived; Mr Banks agreed.", "Banks alone. Mr Banks here."});
  auto found = run(blocks, {at(blocks, 0, "Peter Banks", TokenType::PERSON, "person_en", "en")});
  int banks = 0;
  for (const auto& f : found) banks += f.text == "Banks";
  // Line 2 keeps both "Banks" (sentence start, lower-case "banks" in the text); line 3 masks
  // both; line 4 masks the one after the title only.
  EXPECT_EQ(banks, 3);
}

TEST_F(DocumentRules, TwoPeopleWithOneSurnameShareNoToken) {
  auto blocks = doc({"John Hale and Mary Hale signed.", "Later Hale objected."});
  auto john = at(blocks, 0, "John Hale", TokenType::PERSON, "person_en", "en");
  auto mary = at(blocks, 0, "Mary Hale", TokenType::PERSON, "person_en", "en");
  auto found = run(blocks, {john, mary});
  for (const auto& f : found) {
    if (f.text != "Hale") continue;
    EXPECT_NE(f.key, tokens::normalize_to_canonical_key(john));
    EXPECT_NE(f.key, tokens::normalize_to_canonical_key(mary));
  }
  EXPECT_EQ(texts(found, TokenType::PERSON), (std::vector<std::string>{"John Hale", "Mary Hale", "Hale"}));
}

TEST_F(DocumentRules, ASurnameAfterATitleIsTheFullNamesPerson) {
  // The model takes the title into the span ("Mr Carter", "Herrn Becker"); the title is cut
  // off, and the full name, the titled surname and the lone surname share one key. Titles
  // alone ("Frau Dr" as a person, "Herrn" as a place) are dropped.
  auto blocks = doc({"Northwind shall assign Daniel Carter as project lead.",
                     "Mr Carter may be replaced. Carter shall report weekly.",
                     "Der Auftragnehmer Thomas Becker haftet. Herrn Becker obliegt die Abnahme. Frau Dr. Krüger."});
  auto carter = at(blocks, 0, "Daniel Carter", TokenType::PERSON, "person_en", "en");
  auto becker = at(blocks, 2, "Thomas Becker", TokenType::PERSON, "person_de", "de");
  auto found = run(blocks, {carter, at(blocks, 1, "Mr Carter", TokenType::PERSON, "person_en", "en"),
                            at(blocks, 1, "Carter", TokenType::PERSON, "person_en", "en", 1), becker,
                            at(blocks, 2, "Herrn Becker", TokenType::PERSON, "person_de", "de"),
                            at(blocks, 2, "Frau Dr", TokenType::PERSON, "person_de", "de"),
                            at(blocks, 2, "Herrn", TokenType::ADDRESS, "address_ner", "de")});
  EXPECT_TRUE(texts(found, TokenType::ADDRESS).empty());
  std::vector<std::string> persons = texts(found, TokenType::PERSON);
  EXPECT_EQ(persons, (std::vector<std::string>{"Daniel Carter", "Carter", "Carter", "Thomas Becker", "Becker"}));
  for (const auto& f : found) {
    if (f.text == "Carter") { EXPECT_EQ(f.key, tokens::normalize_to_canonical_key(carter)); }
    if (f.text == "Becker") { EXPECT_EQ(f.key, tokens::normalize_to_canonical_key(becker)); }
  }
}

TEST_F(DocumentRules, TheLastWordsOfOnePersonsNameAreThatPerson) {
  // Double surnames, particles and Spanish surname pairs: the shorter written form takes the
  // full name's key, whatever the name parser calls the surname. Two full names ending the
  // same way leave their common ending a person of its own.
  struct Case {
    std::vector<std::string> lines;
    std::string full, full_lang, shorter, shorter_lang;
  };
  const std::vector<Case> cases = {
      {{"È comparsa la signora Maria Rossi Bianchi.", "La sig.ra Rossi Bianchi dichiara."},
       "Maria Rossi Bianchi", "it", "Rossi Bianchi", "it"},
      {{"dal dott. Giovanni Della Valle, notaio.", "Il notaio Della Valle attesta."},
       "Giovanni Della Valle", "it", "Della Valle", "it"},
      {{"presentada por Doña María de la Cruz Fernández.", "firmaron García y de la Cruz Fernández."},
       "María de la Cruz Fernández", "es", "Cruz Fernández", "es"},
      // The same name found by detectors of two languages.
      {{"Gutachter ist Prof. Dr. Hans von Trotha.", "Hans von Trotha empfiehlt die Zahlung."},
       "Hans von Trotha", "en", "Hans von Trotha", "de"},
  };
  for (const auto& c : cases) {
    auto blocks = doc(c.lines);
    auto full = at(blocks, 0, c.full, TokenType::PERSON, "person_" + c.full_lang, c.full_lang);
    auto shorter = at(blocks, 1, c.shorter, TokenType::PERSON, "person_" + c.shorter_lang, c.shorter_lang);
    auto found = run(blocks, {full, shorter});
    std::vector<CanonicalKey> keys;
    for (const auto& f : found)
      if (f.type == TokenType::PERSON) keys.push_back(f.key);
    ASSERT_EQ(keys.size(), 2u) << c.full;
    EXPECT_EQ(keys[0], keys[1]) << c.full << " / " << c.shorter;
  }
  auto blocks = doc({"Juan García López y Pedro García López comparecen.", "García López firma."});
  auto found = run(blocks, {at(blocks, 0, "Juan García López", TokenType::PERSON, "person_es", "es"),
                            at(blocks, 0, "Pedro García López", TokenType::PERSON, "person_es", "es"),
                            at(blocks, 1, "García López", TokenType::PERSON, "person_es", "es")});
  std::vector<CanonicalKey> keys;
  for (const auto& f : found) keys.push_back(f.key);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_NE(keys[2], keys[0]);
  EXPECT_NE(keys[2], keys[1]);
}

TEST_F(DocumentRules, ALatinNameFoundByTheRussianModelIsReadAsEnglish) {
  // "John Smith" in a Russian sentence is found by both packs; read with the Russian parser
  // (surname first) it would lose "J. Smith" at the signature.
  auto blocks = doc({"в лице директора John Smith, заключили договор", "_____ J. Smith"});
  auto found = run(blocks, {at(blocks, 0, "John Smith", TokenType::PERSON, "person_ru", "ru"),
                            at(blocks, 0, "John Smith", TokenType::PERSON, "person_en", "en"),
                            at(blocks, 1, "J. Smith", TokenType::PERSON, "person_en", "en")});
  std::set<CanonicalKey> keys;
  for (const auto& f : found) keys.insert(f.key);
  EXPECT_EQ(keys.size(), 1u);
}

TEST_F(DocumentRules, ATitleOrFunctionWordIsNeverSpreadAsAName) {
  // A wrong finding ("Honourable Mr", "Ia No") must not mask every "Mr" and "No" of a court
  // record; the real names next to them still get their tokens.
  auto blocks = doc({"Coram: Honourable Mr Justice Rao.", "Through: Mr. Jain and Mr. Kumar, in Ia No 4 and No 5."});
  auto found = run(blocks, {at(blocks, 0, "Honourable Mr", TokenType::PERSON, "person_en_name_fallback", "en"),
                            at(blocks, 1, "Ia No", TokenType::PERSON, "person_en_name_fallback", "en"),
                            at(blocks, 1, "Jain", TokenType::PERSON, "person_title", "en")});
  for (const auto& f : found) {
    EXPECT_NE(f.text, "Mr");
    EXPECT_NE(f.text, "No");
  }
}

TEST_F(DocumentRules, ADefinedRoleIsCutOutOfAFindingThatHoldsIt) {
  // "Disclosing Party" names the role of the company before it; a finding written later that
  // holds its words is not the term's party, and the term stays in clear text everywhere.
  auto blocks = doc({R"(This Agreement is made between Blue Ocean Consulting Ltd (the "Disclosing Party") and)"
                     R"( Sarah O'Brien (the "Recipient").)",
                     "The Recipient shall keep the Confidential Information of the Disclosing Party secret.",
                     "Disclosing Party Holdings and the Disclosing Party agree."});
  auto found = run(blocks, {at(blocks, 0, "Blue Ocean Consulting Ltd", TokenType::COMPANY, "company_en", "en"),
                            at(blocks, 0, "Sarah O'Brien", TokenType::PERSON, "person_en", "en"),
                            at(blocks, 1, "Confidential Information of the Disclosing Party", TokenType::COMPANY,
                               "company_en", "en"),
                            at(blocks, 2, "Disclosing Party Holdings", TokenType::COMPANY, "company_en", "en"),
                            at(blocks, 2, "Disclosing Party", TokenType::PERSON, "person_en", "en", 1)});
  for (const auto& f : found) EXPECT_EQ(f.text.find("Disclosing"), std::string::npos) << f.text;
  EXPECT_EQ(texts(found, TokenType::COMPANY),
            (std::vector<std::string>{"Blue Ocean Consulting Ltd", "Confidential Information", "Holdings"}));
}

TEST_F(DocumentRules, ACompanysQuotedNameIsThatCompany) {
  auto blocks = doc({"Общество с ограниченной ответственностью «Вектор» в лице директора, далее «Поставщик».",
                     "Печать ООО «Вектор» ставится; Вектор уведомляет Покупателя. Векторный анализ."});
  auto full = at(blocks, 0, "Общество с ограниченной ответственностью «Вектор»", TokenType::COMPANY,
                 "company_ru_legal_form", "ru");
  auto found = run(blocks, {full, at(blocks, 1, "ООО «Вектор»", TokenType::COMPANY, "company_ru_legal_form", "ru")});
  EXPECT_EQ(texts(found, TokenType::COMPANY),
            (std::vector<std::string>{"Общество с ограниченной ответственностью «Вектор»", "ООО «Вектор»", "Вектор"}));
  for (const auto& f : found) EXPECT_EQ(f.key, tokens::normalize_to_canonical_key(full)) << f.text;
}

TEST_F(DocumentRules, InitialsFoundOnceAreMaskedWhereTheyActAsAName) {
  auto blocks = doc({"The applicant, K., complained.", "K. stated that K., his wife, left. Schedule K. Smith"});
  auto found = run(blocks, {at(blocks, 0, "K.", TokenType::PERSON, "person_title", "en")});
  EXPECT_EQ(texts(found, TokenType::PERSON), (std::vector<std::string>{"K.", "K.", "K."}));

  // Introduced as "K.", the party is written "K" too where it acts as a word of the sentence;
  // an "I." is never spread to the pronoun.
  auto later = doc({"The applicant, K., and the witness, I., complained.", "In 1999 K moved; I think K-12 and Annex K to it. Later K returned."});
  auto bare = run(later, {at(later, 0, "K.", TokenType::PERSON, "person_title", "en"),
                          at(later, 0, "I.", TokenType::PERSON, "person_title", "en")});
  EXPECT_EQ(texts(bare, TokenType::PERSON), (std::vector<std::string>{"K.", "I.", "K", "K"}));
}

// Names the session found in other documents: masked here with their own party's key, even
// where nothing here found them; a surname two known people share joins neither; a known
// name the document defines as a role stays.
TEST_F(DocumentRules, NamesKnownFromOtherDocumentsAreMaskedWithTheirParty) {
  auto blocks = doc({"Thanks, Halvard Ostrowe Lease Team.", "Ostrowe agreed; Keller did not.",
                     "The Buyer, Clara Buyer, paid."});
  const std::vector<KnownName> known = {
      {TokenType::PERSON, "Halvard Ostrowe", "Halvard Ostrowe", "en"},
      {TokenType::PERSON, "Anna Keller", "Anna Keller", "en"},
      {TokenType::PERSON, "Bruno Keller", "Bruno Keller", "en"},
  };
  std::vector<Found> found;
  for (const auto& e : resolve_conflicts(apply_document_rules(blocks, {}, known)))
    found.push_back({e.text(), e.type(), tokens::normalize_to_canonical_key(e)});
  EXPECT_EQ(texts(found, TokenType::PERSON), (std::vector<std::string>{"Halvard Ostrowe", "Ostrowe", "Keller"}));
  const Entity halvard(TokenType::PERSON, "Halvard Ostrowe", TextSpan("x", 0, 15), "person_en", "en");
  const Entity anna(TokenType::PERSON, "Anna Keller", TextSpan("x", 0, 11), "person_en", "en");
  const Entity bruno(TokenType::PERSON, "Bruno Keller", TextSpan("x", 0, 12), "person_en", "en");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].key, tokens::normalize_to_canonical_key(halvard));
  EXPECT_EQ(found[1].key, tokens::normalize_to_canonical_key(halvard));
  EXPECT_NE(found[2].key, tokens::normalize_to_canonical_key(anna));
  EXPECT_NE(found[2].key, tokens::normalize_to_canonical_key(bruno));

  // The same names added afterwards to a document's resolved findings give the same result.
  std::vector<Entity> later;
  add_known_names(blocks, later, known);
  std::vector<std::string> added;
  for (const auto& e : resolve_conflicts(std::move(later))) added.push_back(e.text());
  EXPECT_EQ(added, (std::vector<std::string>{"Halvard Ostrowe", "Ostrowe", "Keller"}));
}

// One surname and one initial, two given names written out: two people, so a lone surname
// stands for neither of them.
TEST_F(DocumentRules, GivenNamesWrittenOutInFullTellPeopleApart) {
  auto blocks = doc({"John Hale and Jane Hale signed.", "Hale paid."});
  auto john = at(blocks, 0, "John Hale", TokenType::PERSON, "person_en", "en");
  auto jane = at(blocks, 0, "Jane Hale", TokenType::PERSON, "person_en", "en");
  auto found = run(blocks, {john, jane});
  ASSERT_EQ(texts(found, TokenType::PERSON), (std::vector<std::string>{"John Hale", "Jane Hale", "Hale"}));
  EXPECT_NE(found[2].key, tokens::normalize_to_canonical_key(john));
}

// A company or place finding that is exactly a found person's full name is that person.
TEST_F(DocumentRules, APersonsFullNameReadAsACompanyOrPlaceIsThePerson) {
  auto blocks = doc({"Draft reviewed by Orla Brisk.", "Thanks, Orla Brisk Lease Team; Orla Brisk LLC invoiced."});
  auto person = at(blocks, 0, "Orla Brisk", TokenType::PERSON, "person_en", "en");
  auto place = at(blocks, 1, "Orla Brisk", TokenType::ADDRESS, "address_ner", "en");
  auto company = at(blocks, 1, "Orla Brisk LLC", TokenType::COMPANY, "company_en", "en");
  auto found = run(blocks, {person, place, company});
  EXPECT_EQ(texts(found, TokenType::PERSON), (std::vector<std::string>{"Orla Brisk", "Orla Brisk"}));
  EXPECT_EQ(texts(found, TokenType::COMPANY), (std::vector<std::string>{"Orla Brisk LLC"}));
  EXPECT_TRUE(texts(found, TokenType::ADDRESS).empty());
}

// A written form the findings read as a place at least twice as often as a person is the
// place: it is not spread as a person's name ("Paulo" alone stays). Read as a person as
// often as not, it stays the person.
TEST_F(DocumentRules, AFormReadMostlyAsAPlaceIsThePlace) {
  auto blocks = doc({"Telefónica en Sao Paulo, el estado de Sao Paulo y Sao Paulo.", "Paulo Coelho y Paulo."});
  auto person = at(blocks, 0, "Sao Paulo", TokenType::PERSON, "person_es", "es");
  auto found = run(blocks, {person, at(blocks, 0, "Sao Paulo", TokenType::ADDRESS, "address_ner", "es", 1),
                            at(blocks, 0, "Sao Paulo", TokenType::ADDRESS, "address_ner", "es", 2)});
  EXPECT_TRUE(texts(found, TokenType::PERSON).empty());
  EXPECT_EQ(texts(found, TokenType::ADDRESS), (std::vector<std::string>{"Sao Paulo", "Sao Paulo", "Sao Paulo"}));

  auto even = run(blocks, {person, at(blocks, 0, "Sao Paulo", TokenType::ADDRESS, "address_ner", "es", 1)});
  EXPECT_EQ(texts(even, TokenType::PERSON),
            (std::vector<std::string>{"Sao Paulo", "Sao Paulo", "Sao Paulo", "Paulo", "Paulo"}));
}

// Company readings do not outvote a person, and neither do place readings of the surname of
// a longer person found in the document.
TEST_F(DocumentRules, APersonOutvotedByCompanyReadingsStaysAPerson) {
  auto quoted = doc({"Suu Kyi said so; Suu Kyi, Suu Kyi and Suu Kyi agreed."});
  auto found = run(quoted, {at(quoted, 0, "Suu Kyi", TokenType::PERSON, "person_en", "en"),
                            at(quoted, 0, "Suu Kyi", TokenType::COMPANY, "company_en", "en", 1),
                            at(quoted, 0, "Suu Kyi", TokenType::COMPANY, "company_en", "en", 2),
                            at(quoted, 0, "Suu Kyi", TokenType::COMPANY, "company_en", "en", 3)});
  EXPECT_EQ(texts(found, TokenType::PERSON).size(), 4u);

  auto tennis = doc({"MaliVai Washington won.", "Washington lost in Washington and Washington."});
  auto played = run(tennis, {at(tennis, 0, "MaliVai Washington", TokenType::PERSON, "person_en", "en"),
                             at(tennis, 1, "Washington", TokenType::PERSON, "person_en", "en"),
                             at(tennis, 1, "Washington", TokenType::ADDRESS, "address_ner", "en", 1),
                             at(tennis, 1, "Washington", TokenType::ADDRESS, "address_ner", "en", 2)});
  EXPECT_TRUE(texts(played, TokenType::ADDRESS).empty());
}

}  // namespace
}  // namespace quorvel::legal
