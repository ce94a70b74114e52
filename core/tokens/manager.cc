#include "core/tokens/manager.h"

#include "core/tokens/canonical.h"

namespace quorvel::tokens {

std::string format_token(TokenType type, int n) {
  return "[" + std::string(label(type)) + "_" + std::to_string(n) + "]";
}

std::string TokenManager::assign(const Entity& entity, Session& session) {
  CanonicalKey key = normalize_to_canonical_key(entity);
  TokenMapping& mapping = session.mapping;
  if (auto it = mapping.by_key.find(key); it != mapping.by_key.end()) {
    mapping.add_surface(it->second, entity.text());
    return it->second;
  }
  int n = ++mapping.counters[entity.type()];
  std::string token = format_token(entity.type(), n);
  mapping.by_key.emplace(std::move(key), token);
  mapping.add_surface(token, entity.text());
  return token;
}

}  // namespace quorvel::tokens
