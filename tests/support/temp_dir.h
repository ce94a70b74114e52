// A scratch directory per test, removed afterwards.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quorvel::testing {

// Gives each object its own directory under the system's temporary folder, emptied on construction
// and deleted on destruction. write fills it, and read_bytes loads a file back whole.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    // The pid separates processes running at once, the counter separates objects within one
    // process.
    path_ = std::filesystem::temp_directory_path() /
            ("quorvel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Pids are reused, so a directory left by an earlier run may have this name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    auto p = path_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace quorvel::testing
