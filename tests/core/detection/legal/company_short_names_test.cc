/*
 * Checks the rule that turns a person finding into a company when its words are the opening words
 * of a company found in the same document. The table gives small sets of findings and the type
 * expected for the last one, including the cases where a found person's full name overrules the
 * company. The last test runs the whole document rules, to see that the short and the full name
 * end up with one canonical key.
 */
#include "core/detection/legal/company_short_names.h"

#include <gtest/gtest.h>

#include "core/detection/legal/document_rules.h"
#include "core/tokens/canonical.h"

namespace quorvel::legal {
namespace {

// The end is the start plus the length in bytes, which equals the length in code points only for
// ASCII names like those used here.
Entity found(TokenType type, const std::string& text, int line, int start, const std::string& detector) {
  return Entity(type, text, TextSpan("line/" + std::to_string(line), start, start + static_cast<int>(text.size())),
                detector, "en");
}

// The finding under test must come last in `entities`, because the test reads it with back(); this
// also relies on the rule leaving the order as it was.
struct Case {
  const char* what;
  std::vector<Entity> entities;
  std::string lone;          // the one-word finding looked at (the last of `entities`)
  TokenType type;            // its type afterwards
};

// Position matters: "Epicor" opens "Epicor Software Corporation" and becomes a company, while
// "Software" from the same name stays a person. "Carter" opens "Carter Holdings LLC" too, but
// "Daniel Carter" was found, so it stays a person. So do "Orla Brisk", followed only by a legal
// form, and "Morgan Stanley", which is the company's whole name.
TEST(CompanyShortNames, AShortNameIsItsCompanyUnlessItIsPartOfAFoundPersonsName) {
  const Case cases[] = {
      {"the short name of a found company",
       {found(TokenType::COMPANY, "Epicor Software Corporation", 0, 10, "company_en"),
        found(TokenType::PERSON, "Epicor", 1, 0, "person_en")},
       "Epicor", TokenType::COMPANY},
      {"the surname of a person found by full name",
       {found(TokenType::PERSON, "Daniel Carter", 0, 0, "person_en"),
        found(TokenType::COMPANY, "Carter Holdings LLC", 0, 30, "company_en"),
        found(TokenType::PERSON, "Carter", 1, 0, "person_en")},
       "Carter", TokenType::PERSON},
      {"the given name of a person found by full name",
       {found(TokenType::PERSON, "Emerson Asuncao", 0, 0, "person_en"),
        found(TokenType::COMPANY, "Emerson Electric Co.", 0, 30, "company_en"),
        found(TokenType::PERSON, "Emerson", 1, 0, "person_en")},
       "Emerson", TokenType::PERSON},
      {"a name no company opens",
       {found(TokenType::COMPANY, "Epicor Software Corporation", 0, 10, "company_en"),
        found(TokenType::PERSON, "Software", 1, 0, "person_en")},
       "Software", TokenType::PERSON},
      {"the first two words of a found company",
       {found(TokenType::COMPANY, "Reach Messaging Holdings", 0, 0, "company_en"),
        found(TokenType::PERSON, "Reach Messaging", 1, 0, "person_en")},
       "Reach Messaging", TokenType::COMPANY},
      {"a person found by a longer name",
       {found(TokenType::COMPANY, "John Lewis Partnership", 0, 0, "company_en"),
        found(TokenType::PERSON, "John Lewis Smith", 0, 40, "person_en"),
        found(TokenType::PERSON, "John Lewis", 1, 0, "person_en")},
       "John Lewis", TokenType::PERSON},
      {"a full name before a legal form: the person's own firm",
       {found(TokenType::COMPANY, "Orla Brisk LLC", 0, 0, "company_en"),
        found(TokenType::PERSON, "Orla Brisk", 1, 0, "person_en")},
       "Orla Brisk", TokenType::PERSON},
      {"the whole name of a company",
       {found(TokenType::COMPANY, "Morgan Stanley", 0, 0, "company_en"),
        found(TokenType::PERSON, "Morgan Stanley", 1, 0, "person_en")},
       "Morgan Stanley", TokenType::PERSON},
  };
  for (const Case& c : cases) {
    // The rule edits its list in place and the cases are const, so each works on a copy.
    std::vector<Entity> entities = c.entities;
    retype_company_short_names(entities);
    const Entity& lone = entities.back();
    EXPECT_EQ(lone.text(), c.lone) << c.what;
    EXPECT_EQ(lone.type(), c.type) << c.what;
  }
}

// Through the document rules: the short name gets the company's token.
TEST(CompanyShortNames, TheShortNameSharesTheCompanysToken) {
  const std::vector<TextBlock> blocks{
      TextBlock{"line/0", "We agreed to acquire Epicor Software Corporation last year.", {}, std::nullopt},
      TextBlock{"line/1", "Epicor today announced the closing.", {}, std::nullopt}};
  // The offset 21 is the length of "We agreed to acquire "; changing that sentence means changing
  // the number.
  std::vector<Entity> entities{found(TokenType::COMPANY, "Epicor Software Corporation", 0, 21, "company_en"),
                               found(TokenType::PERSON, "Epicor", 1, 0, "person_en")};
  const auto kept = apply_document_rules(blocks, entities);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].type(), TokenType::COMPANY);
  // A matching type is not enough: the two share a token only if the short name also takes the key
  // of the full one.
  EXPECT_EQ(tokens::normalize_to_canonical_key(kept[0]), tokens::normalize_to_canonical_key(kept[1]));
}

}  // namespace
}  // namespace quorvel::legal
