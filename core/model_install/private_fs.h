// File-system helpers of model delivery: private directories (0700) and files (0600),
// atomic JSON records, examinations that never follow links, and quiet tree removal.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::model_install {

namespace fs = std::filesystem;
using CancelCheck = std::function<bool()>;
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;
using PhaseFn = std::function<void(const std::string& phase)>;

// A fresh random 128-bit value as 32 lower-case hexadecimal digits.
std::string random_hex32();

// Creates `dir` and its missing parents with mode 0700 and sets `dir` itself to 0700.
// Throws std::system_error.
void make_private_dir(const fs::path& dir);

// The record as the layout writes it: keys sorted, ", " and ": " separators, non-ASCII
// escaped, one final line feed.
std::string format_record(const nlohmann::json& record);
// Writes `record` onto `path` through ".{name}.{32 hex}.tmp" (exclusive, 0600, fsync,
// rename). Throws std::system_error.
void write_private_json(const fs::path& path, const nlohmann::json& record);

// lstat(2) of `path`: absent when it does not exist; throws std::system_error on another error.
std::optional<struct stat> lstat_path(const fs::path& path);

// Deletes a tree without following links; errors are ignored. True when nothing is left.
bool remove_tree_quiet(const fs::path& path);

// Sets 0700 on `dir` and every directory below it and 0600 on every file, never following
// links; checks `cancel` before each entry (throws "cancelled"); mode failures are ignored.
void make_tree_private(const fs::path& dir, const CancelCheck& cancel);

// Bytes available to an unprivileged user on the file system of `path` (statvfs).
std::optional<std::uint64_t> available_space(const fs::path& path);

// Regular files below `dir` as (relative "/"-separated path, size), sorted by path; links
// are neither followed nor listed. Throws std::system_error.
std::vector<std::pair<std::string, std::uint64_t>> list_regular_files(const fs::path& dir);

// True when `err` reports a full device or quota.
bool is_no_space(int err);

}  // namespace quorvel::model_install
