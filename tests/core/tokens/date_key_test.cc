// The DATE canonical key: one calendar date written several ways shares one token.
#include <gtest/gtest.h>

#include "core/tokens/canonical.h"
#include "core/tokens/manager.h"

namespace quorvel::tokens {
namespace {

Entity date(const std::string& text, int start) {
  return Entity(TokenType::DATE, text, TextSpan("line/0", start, start + 1), "date");
}

TEST(DateKey, SameDaySameTokenAcrossSpellingsAndLanguages) {
  Session s = Session::create();
  const char* same_day[] = {"05.03.2024",       "5 марта 2024 г.",    "March 5, 2024",     "2024-03-05",
                            "«05» марта 2024 года", "5th of March, 2024", "5 de marzo de 2024", "5. März 2024",
                            "5 marzo 2024",     "il giorno cinque del mese di marzo duemilaventiquattro"};
  int pos = 0;
  for (const char* t : same_day) EXPECT_EQ(TokenManager::assign(date(t, pos += 10), s), "[DATE_1]") << t;
  EXPECT_EQ(TokenManager::assign(date("06.03.2024", pos += 10), s), "[DATE_2]");
  EXPECT_EQ(TokenManager::assign(date("March 2024", pos += 10), s), "[DATE_3]");  // a month is no day
  EXPECT_EQ(TokenManager::assign(date("марте 2024 года", pos += 10), s), "[DATE_3]");
  EXPECT_EQ(TokenManager::assign(date("2024", pos += 10), s), "[DATE_4]");
  EXPECT_EQ(TokenManager::assign(date("2024 год", pos += 10), s), "[DATE_4]");
}

TEST(DateKey, Components) {
  EXPECT_EQ(normalize_to_canonical_key(date("5 марта 2024 г.", 0)), (CanonicalKey{"DATE", "2024-03-05"}));
  EXPECT_EQ(normalize_to_canonical_key(date("March 5", 0)), (CanonicalKey{"DATE", "--03-05"}));
  // Slashes are read day first inside the product (Russian is the first date language).
  EXPECT_EQ(normalize_to_canonical_key(date("3/4/2024", 0)), (CanonicalKey{"DATE", "2024-04-03"}));
  // Text that reads as no date keys itself, unchanged.
  EXPECT_EQ(normalize_to_canonical_key(date("31.02.2024", 0)), (CanonicalKey{"DATE", "31.02.2024"}));
  EXPECT_EQ(normalize_to_canonical_key(date("Calle 5", 0)), (CanonicalKey{"DATE", "Calle 5"}));
}

}  // namespace
}  // namespace quorvel::tokens
