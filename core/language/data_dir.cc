/*
 * Forwards the share-directory lookups to the install paths and derives a pack's folder, so
 * "english" gives <share>/packs/english.
 */
#include "core/language/data_dir.h"

#include "core/install_paths.h"

namespace quorvel::language {
namespace fs = std::filesystem;

fs::path share_dir() { return quorvel::share_dir(); }

std::vector<fs::path> share_dir_candidates() { return quorvel::share_dir_candidates(); }

fs::path pack_data_dir(const std::string& pack_directory) { return share_dir() / "packs" / pack_directory; }

}  // namespace quorvel::language
