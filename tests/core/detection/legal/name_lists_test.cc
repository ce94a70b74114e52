/*
 * Checks that when enough items of a list are already known persons, items nobody found are added
 * as persons too. Each row gives a line and the findings a model would have made in it; the helper
 * turns those into entities, runs the pass and returns only what was appended. Other rows hold
 * places, too few persons or plain sentences, and expect no additions.
 */
#include "core/detection/legal/name_lists.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

struct Found {
  std::string text;
  TokenType type;
};

// `line` with the given findings (each where its text first occurs); the persons added.
std::vector<std::string> added(const std::string& line, const std::vector<Found>& findings) {
  std::vector<TextBlock> blocks{{"line/0", line, {}, std::nullopt}};
  std::vector<Entity> entities;
  for (const auto& f : findings) {
    const std::size_t byte = line.find(f.text);
    EXPECT_NE(byte, std::string::npos) << f.text;
    // In the Russian row "Петров" begins at byte 44 but at code point 24, and the span needs the
    // latter.
    const int start = static_cast<int>(utf8::length(std::string_view(line).substr(0, byte)));
    entities.emplace_back(f.type, f.text, TextSpan("line/0", start, start + static_cast<int>(utf8::length(f.text))),
                          "model");
  }
  // The given findings can be persons themselves, so the starting count, not the type, separates
  // them from the additions. This relies on the pass appending at the end.
  const std::size_t before = entities.size();
  add_names_in_lists(blocks, entities);
  std::vector<std::string> out;
  for (std::size_t i = before; i < entities.size(); ++i) {
    EXPECT_EQ(entities[i].type(), TokenType::PERSON);
    EXPECT_EQ(utf8::substr_cp(line, entities[i].span().start(), entities[i].span().end()), entities[i].text());
    out.push_back(entities[i].text());
  }
  return out;
}

constexpr TokenType P = TokenType::PERSON;
constexpr TokenType C = TokenType::COMPANY;
constexpr TokenType A = TokenType::ADDRESS;

// Half the items being persons is enough: Anna Keller and Tobias Wrenfield are two of four, so
// Hale and J. Brisk are added. One in five, as with Smith, is not. A company among the items does
// not spoil the list: Acme Holdings is left alone and Brown is still added.
TEST(NameLists, UnfoundItemsOfAListOfMostlyPersonsArePersons) {
  struct Case {
    std::string line;
    std::vector<Found> found;
    std::vector<std::string> expected;
  } cases[] = {
      {"1 - Parma: Buffon; Sartor, Thuram, Cannavaro; Fuser, Bolaño (Stanic, m.59), Breda.",
       {{"Buffon", P}, {"Thuram", P}, {"Cannavaro", P}, {"Fuser", P}},
       {"Sartor", "Bolaño", "Stanic"}},
      {"Present: Anna Keller, Hale, J. Brisk and Tobias Wrenfield.", {{"Anna Keller", P}, {"Tobias Wrenfield", P}},
       {"Hale", "J. Brisk"}},
      {"Присутствовали: Иванов, Петров и Сидоров.", {{"Иванов", P}, {"Петров", P}}, {"Сидоров"}},
      {"Gales: Freestone, Gareth Roberts, Page, Ludwig van Beethoven y Delaney.",
       {{"Gareth Roberts", P}, {"Ludwig van Beethoven", P}, {"Delaney", P}},
       {"Freestone", "Page"}},
      // Not enough persons, an item found as something else, or no list at all: nothing.
      {"Madrid, Barcelona, Sevilla y Valencia.", {{"Madrid", A}, {"Barcelona", A}}, {}},
      {"Smith, Jones, Brown, Miller, Wilson.", {{"Smith", P}}, {}},
      {"Smith, Jones, Acme Holdings and Brown.", {{"Smith", P}, {"Jones", P}, {"Acme Holdings", C}}, {"Brown"}},
      {"Smith met Jones. Later, Brown left.", {{"Smith", P}, {"Jones", P}}, {}},
      {"Smith, Jones: the parties agree with Brown.", {{"Smith", P}, {"Jones", P}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(added(c.line, c.found), c.expected) << c.line;
}

}  // namespace
}  // namespace quorvel::legal
