// Canonical keys of one document's entities, each distinct written form computed once.
#pragma once

#include <string>
#include <unordered_map>

#include "core/models.h"

namespace quorvel::tokens {

// A name, a company or a phone recurs throughout a document, and its key (name parsing,
// transliteration, phone parsing) costs far more than a lookup. The key depends only on the
// entity's type, detector, language, normalized text and text, so those form the memo key;
// the span is left out.
class KeyCache {
 public:
  const CanonicalKey& key_of(const Entity& entity);

 private:
  std::unordered_map<std::string, CanonicalKey> keys_;
  std::string scratch_;
};

}  // namespace quorvel::tokens
