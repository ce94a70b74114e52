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

fs::path pack_data_dir(const std::string& pack_directory) { return share_dir() / "packs" / pack_directory; }

}  // namespace quorvel::language
