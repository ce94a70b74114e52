#include "core/tokens/manager.h"

#include "core/tokens/canonical.h"

namespace quorvel::tokens {

std::string format_token(TokenType type, int n) {
  return "[" + std::string(label(type)) + "_" + std::to_string(n) + "]";
}

namespace {

std::string assign_key(const Entity& entity, const CanonicalKey& key, Session& session) {
  TokenMapping& mapping = session.mapping;
  if (auto it = mapping.by_key.find(key); it != mapping.by_key.end()) {
    mapping.add_surface(it->second, entity.text());
    return it->second;
  }
  int n = ++mapping.counters[entity.type()];
  std::string token = format_token(entity.type(), n);
  mapping.by_key.emplace(key, token);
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
