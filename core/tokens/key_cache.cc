#include "core/tokens/key_cache.h"

#include "core/tokens/canonical.h"

namespace quorvel::tokens {
namespace {

// Each optional field carries a presence mark so that an absent one differs from an empty one.
void append_field(std::string& out, const std::optional<std::string>& field) {
  out += field ? '+' : '-';
  if (field) out += *field;
  out += '\x1f';
}

}  // namespace

const CanonicalKey& KeyCache::key_of(const Entity& entity) {
  scratch_.clear();
  scratch_ += member_name(entity.type());
  scratch_ += '\x1f';
  scratch_ += entity.detector();
  scratch_ += '\x1f';
  append_field(scratch_, entity.language());
  append_field(scratch_, entity.normalized_text());
  scratch_ += entity.text();
  auto it = keys_.find(scratch_);
  if (it == keys_.end()) it = keys_.emplace(scratch_, normalize_to_canonical_key(entity)).first;
  return it->second;
}

}  // namespace quorvel::tokens
