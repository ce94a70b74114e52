// Where installed read-only data lives: language-pack data files (packs/<pack>/) and model
// packages (models/<package>/).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::language {

// QUORVEL_SHARE_DIR when set and non-empty; else the program's own share directory (see
// core/install_paths.h: beside an installed program, else the build tree's).
std::filesystem::path share_dir();

// Every share directory in search order: QUORVEL_SHARE_DIR when set and non-empty, then the
// program's own. Model packages are looked up in each.
std::vector<std::filesystem::path> share_dir_candidates();

// share_dir()/packs/<pack_directory> ("russian", "english", ...).
std::filesystem::path pack_data_dir(const std::string& pack_directory);

}  // namespace quorvel::language
