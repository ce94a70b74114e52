/*
 * Checks that a quoted name directly after a person is taken as that person's nickname, and that
 * the whole document then treats it as the same person. The first test calls the finder alone on
 * one-line documents. The second runs the document rules and then conflict resolution, the order
 * needed for a nickname to win over a company found on the same words. Both build their blocks and
 * the person entity with the same helpers.
 */
#include "core/detection/legal/nicknames.h"

#include <gtest/gtest.h>

#include "core/detection/conflict_resolution.h"
#include "core/detection/legal/document_rules.h"
#include "core/tokens/canonical.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

std::vector<TextBlock> doc(const std::vector<std::string>& lines) {
  std::vector<TextBlock> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    out.push_back(TextBlock{"line/" + std::to_string(i), lines[i], {}, std::nullopt});
  return out;
}

// The name must occur in the first block, since only that text is searched and the first match
// sets the span. The language goes both into the source label, such as "person_es", and into the
// entity itself.
Entity person_at(const std::vector<TextBlock>& blocks, const std::string& name, const std::string& language) {
  const std::string& t = blocks[0].text;
  const int start = static_cast<int>(utf8::length(std::string_view(t).substr(0, t.find(name))));
  return Entity(TokenType::PERSON, name, TextSpan("line/0", start, start + static_cast<int>(utf8::length(name))),
                "person_" + language, language);
}

// The environment is shared by the whole process, so the variable is set before each test,
// replacing any value already there, and removed afterwards so that it does not carry over into
// later tests.
class Nicknames : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUORVEL_EXTERNAL_MODELS_ONLY", "1", 1); }
  void TearDown() override { unsetenv("QUORVEL_EXTERNAL_MODELS_ONLY"); }
};

// The nickname found right after the person, and what is not one.
TEST_F(Nicknames, AQuotedNameRightAfterAPerson) {
  struct Case {
    std::string line, name, language;
    std::vector<std::string> nicknames;
  } cases[] = {
      {"Antonio Chenel \" Antoñete \": pinchazo y estocada.", "Antonio Chenel", "es", {"Antoñete"}},
      {"achacó a Edson Arantes do Nascimento «Pelé» la devaluación", "Edson Arantes do Nascimento", "es", {"Pelé"}},
      {"Witness: Daniel Carter (“Danny”) testified.", "Daniel Carter", "en", {"Danny"}},
      // A role, a defined term opened by words, a common word, a lower-case or a long quote: none.
      {"Daniel Carter (\"Consultant\") agrees.", "Daniel Carter", "en", {}},
      {"D. Javier Morales Ruiz (en adelante, \"el Cliente\").", "Javier Morales Ruiz", "es", {}},
      {"Daniel Carter (\"the Buyer\") agrees.", "Daniel Carter", "en", {}},
      {"Daniel Carter said \"Danny\" twice.", "Daniel Carter", "en", {}},
      {"Daniel Carter \"we shall see about that, said the man in the hat\"", "Daniel Carter", "en", {}},
  };
  for (const auto& c : cases) {
    const auto blocks = doc({c.line});
    std::vector<std::string> got;
    // The surface comes back without the quotes or the padding inside them: " Antoñete " yields
    // "Antoñete".
    for (const auto& a : find_nicknames(blocks, {person_at(blocks, c.name, c.language)}, RoleLexicon()))
      got.push_back(a.surface);
    EXPECT_EQ(got, c.nicknames) << c.line;
  }
}

// Its other mentions are masked as the person, under the person's key, also where a model
// read one as a company.
TEST_F(Nicknames, MaskedWhereverTheDocumentWritesIt) {
  auto blocks = doc({"Antonio Chenel \" Antoñete \": pinchazo y estocada.", "Ni \" Antoñete \" ni Curro encontraron."});
  const Entity antonio = person_at(blocks, "Antonio Chenel", "es");
  // Positions 5 to 13 are the eight letters of "Antoñete" in the second line, after "Ni", a space,
  // the quote and another space.
  const Entity company(TokenType::COMPANY, "Antoñete", TextSpan("line/1", 5, 13), "company_es", "es");
  std::vector<std::pair<std::string, CanonicalKey>> found;
  for (const auto& e : resolve_conflicts(apply_document_rules(blocks, {antonio, company})))
    if (e.type() == TokenType::PERSON) found.emplace_back(e.text(), tokens::normalize_to_canonical_key(e));
  // One full name and two nickname mentions; were the company to win, only two persons would
  // remain. The assertion ends the test on a wrong count, which keeps the indexing below in range.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].first, "Antoñete");
  EXPECT_EQ(found[2].first, "Antoñete");
  // Equal text is not enough: each mention must yield the key of "Antonio Chenel", or one person
  // would be split in two.
  for (const auto& [text, key] : found) EXPECT_EQ(key, tokens::normalize_to_canonical_key(antonio)) << text;
}

}  // namespace
}  // namespace quorvel::legal
