#include "core/detection/legal/alternate_script_names.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

struct Added {
  std::string text, party;
  bool operator==(const Added&) const = default;
};

// The person `name` found where it first occurs in `line`, with `party` as its party when
// given; what the rule adds.
std::vector<Added> added(const std::string& line, const std::string& name, const std::string& party = "") {
  std::vector<TextBlock> blocks{{"line/0", line, {}, std::nullopt}};
  const int start = static_cast<int>(utf8::length(std::string_view(line).substr(0, line.find(name))));
  std::vector<Entity> entities{Entity(TokenType::PERSON, name,
                                      TextSpan("line/0", start, start + static_cast<int>(utf8::length(name))),
                                      "person_ru", "ru", party.empty() ? std::nullopt : std::optional(party))};
  add_alternate_script_names(blocks, entities);
  std::vector<Added> out;
  for (std::size_t i = 1; i < entities.size(); ++i) {
    const Entity& e = entities[i];
    EXPECT_EQ(e.type(), TokenType::PERSON);
    EXPECT_EQ(utf8::substr_cp(line, e.span().start(), e.span().end()), e.text());
    out.push_back({e.text(), e.normalized_text().value_or("")});
  }
  return out;
}

TEST(AlternateScriptNames, TheNameInAnotherScriptIsTheSamePerson) {
  struct Case {
    std::string line, name;
    std::vector<Added> expected;
  } cases[] = {
      {"Выпускница Ма Лин (马凌) и её команда.", "Ма Лин", {{"马凌", "Ма Лин"}}},
      {"убил Чжан Инъин ( 章莹颖 ) в июне", "Чжан Инъин", {{"章莹颖", "Чжан Инъин"}}},
      {"Арендатор Иванов Иван Петрович (Ivanov Ivan), паспорт", "Иванов Иван Петрович", {{"Ivanov Ivan", "Иванов Иван Петрович"}}},
      {"сын ТиДжей (TJ), сын Тито", "ТиДжей", {{"TJ", "ТиДжей"}}},
      {"Coach James McGirt (Джеймс Макгирт) said", "James McGirt", {{"Джеймс Макгирт", "James McGirt"}}},
      {"Юрий Жуков (Zhukov) и", "Юрий Жуков", {{"Zhukov", "Юрий Жуков"}}},
      // A role, a country, a defined term or a form in the name's own script is not a name.
      {"Петров (CEO) подписал", "Петров", {}},
      {"Петров (USA) подписал", "Петров", {}},
      {"Петров (далее — «Продавец») подписал", "Петров", {}},
      {"John Smith (the Seller) signed", "John Smith", {}},
      {"Петров (ИНН 7701234567)", "Петров", {}},
      {"Петров (Ivanov Ivan Ivanovich Petrov Senior)", "Петров", {}},  // more words than a name
      {"Петров подписал (Petrov)", "Петров", {}},                       // not right after the name
  };
  for (const auto& c : cases) EXPECT_EQ(added(c.line, c.name), c.expected) << c.line;
}

// The added form takes the party the person already stands for, so its token.
TEST(AlternateScriptNames, TakesThePartyOfThePerson) {
  EXPECT_EQ(added("Ма Лин (马凌)", "Ма Лин", "Лин Ма"), (std::vector<Added>{{"马凌", "Лин Ма"}}));
}

}  // namespace
}  // namespace quorvel::legal
