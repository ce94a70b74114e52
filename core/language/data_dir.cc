#include "core/language/data_dir.h"

#include <cstdlib>
#include <system_error>

namespace quorvel::language {
namespace fs = std::filesystem;

fs::path share_dir() {
  if (const char* env = std::getenv("QUORVEL_SHARE_DIR"); env && *env) return fs::path(env);
  std::error_code ec;
  fs::path build_tree(QUORVEL_BUILD_SHARE_DIR);
  if (fs::is_directory(build_tree / "packs", ec)) return build_tree;
  return fs::path(QUORVEL_INSTALL_SHARE_DIR);
}

std::vector<fs::path> share_dir_candidates() {
  std::vector<fs::path> out;
  if (const char* env = std::getenv("QUORVEL_SHARE_DIR"); env && *env) out.emplace_back(env);
  out.emplace_back(QUORVEL_BUILD_SHARE_DIR);
  out.emplace_back(QUORVEL_INSTALL_SHARE_DIR);
  return out;
}

fs::path pack_data_dir(const std::string& pack_directory) { return share_dir() / "packs" / pack_directory; }

}  // namespace quorvel::language
