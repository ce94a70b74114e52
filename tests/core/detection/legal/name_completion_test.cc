/*
 * Checks that a Russian person found only in part grows to take in the neighbouring surname,
 * patronymic or initials. A helper wraps one partial finding in a single block, runs the
 * completion and reads the same entity back. Rows with nothing to join expect the finding
 * unchanged.
 */
#include "core/detection/legal/name_completion.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

// The person found as `found` in `line`, after completion.
std::string completed(const std::string& line, const std::string& found) {
  std::vector<TextBlock> blocks{TextBlock{"line/0", line, {}, std::nullopt}};
  const std::size_t byte = line.find(found);
  EXPECT_NE(byte, std::string::npos) << found;
  // find gives a byte offset while spans count code points: after "Судья" and three tabs that is
  // byte 13 but position 8.
  const int start = static_cast<int>(utf8::length(std::string_view(line).substr(0, byte)));
  std::vector<Entity> entities{Entity(TokenType::PERSON, found,
                                      TextSpan("line/0", start, start + static_cast<int>(utf8::length(found))),
                                      "person_ru", "ru")};
  complete_russian_names(blocks, entities);
  // Completion has to widen the entity in place, as an appended one would go unread here.
  const Entity& e = entities[0];
  EXPECT_EQ(utf8::substr_cp(line, e.span().start(), e.span().end()), e.text());
  return e.text();
}

// The span can grow to either side: "Лихачёва" at 13 to 21 becomes 7 to 21 once the initials
// before it join.
TEST(CompleteRussianNames, AdjacentPartsJoinTheName) {
  struct Case {
    std::string line, found, expected;
  } cases[] = {
      {"Свидетель Чернобаев Олег Иванович показал.", "Чернобаев Олег", "Чернобаев Олег Иванович"},
      {"допросить Чернобаеву Ольгу Ивановну", "Чернобаеву Ольгу", "Чернобаеву Ольгу Ивановну"},
      {"Взыскать со Смирнова А.П. расходы", "Смирнова", "Смирнова А.П."},
      {"Судья\t\t\tИ.О. Степанченко", "И.О.", "И.О. Степанченко"},
      {"Судья\t\tД. А. Лихачёва", "Лихачёва", "Д. А. Лихачёва"},
      // Nothing to add: a common word after initials, a line break, a word that is no patronymic.
      {"И.О. Решение принято", "И.О.", "И.О."},
      {"Кравцов Игорь\nСеменович", "Кравцов Игорь", "Кравцов Игорь"},
      {"Кравцов Игорь Москвич", "Кравцов Игорь", "Кравцов Игорь"},
      {"John Smith Ivanovich", "John Smith", "John Smith"},
  };
  for (const auto& c : cases) EXPECT_EQ(completed(c.line, c.found), c.expected) << c.line;
}

}  // namespace
}  // namespace quorvel::legal
