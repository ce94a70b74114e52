#include "core/tokens/manager.h"

#include "core/tokens/canonical.h"

namespace quorvel::tokens {

std::string format_token(TokenType type, int n) {
  return "[" + std::string(label(type)) + "_" + std::to_string(n) + "]";
}

namespace {

// A surface seen before keeps its token even when this entity's language parses it into
// another key; otherwise the canonical key decides. Both keys lead to the token from now on,
// unless one already leads to another token.
std::string assign_key(const Entity& entity, CanonicalKey key, Session& session) {
  std::optional<CanonicalKey> surface = surface_key(entity);
  TokenMapping& mapping = session.mapping;
  std::string token;
  if (auto it = surface ? mapping.by_key.find(*surface) : mapping.by_key.end(); it != mapping.by_key.end())
    token = it->second;
  else if (auto k = mapping.by_key.find(key); k != mapping.by_key.end())
    token = k->second;
  else
    token = format_token(entity.type(), ++mapping.counters[entity.type()]);
  mapping.by_key.emplace(std::move(key), token);
  if (surface) mapping.by_key.emplace(std::move(*surface), token);
  mapping.add_surface(token, entity.text());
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
