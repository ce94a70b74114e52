#include "core/tokens/key_cache.h"

#include <gtest/gtest.h>

#include "core/tokens/manager.h"

namespace quorvel::tokens {
namespace {

Entity make(TokenType type, const std::string& text, const std::string& detector,
            std::optional<std::string> language = std::nullopt, std::optional<std::string> normalized = std::nullopt) {
  return Entity(type, text, TextSpan("line/0", 0, static_cast<int>(text.size())), detector, std::move(language),
                std::move(normalized));
}

// A document's entities in reading order. Each group holds forms that differ in one field
// the key reads (detector, language, normalized text, absent vs empty), so a cache keyed on
// less than all of them hands the second form the first one's token.
std::vector<Entity> document_entities() {
  return {
      make(TokenType::NUMBER, "7707083893", "inn"),
      make(TokenType::NUMBER, "7707083893", "ogrn"),
      make(TokenType::PERSON, "Иванов Иван Иванович", "person_ru", "ru"),
      make(TokenType::PERSON, "Иванов", "person_ru", "ru", "Иванов Иван Иванович"),
      make(TokenType::PERSON, "Иванов", "person_ru", "ru", "Иванов Пётр"),
      make(TokenType::PERSON, "Ivanov", "person_en"),
      make(TokenType::PERSON, "Ivanov", "person_en", "en", ""),
      make(TokenType::PERSON, "Smith", "person_en", "en", "John Smith"),
      make(TokenType::PERSON, "Smith", "person_en", "en", "Jane Smith"),
      make(TokenType::PERSON, "John Smith", "person_en", "en"),
      make(TokenType::COMPANY, "ООО «Ромашка»", "company_ru", "ru"),
      make(TokenType::COMPANY, "ООО «Ромашка»", "company_en", "en"),
      make(TokenType::COMPANY, "Acme Holdings LLC", "company_en", "en"),
      make(TokenType::PHONE, "+7 (495) 123-45-67", "phone"),
      make(TokenType::PHONE, "8 495 123 45 67", "phone", std::nullopt, "+74951234567"),
      make(TokenType::PHONE, "(212) 555-0100", "phone"),
      make(TokenType::PHONE, "(212) 555-0100", "phone", std::nullopt, "+12125550100"),
      make(TokenType::DATE, "31.12.2025", "date"),
      make(TokenType::DATE, "31 December 2025", "date"),
      make(TokenType::ADDRESS, "221B Baker Street, London", "address"),
      make(TokenType::EMAIL, "IVANOV@romashka.ru", "email"),
      make(TokenType::EMAIL, "ivanov@romashka.ru", "email"),
  };
}

// Tokens and recorded surfaces through the cache equal those of a key computed afresh for
// every entity, with each form repeated as names are in a contract.
TEST(KeyCache, SameTokensAndSurfacesAsAFreshKeyPerEntity) {
  std::vector<Entity> entities;
  for (int round = 0; round < 3; ++round)
    for (const auto& e : document_entities()) entities.push_back(e);
  // Reversed once too, so that each form is also met first in another order.
  auto reversed = document_entities();
  entities.insert(entities.end(), reversed.rbegin(), reversed.rend());

  Session fresh = Session::create(), cached = Session::create();
  KeyCache keys;
  for (const auto& e : entities) {
    SCOPED_TRACE(e.text() + " / " + e.detector());
    EXPECT_EQ(TokenManager::assign(e, cached, keys), TokenManager::assign(e, fresh));
  }
  EXPECT_EQ(cached.mapping.by_token(), fresh.mapping.by_token());
  EXPECT_EQ(cached.mapping.by_key, fresh.mapping.by_key);
}

}  // namespace
}  // namespace quorvel::tokens
