/*
 * Works out which part of a batch this worker takes and which part a file belongs to. The worker's
 * shard comes from a K/N text or from the job scheduler's variables, and either way ends as a
 * 1-based index and a count. shard_path gives a file a text key and shard_of hashes that key into
 * the same 1-based range, so the two can be compared. Workers must share the count and the keys,
 * or files would be taken twice or not at all.
 */
#include "core/batch/shard.h"

#include <charconv>
#include <stdexcept>

namespace quorvel::batch {

namespace {

constexpr unsigned kMaxShards = 100000;

// Accepts the whole text or nothing: "2x", "+2", " 2", an empty text and a value too large for
// unsigned all give nullopt.
std::optional<unsigned> number(std::string_view text) {
  unsigned n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

}  // namespace

Shard parse_shard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) throw std::invalid_argument("--shard needs K/N (for example 2/8) or auto");
  auto k = number(text.substr(0, slash)), n = number(text.substr(slash + 1));
  if (!k || !n || *n < 1 || *n > kMaxShards || *k < 1 || *k > *n)
    throw std::invalid_argument("--shard K/N needs 1 <= K <= N <= " + std::to_string(kMaxShards) + ", not " +
                                std::string(text));
  return {*k, *n};
}

Shard shard_from_environment(const std::function<std::optional<std::string>(const char*)>& env,
                             std::optional<unsigned> count) {
  if (auto k8s = env("JOB_COMPLETION_INDEX")) {
    auto index = number(*k8s);
    if (!index) throw std::invalid_argument("JOB_COMPLETION_INDEX is not a number: " + *k8s);
    if (!count) throw std::invalid_argument("--shard auto in a Kubernetes Indexed Job needs --shards N (its completions)");
    if (*index >= *count)
      throw std::invalid_argument("JOB_COMPLETION_INDEX " + *k8s + " is not below --shards " + std::to_string(*count));
    // The job index counts from 0: index 3 of 8 is shard 4/8.
    return {*index + 1, *count};
  }
  if (auto task = env("SLURM_ARRAY_TASK_ID")) {
    auto id = number(*task);
    auto total = env("SLURM_ARRAY_TASK_COUNT");
    auto n = total ? number(*total) : std::nullopt;
    auto min_text = env("SLURM_ARRAY_TASK_MIN");
    // An unset variable takes its default, but one that is set and unreadable gives nullopt and is
    // refused below.
    auto min = min_text ? number(*min_text) : std::optional<unsigned>(0);
    auto step_text = env("SLURM_ARRAY_TASK_STEP");
    auto step = step_text ? number(*step_text) : std::optional<unsigned>(1);
    if (!id || !n || !min || !step || *step < 1 || *n < 1 || *n > kMaxShards)
      throw std::invalid_argument("--shard auto: the Slurm array variables are incomplete");
    if (count && *count != *n)
      throw std::invalid_argument("--shards " + std::to_string(*count) + " differs from the Slurm array's " + *total +
                                  " tasks");
    // Tasks are numbered from SLURM_ARRAY_TASK_MIN by SLURM_ARRAY_TASK_STEP (--array=0-9:2).
    // A list of task ids (--array=1,4,9) is not a range; its tasks would not agree on shards.
    if (*id < *min || (*id - *min) % *step != 0 || (*id - *min) / *step >= *n)
      throw std::invalid_argument("--shard auto: Slurm array task " + *task +
                                  " is not in the array's range (use --array=M-N or M-N:STEP)");
    // With --array=0-9:2 the ids are 0, 2, 4, 6 and 8, so n is 5 and id 6 gives 6 / 2 + 1 = shard
    // 4.
    return {(*id - *min) / *step + 1, *n};
  }
  throw std::invalid_argument(
      "--shard auto needs JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) or SLURM_ARRAY_TASK_ID (a Slurm array)");
}

unsigned shard_of(std::string_view relative_path, unsigned count) {
  std::uint64_t h = 14695981039346656037ull;
  // The unsigned type matters: a signed char would sign-extend bytes above 127 and change the
  // hash. count must not be 0, as it divides below.
  for (unsigned char c : relative_path) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<unsigned>(h % count) + 1;
}

std::string shard_path(const BatchInput& input, const std::optional<std::filesystem::path>& out_dir) {
  if (out_dir) {
    auto rel = input.output.lexically_relative(*out_dir);
    // An output outside out_dir falls through to the input path, which workers must then name
    // alike.
    if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
  }
  return input.input.lexically_normal().generic_string();
}

}  // namespace quorvel::batch
