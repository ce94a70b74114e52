#include "core/tokens/manager.h"

#include <gtest/gtest.h>

#include "core/tokens/canonical.h"

namespace quorvel::tokens {
namespace {

Entity email(const std::string& text, int start = 0) {
  return Entity(TokenType::EMAIL, text, TextSpan("line/0", start, start + static_cast<int>(text.size())), "email");
}

TEST(TokenManager, SameKeySameTokenSurfacesInFirstSeenOrder) {
  Session s = Session::create();
  EXPECT_EQ(TokenManager::assign(email("ivan@example.com"), s), "[EMAIL_1]");
  EXPECT_EQ(TokenManager::assign(email("IVAN@example.com", 20), s), "[EMAIL_1]");
  EXPECT_EQ(TokenManager::assign(email("ivan@example.com", 40), s), "[EMAIL_1]");
  EXPECT_EQ(TokenManager::assign(email("olga@example.com", 60), s), "[EMAIL_2]");
  ASSERT_EQ(s.mapping.by_token().size(), 2u);
  EXPECT_EQ(s.mapping.by_token()[0].second, (std::vector<std::string>{"ivan@example.com", "IVAN@example.com"}));
}

// What a session learns for its other documents: full names of persons and companies, under
// the party they stand for; not a lone word, initials alone, another type or a manual mask.
TEST(TokenManager, LearnsFullNamesOfPersonsAndCompanies) {
  struct Case {
    TokenType type;
    std::string text, detector;
    std::optional<std::string> party;
    bool learnt;
  } cases[] = {
      {TokenType::PERSON, "Halvard Ostrowe", "person_en", std::nullopt, true},
      {TokenType::PERSON, "Смирнов А.П.", "person_ru", std::nullopt, true},
      {TokenType::PERSON, "Смирнова Алексея", "person_ru", "Смирнов Алексей", true},
      {TokenType::COMPANY, "Vector LLC", "company_en", std::nullopt, true},
      {TokenType::PERSON, "Ostrowe", "person_en", std::nullopt, false},
      {TokenType::PERSON, "A. P.", "person_en", std::nullopt, false},
      {TokenType::ADDRESS, "Baker Street", "address_ner", std::nullopt, false},
      {TokenType::PERSON, "Glimmet Asho", "manual_override", std::nullopt, false},
  };
  Session s = Session::create();
  std::vector<KnownName> expected;
  for (const auto& c : cases) {
    Entity e(c.type, c.text, TextSpan("line/0", 0, static_cast<int>(c.text.size())), c.detector, std::nullopt, c.party);
    TokenManager::assign(e, s);
    if (c.learnt) expected.push_back({c.type, c.text, c.party.value_or(c.text), entity_language(e)});
  }
  EXPECT_EQ(s.mapping.names(), expected);
}

TEST(TokenManager, CountersArePerTypeAndResetStartsOver) {
  Session s = Session::create();
  Entity person(TokenType::PERSON, "Ivanov", TextSpan("line/0", 0, 6), "person_en");
  EXPECT_EQ(TokenManager::assign(email("a@b.cd"), s), "[EMAIL_1]");
  EXPECT_EQ(TokenManager::assign(person, s), "[Person_1]");
  EXPECT_EQ(TokenManager::assign(email("c@d.ef"), s), "[EMAIL_2]");
  s.reset();
  EXPECT_EQ(TokenManager::assign(email("c@d.ef"), s), "[EMAIL_1]");
}


// A name masked by hand carries no language, so its key is parsed the English way; a
// detector of another language parses the same surface otherwise ("Zorvath Quillen" is
// surname Zorvath for the Russian parser, a two-word surname for the Spanish one).
Entity manual_person(const std::string& text) {
  return Entity(TokenType::PERSON, text, TextSpan("line/0", 0, 1), "manual_override", std::nullopt, std::nullopt, 1.0);
}

Entity found_person(const std::string& text, const std::string& lang) {
  return Entity(TokenType::PERSON, text, TextSpan("line/1", 0, 1), "person_" + lang, lang);
}

struct SharedNameCase {
  std::string lang;
  bool manual_first;
};

void PrintTo(const SharedNameCase& c, std::ostream* os) {
  *os << c.lang << (c.manual_first ? " manual first" : " found first");
}

class ManualAndFoundName : public ::testing::TestWithParam<SharedNameCase> {};

TEST_P(ManualAndFoundName, ShareOneTokenAndDifferentPeopleStayApart) {
  const auto& c = GetParam();
  Session s = Session::create();
  const Entity manual = manual_person("Zorvath Quillen");
  const Entity found = found_person("Zorvath  Quillen", c.lang);  // spacing differs, surface does not
  const std::string first = TokenManager::assign(c.manual_first ? manual : found, s);
  EXPECT_EQ(TokenManager::assign(c.manual_first ? found : manual, s), first);
  // Repeats in either form keep it; other people sharing a word with the name do not.
  EXPECT_EQ(TokenManager::assign(manual_person("ZORVATH QUILLEN"), s), first);
  EXPECT_EQ(TokenManager::assign(found_person("Zorvath Quillen", c.lang), s), first);
  const std::string other_given = TokenManager::assign(found_person("Marek Quillen", c.lang), s);
  const std::string other_surname = TokenManager::assign(manual_person("Zorvath Mirel"), s);
  EXPECT_NE(other_given, first);
  EXPECT_NE(other_surname, first);
  EXPECT_NE(other_surname, other_given);
  EXPECT_EQ(s.mapping.counters[TokenType::PERSON], 3);
}

std::vector<SharedNameCase> shared_name_cases() {
  std::vector<SharedNameCase> out;
  for (const char* lang : {"ru", "en", "de", "es", "it"})
    for (bool manual_first : {true, false}) out.push_back({lang, manual_first});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Languages, ManualAndFoundName, ::testing::ValuesIn(shared_name_cases()),
                         [](const auto& info) {
                           return info.param.lang + (info.param.manual_first ? "_manual_first" : "_found_first");
                         });

TEST(TokenManager, SameSurfaceFromTwoLanguagesSharesTheTokenButACompanyDoesNot) {
  Session s = Session::create();
  const std::string t = TokenManager::assign(found_person("Zorvath Quillen", "en"), s);
  EXPECT_EQ(TokenManager::assign(found_person("Zorvath Quillen", "ru"), s), t);
  // The Russian reading learnt from the shared surface now links the Russian variants too.
  EXPECT_EQ(TokenManager::assign(found_person("Zorvath Q.", "ru"), s), t);
  // The surface key is per type: a company of that name is another party.
  Entity company(TokenType::COMPANY, "Zorvath Quillen", TextSpan("line/2", 0, 1), "manual_override", std::nullopt,
                 std::nullopt, 1.0);
  EXPECT_EQ(TokenManager::assign(company, s), "[Company_1]");
}

// Names of one surname, assigned in order: which share a token. Written-out given names tell
// people apart; an initial joins the one person it fits, and joins nobody when two fit or
// when its parts do not match ("Иванов И." has no second initial).
TEST(TokenManager, GivenNamesTellPeopleOfOneSurnameApart) {
  struct Case {
    std::string lang;
    std::vector<std::string> names;
    std::vector<int> tokens;  // the token number each name gets
  } cases[] = {
      {"en", {"John Hale", "Jane Hale", "John Hale"}, {1, 2, 1}},
      {"en", {"J. Hale", "John Hale", "Jane Hale"}, {1, 1, 2}},
      {"en", {"John Hale", "J. Hale"}, {1, 1}},
      {"en", {"John Hale", "Jane Hale", "J. Hale"}, {1, 2, 3}},
      {"en", {"John Hale", "Hale"}, {1, 2}},
      {"ru", {"Иванов Иван Петрович", "ИВАНОВ ИВАН ПЕТРОВИЧ", "Иванов И.П.", "Иванов Игорь Петрович"},
       {1, 1, 1, 2}},
      {"ru", {"Иванов И.П.", "Иванов Иван Петрович", "Иванов И.", "Иванов Илья Павлович"}, {1, 1, 2, 3}},
      {"de", {"Anna Keller", "Bruno Keller", "A. Keller", "B. Keller"}, {1, 2, 1, 2}},
  };
  for (const auto& c : cases) {
    Session s = Session::create();
    std::vector<int> got;
    for (const auto& name : c.names) {
      const std::string token = TokenManager::assign(found_person(name, c.lang), s);
      got.push_back(std::stoi(token.substr(token.find('_') + 1)));
    }
    EXPECT_EQ(got, c.tokens) << c.names[0] << " ... " << c.names.back();
  }
}

TEST(TokenManager, ABareSurnameStandingForOnePartyDoesNotClaimTheSurname) {
  Session s = Session::create();
  // "Quillen" in one document means Zorvath Quillen (its party surface) ...
  Entity short_form(TokenType::PERSON, "Quillen", TextSpan("line/0", 0, 7), "person_en", std::string("en"),
                    std::string("Zorvath Quillen"));
  const std::string t = TokenManager::assign(short_form, s);
  EXPECT_EQ(TokenManager::assign(manual_person("Zorvath Quillen"), s), t);
  // ... and a manual "Quillen" elsewhere is not thereby that person.
  EXPECT_NE(TokenManager::assign(manual_person("Quillen"), s), t);
}

}  // namespace
}  // namespace quorvel::tokens
