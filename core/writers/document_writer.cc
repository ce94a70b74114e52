/*
 * Keeps entities in insertion order in a vector, with a hash index beside it for lookup. set() and
 * find() both go through position(), and group_by_block() hands writers the entries of each block
 * as pointers into the map.
 */
#include "core/writers/document_writer.h"

namespace quorvel {

void EntityTokenMap::reserve(std::size_t count) {
  entries_.reserve(count);
  index_.reserve(count);
}

// Different entities may share a hash, so equality decides; entries_.size() means not found.
std::size_t EntityTokenMap::position(const Entity& entity, std::size_t hash) const {
  auto [first, last] = index_.equal_range(hash);
  for (auto it = first; it != last; ++it)
    if (entries_[it->second].first == entity) return it->second;
  return entries_.size();
}

void EntityTokenMap::set(const Entity& entity, std::string token) {
  const std::size_t hash = std::hash<Entity>{}(entity);
  const std::size_t at = position(entity, hash);
  if (at < entries_.size()) {
    entries_[at].second = std::move(token);
    return;
  }
  // The index goes first: entries_.size() is the new entry's position only until the entry is
  // added.
  index_.emplace(hash, entries_.size());
  entries_.emplace_back(entity, std::move(token));
}

std::vector<BlockEntries> group_by_block(const EntityTokenMap& mapping, std::string_view prefix) {
  std::vector<BlockEntries> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (const auto& entry : mapping) {
    const std::string& id = entry.first.span().block_id();
    if (!id.starts_with(prefix)) continue;
    auto [it, fresh] = group_of.try_emplace(id, groups.size());
    if (fresh) groups.push_back({id, {}});
    // The groups point into the map, which must outlive them and stay unchanged meanwhile.
    groups[it->second].entries.push_back(&entry);
  }
  return groups;
}

const std::string* EntityTokenMap::find(const Entity& entity) const {
  const std::size_t at = position(entity, std::hash<Entity>{}(entity));
  return at < entries_.size() ? &entries_[at].second : nullptr;
}

}  // namespace quorvel
