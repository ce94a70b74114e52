// An Office Open XML package (DOCX, XLSX): a zip archive held in memory as an ordered list
// of members. Every reader of OOXML files (parsers, writers, metadata cleaners, coverage
// scanners) opens files through this class, so the safety checks live in one place.
//
// Opening reads every member completely and enforces the limits below; a hostile archive
// (zip bomb, traversal or absolute member names, duplicate names, encrypted members,
// truncated or corrupt data) is refused with a PackageError whose message is a short
// reason ("member 'word/document.xml' expands beyond 268435456 bytes"). Callers wrap that
// reason into their own error ("{path}: invalid docx package ({reason})").
//
// Members keep the archive's order. put() replaces a member in place or appends a new
// one; save() writes a fresh archive, every member deflate-compressed with a fixed
// timestamp (no time of writing leaks into the output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace quorvel::ooxml {

class PackageError : public QuorvelError {
 public:
  using QuorvelError::QuorvelError;
};

struct PackageLimits {
  std::size_t max_members = 20000;
  std::uint64_t max_member_size = 256ull << 20;  // uncompressed bytes of one member
  std::uint64_t max_total_size = 512ull << 20;   // uncompressed bytes of all members
  // Uncompressed/compressed ratio allowed for members larger than ratio_floor bytes.
  std::uint64_t max_ratio = 200;
  std::uint64_t ratio_floor = 1ull << 20;
};

// True when `name` is a safe relative member name: not empty, no leading "/", no "\",
// no "." or ".." segment, no drive letter, no control characters.
bool is_safe_member_name(std::string_view name);

class Package {
 public:
  Package() = default;

  // Throws PackageError (with the OS reason for an unreadable file).
  static Package open_file(const std::filesystem::path& path, const PackageLimits& limits = {});
  static Package open_bytes(std::string_view bytes, const PackageLimits& limits = {});

  // Member names in archive order (directory entries are not members).
  std::vector<std::string> names() const;
  std::size_t size() const { return members_.size(); }
  bool has(std::string_view name) const { return index_.count(std::string(name)) > 0; }
  // The member's bytes, or nullptr.
  const std::string* find(std::string_view name) const;
  // Throws PackageError "missing member '{name}'".
  const std::string& read(std::string_view name) const;
  // Replaces the member's bytes keeping its position, or appends a new member.
  void put(std::string_view name, std::string bytes);
  // Removes the member when present; returns whether it was.
  bool remove(std::string_view name);
  // Ordered access for whole-package walks.
  const std::vector<std::pair<std::string, std::string>>& members() const { return members_; }

  // A new zip archive of every member in order, deflate-compressed. Throws PackageError.
  std::string save() const;

 private:
  void reindex();
  std::vector<std::pair<std::string, std::string>> members_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace quorvel::ooxml
