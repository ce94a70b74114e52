// Upload directories left behind by backends that died: "quorvel-webapp-<pid>-..." of a process
// that no longer exists, and legacy "quorvel-webapp-..." directories without a process id
// that are at least a day old.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace quorvel::desktop {

inline constexpr const char* kUploadDirPrefix = "quorvel-webapp-";

// True when a null signal reaches the process, or fails only for lack of permission.
bool process_running(pid_t pid);

// Removes the orphaned upload directories below `root` (default: the system temporary
// directory); returns those that no longer exist afterwards.
std::vector<std::filesystem::path> sweep_orphaned_upload_dirs(const std::optional<std::filesystem::path>& root = {},
                                                              std::optional<pid_t> current_pid = {},
                                                              long long legacy_max_age_seconds = 86400);

}  // namespace quorvel::desktop
