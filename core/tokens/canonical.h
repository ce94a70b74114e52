// Canonical keys: two entities share a token exactly when their keys are equal.
#pragma once

#include <optional>
#include <string>

#include "core/models.h"

namespace quorvel::tokens {

CanonicalKey normalize_to_canonical_key(const Entity& entity);

// The key of a person's or company's exact surface (case and spacing aside), whatever the
// language: the same name found by detectors of different languages, or masked by hand
// (which carries no language), parses differently per language, and this key lets the
// token manager give it the one token it already has. Absent for the other types, whose
// keys do not depend on language. Never equal to a canonical key.
std::optional<CanonicalKey> surface_key(const Entity& entity);

// The language an entity's key is computed in: its own, else "ru" for detectors named
// "*_ru", else "en".
std::string entity_language(const Entity& entity);

}  // namespace quorvel::tokens
