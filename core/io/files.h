// File reading and staged (atomic) writing. Outputs are written under a temporary name in
// the target's directory and renamed into place only when complete, so a failure never
// leaves a partial file under the final name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::io {

namespace fs = std::filesystem;

// Whole file as bytes. Throws std::system_error with the OS reason.
std::string read_file(const fs::path& path);

// Writes bytes to `path` atomically (temporary sibling created with `mode`, narrowed by the
// umask, then fsync, rename, fsync of the folder).
void write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// A temporary sibling of `final_path` that keeps its suffix; removed on destruction unless
// committed. commit() renames it onto the final path.
class StagedFile {
 public:
  explicit StagedFile(fs::path final_path);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const fs::path& path() const { return temp_path_; }
  const fs::path& final_path() const { return final_path_; }
  void commit();

 private:
  fs::path final_path_;
  fs::path temp_path_;
  bool committed_ = false;
};

// The OS reason text of the last failed call (strerror of errno).
std::string last_error_reason();

}  // namespace quorvel::io
