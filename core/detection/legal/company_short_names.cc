#include "core/detection/legal/company_short_names.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/text/unicode.h"

namespace quorvel::legal {
namespace {

std::vector<std::string> folded_words(std::string_view text) {
  return unicode::folded_runs(text, unicode::is_alnum);
}

// The words of legal forms that end a company's name, case-folded ("llc", "gmbh", "ооо").
bool is_legal_form_word(const std::string& word) {
  static const std::unordered_set<std::string> kForms = {
      "llc", "llp", "lp", "inc", "incorporated", "ltd", "limited", "corp", "corporation", "co", "plc", "gmbh", "mbh",
      "ag", "kg", "ug", "se", "ohg", "sa", "spa", "srl", "sl", "sas", "sarl", "bv", "nv", "ооо", "оао", "зао", "пао",
      "ао", "ип"};
  return kForms.count(word) > 0;
}

}  // namespace

void retype_company_short_names(std::vector<Entity>& entities) {
  // Companies of several words by their first word; the words of every person of several words.
  std::unordered_map<std::string, std::vector<std::pair<const Entity*, std::vector<std::string>>>> companies;
  std::vector<std::pair<std::string_view, std::vector<std::string>>> people;
  for (const auto& e : entities) {
    if (e.type() != TokenType::COMPANY && e.type() != TokenType::PERSON) continue;
    auto words = folded_words(e.text());
    if (words.size() < 2) continue;
    if (e.type() == TokenType::COMPANY)
      companies[words.front()].emplace_back(&e, std::move(words));
    else
      people.emplace_back(e.text(), std::move(words));
  }
  if (companies.empty()) return;
  // The company whose name the words open, leaving words after them ("Reach Messaging" of
  // "Reach Messaging Holdings"). A name of several words followed by a legal form alone is a
  // person's own firm ("Orla Brisk" of "Orla Brisk LLC"), and stays the person.
  auto opened = [&](const std::vector<std::string>& words) -> const Entity* {
    auto it = companies.find(words.front());
    if (it == companies.end()) return nullptr;
    for (const auto& [company, name] : it->second) {
      if (name.size() <= words.size() || !std::equal(words.begin(), words.end(), name.begin())) continue;
      if (words.size() > 1 && std::all_of(name.begin() + static_cast<std::ptrdiff_t>(words.size()), name.end(),
                                          is_legal_form_word))
        continue;
      return company;
    }
    return nullptr;
  };
  // Another person's full name that holds every word ("Daniel Carter" for "Carter").
  auto in_a_persons_name = [&](std::string_view text, const std::vector<std::string>& words) {
    return std::any_of(people.begin(), people.end(), [&](const auto& person) {
      return person.first != text && std::all_of(words.begin(), words.end(), [&](const std::string& w) {
               return std::find(person.second.begin(), person.second.end(), w) != person.second.end();
             });
    });
  };
  // The new findings are built first: `companies` points into `entities`.
  std::vector<std::pair<std::size_t, Entity>> retyped;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const Entity& e = entities[i];
    if (e.type() != TokenType::PERSON) continue;
    const auto words = folded_words(e.text());
    if (words.empty()) continue;
    const Entity* company = opened(words);
    if (!company || in_a_persons_name(e.text(), words)) continue;
    retyped.emplace_back(i, Entity(TokenType::COMPANY, e.text(), e.span(), e.detector(), e.language(),
                                   company->normalized_text().value_or(company->text()), e.confidence()));
  }
  for (auto& [i, e] : retyped) entities[i] = std::move(e);
}

}  // namespace quorvel::legal
