// The writer contract and the ordered entity-to-token map writers receive.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/models.h"

namespace quorvel {

// Entities in assignment (document) order with their tokens; an entity occurs once.
class EntityTokenMap {
 public:
  // Room for `count` entities, so that a document's map is allocated once.
  void reserve(std::size_t count);
  void set(const Entity& entity, std::string token);
  const std::vector<std::pair<Entity, std::string>>& entries() const { return entries_; }
  const std::string* find(const Entity& entity) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::size_t position(const Entity& entity, std::size_t hash) const;

  std::vector<std::pair<Entity, std::string>> entries_;
  // Entity hash -> position in entries_; the entities themselves are held once, in entries_.
  std::unordered_multimap<std::size_t, std::size_t> index_;
};

// One block's map entries, in map order.
struct BlockEntries {
  std::string block_id;
  std::vector<const std::pair<Entity, std::string>*> entries;
};

// The map's entries grouped by block id, the groups in the order of each block's first
// entry; only block ids that start with `prefix` are kept.
std::vector<BlockEntries> group_by_block(const EntityTokenMap& mapping, std::string_view prefix = {});

class DocumentWriter {
 public:
  virtual ~DocumentWriter() = default;
  // With its leading full stop: ".txt", ".docx", ...
  virtual std::string output_suffix() const = 0;
  // Throws WriteError (or an error of the format's own family).
  virtual void write(const std::filesystem::path& input_path, const ParsedDocument& parsed,
                     const EntityTokenMap& mapping, const std::filesystem::path& output_path) const = 0;
};

using DocumentWriterPtr = std::unique_ptr<DocumentWriter>;

}  // namespace quorvel
