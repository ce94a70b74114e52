#include "core/detection/legal/company_short_names.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/text/unicode.h"

namespace quorvel::legal {
namespace {

std::vector<std::string> folded_words(std::string_view text) {
  return unicode::folded_runs(text, unicode::is_alnum);
}

}  // namespace

void retype_company_short_names(std::vector<Entity>& entities) {
  // First word of each company of several words -> that company (the first one found).
  std::unordered_map<std::string, const Entity*> opened_by;
  std::unordered_set<std::string> person_words;
  for (const auto& e : entities) {
    if (e.type() != TokenType::COMPANY && e.type() != TokenType::PERSON) continue;
    const auto words = folded_words(e.text());
    if (words.size() < 2) continue;
    if (e.type() == TokenType::COMPANY)
      opened_by.try_emplace(words.front(), &e);
    else
      person_words.insert(words.begin(), words.end());
  }
  if (opened_by.empty()) return;
  // The new findings are built first: `opened_by` points into `entities`.
  std::vector<std::pair<std::size_t, Entity>> retyped;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const Entity& e = entities[i];
    if (e.type() != TokenType::PERSON) continue;
    const auto words = folded_words(e.text());
    if (words.size() != 1 || person_words.count(words[0])) continue;
    auto it = opened_by.find(words[0]);
    if (it == opened_by.end()) continue;
    const Entity& company = *it->second;
    retyped.emplace_back(i, Entity(TokenType::COMPANY, e.text(), e.span(), e.detector(), e.language(),
                                   company.normalized_text().value_or(company.text()), e.confidence()));
  }
  for (auto& [i, e] : retyped) entities[i] = std::move(e);
}

}  // namespace quorvel::legal
