// Cleans a written output file's metadata in place.
#pragma once

#include <filesystem>
#include <memory>

namespace quorvel {

class MetadataCleaner {
 public:
  virtual ~MetadataCleaner() = default;
  virtual void clean(const std::filesystem::path& output_path) const = 0;
};

using MetadataCleanerPtr = std::unique_ptr<MetadataCleaner>;

}  // namespace quorvel
