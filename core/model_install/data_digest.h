// SHA-256 (OpenSSL EVP) and the model data digest: the domain prefix, then for every
// regular file in ascending order of its relative path: path, NUL, decimal size, NUL, the
// bytes, NUL. Directories contribute nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model_install/private_fs.h"

namespace quorvel::model_install {

// The 25-byte domain-separation prefix (24 ASCII characters and a zero byte).
std::string_view model_data_domain();

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  void update(const void* data, std::size_t size) { update(std::string_view(static_cast<const char*>(data), size)); }
  // 64 lower-case hexadecimal digits; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A file of the digest changed since it was recorded (no longer a regular file of that size).
struct DataChanged : std::runtime_error {
  DataChanged() : std::runtime_error("model data changed") {}
};

// Digest over `files` (relative path, recorded size) below `dir`, each reopened without
// following links. Throws DataChanged, ModelInstallError "storage_unavailable" on a read
// error, or "cancelled". Progress reports (bytes hashed, total bytes).
std::string model_data_digest(const fs::path& dir, std::vector<std::pair<std::string, std::uint64_t>> files,
                              const CancelCheck& cancel = {}, const ProgressFn& progress = {});

// SHA-256 of one file read without following links, in 1 MiB chunks.
std::string file_sha256(const fs::path& path, const CancelCheck& cancel = {});

}  // namespace quorvel::model_install
