#include "core/writers/document_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// The map answers by the whole entity: entities that differ in any field are different
// entries, setting an entity again replaces its token in place, and entries keep the order
// in which they were first set.
TEST(EntityTokenMap, AnswersByTheWholeEntityInFirstSetOrder) {
  const Entity base(TokenType::PERSON, "Jane Roe", TextSpan("b1", 0, 8), "person_en");
  const std::vector<Entity> variants = {
      base,
      Entity(TokenType::PERSON, "Jane Roe", TextSpan("b2", 0, 8), "person_en"),
      Entity(TokenType::PERSON, "Jane Roe", TextSpan("b1", 1, 9), "person_en"),
      Entity(TokenType::PERSON, "Jane Roe", TextSpan("b1", 0, 8), "manual"),
      Entity(TokenType::COMPANY, "Jane Roe", TextSpan("b1", 0, 8), "person_en"),
      Entity(TokenType::PERSON, "Jane Roe", TextSpan("b1", 0, 8), "person_en", "en"),
      Entity(TokenType::PERSON, "Jane Roe", TextSpan("b1", 0, 8), "person_en", std::nullopt, "jane roe"),
      Entity(TokenType::PERSON, "Jane Roe", TextSpan("b1", 0, 8), "person_en", std::nullopt, std::nullopt, 0.5),
  };
  EntityTokenMap map;
  map.reserve(3);  // fewer than will come: growing past it keeps every answer
  for (std::size_t i = 0; i < variants.size(); ++i) map.set(variants[i], "[T_" + std::to_string(i) + "]");
  map.set(base, "[Person_1]");
  ASSERT_EQ(map.size(), variants.size());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    ASSERT_NE(map.find(variants[i]), nullptr) << i;
    EXPECT_EQ(*map.find(variants[i]), i == 0 ? "[Person_1]" : "[T_" + std::to_string(i) + "]") << i;
    EXPECT_EQ(map.entries()[i].first, variants[i]) << i;
  }
  EXPECT_EQ(map.find(Entity(TokenType::PERSON, "Jane Roe", TextSpan("b3", 0, 8), "person_en")), nullptr);
  EXPECT_EQ(EntityTokenMap{}.find(base), nullptr);

  // Copies answer on their own.
  EntityTokenMap copy = map;
  copy.set(base, "[Person_2]");
  EXPECT_EQ(*map.find(base), "[Person_1]");
  EXPECT_EQ(*copy.find(base), "[Person_2]");
}

TEST(EntityTokenMap, ManyEntitiesEachFindTheirOwnToken) {
  EntityTokenMap map;
  std::vector<Entity> entities;
  for (int i = 0; i < 20000; ++i)
    entities.emplace_back(TokenType::PHONE, "+7 495 " + std::to_string(i), TextSpan("b" + std::to_string(i % 97), i, i + 5),
                          "phone");
  for (std::size_t i = 0; i < entities.size(); ++i) map.set(entities[i], "[PHONE_" + std::to_string(i) + "]");
  int wrong = 0;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const std::string* token = map.find(entities[i]);
    if (!token || *token != "[PHONE_" + std::to_string(i) + "]") ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace quorvel
