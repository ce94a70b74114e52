// Shards of a batch: many workers (a Kubernetes Indexed Job, a Slurm array) each take the
// files of one shard of the same paths, chosen by a stable hash of each file's relative
// path, so every worker agrees without talking to the others.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/batch/folder_walk.h"

namespace quorvel::batch {

struct Shard {
  unsigned index = 1;  // 1-based
  unsigned count = 1;
  bool operator==(const Shard&) const = default;
};

// "K/N" with 1 <= K <= N <= 100000. Throws std::invalid_argument with a one-line message.
Shard parse_shard(std::string_view text);

// --shard auto: from a Kubernetes Indexed Job (JOB_COMPLETION_INDEX, 0-based, with `count`
// from --shards N) or a Slurm array (SLURM_ARRAY_TASK_ID from SLURM_ARRAY_TASK_MIN by
// SLURM_ARRAY_TASK_STEP, and SLURM_ARRAY_TASK_COUNT). `env` reads a variable (nullopt when unset). Throws
// std::invalid_argument when neither is there or the values disagree.
Shard shard_from_environment(const std::function<std::optional<std::string>(const char*)>& env,
                             std::optional<unsigned> count);

// The shard (1-based) of a relative path: FNV-1a of its UTF-8 bytes, '/' separated.
unsigned shard_of(std::string_view relative_path, unsigned count);

// The relative path a shard is chosen by: the output's path below `out_dir` (which mirrors
// the input's place below the named folder), else the input path as named.
std::string shard_path(const BatchInput& input, const std::optional<std::filesystem::path>& out_dir);

}  // namespace quorvel::batch
