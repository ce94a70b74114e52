#include "core/writers/document_writer.h"

namespace quorvel {

void EntityTokenMap::set(const Entity& entity, std::string token) {
  auto it = index_.find(entity);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(token);
    return;
  }
  index_.emplace(entity, entries_.size());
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
    groups[it->second].entries.push_back(&entry);
  }
  return groups;
}

const std::string* EntityTokenMap::find(const Entity& entity) const {
  auto it = index_.find(entity);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

}  // namespace quorvel
