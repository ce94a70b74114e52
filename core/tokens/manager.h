// Session-stable token assignment.
#pragma once

#include <optional>
#include <string>

#include "core/models.h"
#include "core/tokens/key_cache.h"

namespace quorvel::tokens {

// "[" + label + "_" + n + "]".
std::string format_token(TokenType type, int n);

// The name a session learns from a finding: a person or company written in full, not a
// manual mask; nothing for other findings.
std::optional<KnownName> known_name_of(const Entity& entity);

class TokenManager {
 public:
  // The token of the entity's canonical key in this session, issuing a new one when the
  // key is new; a person or company surface seen before keeps its token whichever language
  // parsed it. Records the entity's surface under the token.
  static std::string assign(const Entity& entity, Session& session);
  // The same, with the key taken from (and kept in) a document's cache.
  static std::string assign(const Entity& entity, Session& session, KeyCache& keys);
};

}  // namespace quorvel::tokens
