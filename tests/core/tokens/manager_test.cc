#include "core/tokens/manager.h"

#include <gtest/gtest.h>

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

TEST(TokenManager, CountersArePerTypeAndResetStartsOver) {
  Session s = Session::create();
  Entity person(TokenType::PERSON, "Ivanov", TextSpan("line/0", 0, 6), "person_en");
  EXPECT_EQ(TokenManager::assign(email("a@b.cd"), s), "[EMAIL_1]");
  EXPECT_EQ(TokenManager::assign(person, s), "[Person_1]");
  EXPECT_EQ(TokenManager::assign(email("c@d.ef"), s), "[EMAIL_2]");
  s.reset();
  EXPECT_EQ(TokenManager::assign(email("c@d.ef"), s), "[EMAIL_1]");
}

}  // namespace
}  // namespace quorvel::tokens
