// Where installed read-only data lives: language-pack data files (packs/<pack>/) and model
// packages (models/<package>/).
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::language {

// QUORVEL_SHARE_DIR when set and non-empty; else the build tree's share/quorvel when it
// exists (a program run from its build directory); else <install prefix>/share/quorvel.
std::filesystem::path share_dir();

// share_dir()/packs/<pack_directory> ("russian", "english", ...).
std::filesystem::path pack_data_dir(const std::string& pack_directory);

}  // namespace quorvel::language
