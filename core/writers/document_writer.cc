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

const std::string* EntityTokenMap::find(const Entity& entity) const {
  auto it = index_.find(entity);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

}  // namespace quorvel
