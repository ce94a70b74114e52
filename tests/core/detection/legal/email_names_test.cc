/*
 * Checks that an email address can turn two adjacent words elsewhere in the document into a
 * person. A helper puts a line of prose and the address in separate blocks, hands the pass a lone
 * email entity, and returns the persons it added. The table runs from accent and word-order
 * variants to lines that must yield nothing.
 */
#include "core/detection/legal/email_names.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

std::vector<std::string> names(const std::string& line, const std::string& address) {
  std::vector<TextBlock> blocks{{"line/0", line, {}, std::nullopt}, {"line/1", "Email: " + address, {}, std::nullopt}};
  // Seven is the length of "Email: ", so the span covers the address alone.
  const int start = 7;
  std::vector<Entity> entities{Entity(TokenType::EMAIL, address,
                                      TextSpan("line/1", start, start + static_cast<int>(utf8::length(address))),
                                      "email")};
  add_names_from_emails(blocks, entities);
  std::vector<std::string> out;
  for (const auto& e : entities) {
    if (e.type() != TokenType::PERSON) continue;
    // Spans count code points, not bytes: "Lucía Villanueva" is 12 to 28 in its line, though í
    // takes two bytes.
    EXPECT_EQ(utf8::substr_cp(line, e.span().start(), e.span().end()), e.text());
    out.push_back(e.text());
  }
  return out;
}

TEST(NamesFromEmails, AnAddressSpellingANameMakesItAPerson) {
  struct Case {
    std::string line, address;
    std::vector<std::string> expected;
  } cases[] = {
      {"Contratto tra Giulia Santangelo e Bellucci S.r.l.", "giulia.santangelo@example.it", {"Giulia Santangelo"}},
      {"Firmado por Lucía Villanueva.", "lucia_villanueva@example.es", {"Lucía Villanueva"}},
      {"SANTANGELO Giulia, avvocato", "giulia.santangelo@example.it", {"SANTANGELO Giulia"}},
      // Lower case, another word between, or an address that spells no two names: nothing.
      {"giulia santangelo wrote", "giulia.santangelo@example.it", {}},
      {"Giulia Maria Santangelo", "giulia.santangelo@example.it", {}},
      {"Sales Team", "sales.team.eu@example.com", {}},
      {"Info Desk", "info@example.com", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.line, c.address), c.expected) << c.line;
}

}  // namespace
}  // namespace quorvel::legal
