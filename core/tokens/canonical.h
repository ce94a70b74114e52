// Canonical keys: two entities share a token exactly when their keys are equal.
#pragma once

#include <string>

#include "core/models.h"

namespace quorvel::tokens {

CanonicalKey normalize_to_canonical_key(const Entity& entity);

// The language an entity's key is computed in: its own, else "ru" for detectors named
// "*_ru", else "en".
std::string entity_language(const Entity& entity);

}  // namespace quorvel::tokens
