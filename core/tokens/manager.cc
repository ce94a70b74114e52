#include "core/tokens/manager.h"

#include <map>

#include "core/tokens/canonical.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::tokens {

std::string format_token(TokenType type, int n) {
  return "[" + std::string(label(type)) + "_" + std::to_string(n) + "]";
}

namespace {

int letters(std::string_view word) {
  int n = 0;
  std::size_t pos = 0;
  while (pos < word.size())
    if (unicode::is_letter(utf8::next(word, pos))) ++n;
  return n;
}

// A written form worth looking for in the session's other documents: a person or company of
// two words or more, one of them a word of two letters or more ("John Hale", "Смирнов А.П.",
// "Vector LLC"). A lone word is left to each document's own findings: across documents it
// would be a surname of several people, or a common word.
// A manual mask is not learnt: the user may take it back, and the name would stay.
bool is_full_name(const Entity& e) {
  if (e.type() != TokenType::PERSON && e.type() != TokenType::COMPANY) return false;
  if (e.detector() == "manual_override") return false;
  const auto words = unicode::split_whitespace(e.text());
  if (words.size() < 2) return false;
  for (const auto& w : words)
    if (letters(w) >= 2 && w.find('.') == std::string::npos) return true;
  return false;
}

}  // namespace

std::optional<KnownName> known_name_of(const Entity& entity) {
  if (!is_full_name(entity)) return std::nullopt;
  const std::string& party =
      entity.normalized_text() && !entity.normalized_text()->empty() ? *entity.normalized_text() : entity.text();
  return KnownName{entity.type(), std::string(unicode::trim(entity.text())), std::string(unicode::trim(party)),
                   entity_language(entity)};
}

namespace {

// One given-name part of two person keys of a surname: both absent, equal, or an initial
// and a name it starts ("j" and "joh").
bool given_parts_fit(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && !b;
  if (*a == *b) return true;
  const std::string& shorter = a->size() < b->size() ? *a : *b;
  const std::string& longer = a->size() < b->size() ? *b : *a;
  return utf8::length(shorter) == 1 && longer.compare(0, shorter.size(), shorter) == 0;
}

// The token of the one person of the key's surname that the key fits ("J. Hale" and John
// Hale, or John Hale after "J. Hale"): every key already leading to that token must fit, so
// Jane Hale never takes John Hale's token through his initial. Nothing when no person or
// several fit.
std::optional<std::string> fitting_person_token(const CanonicalKey& key, const TokenMapping& mapping) {
  constexpr std::size_t kPersonKeySize = 4;  // PERSON, surname, two given-name parts
  if (key.size() != kPersonKeySize || key[0] != std::string(member_name(TokenType::PERSON)) || !key[1])
    return std::nullopt;
  const CanonicalKey prefix{key[0], key[1]};
  std::map<std::string, bool> fits;  // token -> every key of it fits
  for (auto it = mapping.by_key.lower_bound(prefix);
       it != mapping.by_key.end() && it->first.size() >= 2 && it->first[0] == key[0] && it->first[1] == key[1];
       ++it) {
    const bool fit = it->first.size() == kPersonKeySize && given_parts_fit(key[2], it->first[2]) &&
                     given_parts_fit(key[3], it->first[3]);
    auto [entry, inserted] = fits.try_emplace(it->second, fit);
    if (!inserted) entry->second = entry->second && fit;
  }
  std::optional<std::string> found;
  for (const auto& [token, fit] : fits) {
    if (!fit) continue;
    if (found) return std::nullopt;
    found = token;
  }
  return found;
}

// A surface seen before keeps its token even when this entity's language parses it into
// another key; otherwise the canonical key decides, or for a person the one person of its
// surname it fits. Both keys lead to the token from now on, unless one already leads to
// another token.
std::string assign_key(const Entity& entity, CanonicalKey key, Session& session) {
  std::optional<CanonicalKey> surface = surface_key(entity);
  TokenMapping& mapping = session.mapping;
  std::string token;
  if (auto it = surface ? mapping.by_key.find(*surface) : mapping.by_key.end(); it != mapping.by_key.end())
    token = it->second;
  else if (auto k = mapping.by_key.find(key); k != mapping.by_key.end())
    token = k->second;
  else if (auto fitting = fitting_person_token(key, mapping))
    token = *fitting;
  else
    token = format_token(entity.type(), ++mapping.counters[entity.type()]);
  mapping.by_key.emplace(std::move(key), token);
  if (surface) mapping.by_key.emplace(std::move(*surface), token);
  mapping.add_surface(token, entity.text());
  if (auto name = known_name_of(entity)) mapping.add_name(std::move(*name));
  return token;
}

}  // namespace

std::string TokenManager::assign(const Entity& entity, Session& session) {
  return assign_key(entity, normalize_to_canonical_key(entity), session);
}

std::string TokenManager::assign(const Entity& entity, Session& session, KeyCache& keys) {
  return assign_key(entity, keys.key_of(entity), session);
}

}  // namespace quorvel::tokens
