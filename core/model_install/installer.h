// Installation, activation, removal and sweeping of model packages below a model root:
//
//   .downloads/{package}-{version}-{sha12}.tar.xz.part   the archive as downloaded so far
//   {package}/current.json                                 the active version
//   {package}/{version}/install.json, model/               one installed version
//   .tmp-{package}-{32 hex}/version/                       an installation in progress
//   .tmp-{package}-cli-{32 hex}/version/                   an import in progress
//   .trash-{package}-{32 hex}/                             a package being removed
//   {package}/.old-{version}-{32 hex}/                     the previous copy during a switch
//
// Directories are 0700, files 0600; a model becomes visible only through the rename of its
// version directory and of current.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/model_install/catalog.h"
#include "core/model_install/download.h"
#include "core/model_install/install_error.h"
#include "core/model_install/private_fs.h"

namespace quorvel::model_install {

// ~/.local/share/quorvel/models ($XDG_DATA_HOME/quorvel/models when that is set).
fs::path default_model_root();

fs::path partial_download_path(const fs::path& root, const MacLanguageModel& entry);

struct InstallOptions {
  std::optional<HttpClient> client;  // absent: a client with the defaults
  ProgressFn progress;
  CancelCheck cancel;
  // Free-space probe; absent: statvfs of the root. A seam for tests of the space rule.
  std::function<std::optional<std::uint64_t>(const fs::path&)> free_space;
};

// Downloads (or resumes), verifies, extracts and activates `entry`; returns the resolved
// model directory. Throws ModelInstallError.
fs::path install_model(const MacLanguageModel& entry, const fs::path& root, const InstallOptions& options = {});

// Installs from a complete archive on disk (a bundle copied in by hand): the file is copied
// into the partial download and goes through the same verification, without any request.
fs::path install_model_from_file(const MacLanguageModel& entry, const fs::path& root, const fs::path& archive,
                                 const InstallOptions& options = {});

// Moves the staged version directory into place as {package}/{version} and writes
// current.json; on failure restores the previous version and throws "activation_failed".
void activate_staged_version(const MacLanguageModel& entry, const fs::path& root, const fs::path& staged);

// The install.json record of a staged version (the import adds "source": "terminal").
nlohmann::json install_record(const MacLanguageModel& entry, bool from_terminal = false);

// Deletes the package and its partial download; a missing package is not an error.
// Throws "remove_failed".
void remove_model(const MacLanguageModel& entry, const fs::path& root);

// Bytes of the regular files below the resolved model directory (links not followed), 0
// when the model does not resolve.
std::uint64_t model_size(const MacLanguageModel& entry, const fs::path& root);

// The resolved model directory of `entry`, or absent.
std::optional<fs::path> resolved_model(const MacLanguageModel& entry, const fs::path& root);

// Deletes every ".tmp-*" and ".trash-*" entry directly below `root`, ignoring errors.
void cleanup_interrupted_installs(const fs::path& root);

// Result of re-checking an installed model against the catalogue.
struct VerifyResult {
  bool installed = false;
  bool ok = false;
  std::string reason;  // a reason code when !ok and installed
};
VerifyResult verify_model(const MacLanguageModel& entry, const fs::path& root);

}  // namespace quorvel::model_install
