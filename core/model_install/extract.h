// Safe extraction of a model archive (libarchive: tar in any compression, or zip). Every
// member is inspected before anything is written: no links or special files, no encrypted
// or duplicated members, no absolute or ".." names, no program code in the selected data,
// and a cap on the summed declared sizes. Then only the selected members are written, each
// into a file created exclusively with mode 0600, and the model data digest is checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/model_install/catalog.h"
#include "core/model_install/private_fs.h"

namespace quorvel::model_install {

// Extracts the model data of `entry` from `archive` into `model_dir` (created, 0700) and
// verifies the required paths and the model data digest. Returns the extracted files
// (relative path, size). Throws ModelInstallError: "unsafe_archive", "invalid_archive",
// "archive_too_large", "digest_mismatch", "insufficient_space", "storage_unavailable",
// "cancelled".
std::vector<std::pair<std::string, std::uint64_t>> extract_model_data(const MacLanguageModel& entry,
                                                                      const fs::path& archive,
                                                                      const fs::path& model_dir,
                                                                      const CancelCheck& cancel = {});

}  // namespace quorvel::model_install
