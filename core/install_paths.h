// Where the program's read-only data lives (language-pack data, web resources, model
// packages) and where per-user model installations go. Every lookup of these places goes
// through here, so model delivery changes one file.
//
// The share directory is found relative to the running program first: an installation
// (Debian package, or a package extracted with `dpkg -x` into any root) keeps the program in
// <prefix>/bin and its data in <prefix>/share/quorvel. A program run from its build tree
// finds the build tree's mirror of that layout.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace quorvel {

// The directory of the running program (/proc/self/exe resolved), or nothing.
std::optional<std::filesystem::path> program_dir();

// The program's own share directory: <program dir>/../share/quorvel when it exists, else the
// build tree's share/quorvel when it exists, else <configured install prefix>/share/quorvel.
std::filesystem::path own_share_dir();

// QUORVEL_SHARE_DIR when set and non-empty, else own_share_dir().
std::filesystem::path share_dir();

// Every share directory in search order: QUORVEL_SHARE_DIR when set and non-empty, then the
// program's own (see own_share_dir). An installed program never searches the build tree.
std::vector<std::filesystem::path> share_dir_candidates();

// Directories holding model packages installed with the program: <candidate>/models.
std::vector<std::filesystem::path> model_package_roots();

// Where model delivery installs models for the current user when QUORVEL_MODEL_DIR is unset:
// $XDG_DATA_HOME/quorvel/models, else ~/.local/share/quorvel/models.
std::filesystem::path default_model_root();

}  // namespace quorvel
