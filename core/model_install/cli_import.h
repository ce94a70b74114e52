// Taking a model from the system-wide installation instead of downloading it. The package
// ships the model packages unpacked below <share>/models (/usr/share/quorvel/models, or the
// build tree's share/quorvel/models); when one of them holds exactly the catalogued data it
// is copied (a reflink clone where the file system allows, else a plain copy) into the model
// root, verified by the model data digest and activated like a download.
//
// A candidate that does not match in every respect (a link anywhere on the way, a member
// that is not a regular file, program code, another name/version/language in meta.json, a
// file that changes during the copy, other data) is skipped silently.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/model_install/catalog.h"
#include "core/model_install/installer.h"

namespace quorvel::model_install {

// The "models" directories of the system-wide installations, as real paths, without
// duplicates, in search order: QUORVEL_SHARE_DIR, the build tree, the install prefix,
// /usr/share/quorvel, /usr/local/share/quorvel.
std::vector<fs::path> discover_cli_package_dirs();

// Directories that may hold the catalogued archives themselves, in search order: each
// system-wide "models" directory (discover_cli_package_dirs()), then the source tree's
// models/ the build was made from, when it is there.
std::vector<fs::path> shipped_archive_dirs();
// The first "<dir>/<source_archive_name(entry)>" of `dirs` that is a regular file (no link)
// of the catalogued size and SHA-256; absent when none is.
std::optional<fs::path> find_shipped_archive(const MacLanguageModel& entry, const std::vector<fs::path>& dirs);

struct ImportOptions {
  std::optional<std::vector<fs::path>> package_dirs;  // absent: discover_cli_package_dirs()
  ProgressFn progress;
  CancelCheck cancel;
  PhaseFn phase;  // receives "importing" once a candidate is found
  std::function<std::optional<std::uint64_t>(const fs::path&)> free_space;  // test seam
};

// The resolved model directory of the imported version, or absent when no candidate held
// the catalogued data. Throws ModelInstallError: "cancelled", "invalid_catalog",
// "insufficient_space", "storage_unavailable", "activation_failed".
std::optional<fs::path> import_model_from_cli(const MacLanguageModel& entry, const fs::path& root,
                                              const ImportOptions& options = {});

}  // namespace quorvel::model_install
