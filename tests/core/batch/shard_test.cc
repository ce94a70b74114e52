/*
 * Checks how a batch is divided among machines: a shard is given as text or derived from the job
 * scheduler's variables, and files are then assigned to shards by a path that does not depend on
 * where the tree is mounted. Shards are numbered from 1 to N throughout, although the schedulers
 * may count from 0. Machines share no state, so they must reach the same assignment on their own.
 */
#include "core/batch/shard.h"

#include <map>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quorvel::batch {
namespace {

TEST(Shard, ParsesKOfNAndRefusesTheRest) {
  EXPECT_EQ(parse_shard("1/1"), (Shard{1, 1}));
  EXPECT_EQ(parse_shard("3/8"), (Shard{3, 8}));
  EXPECT_EQ(parse_shard("8/8"), (Shard{8, 8}));
  // The whole text has to match, so a sign, a leading space or a third part is refused, as are a
  // number outside 1 to N and a count of 100001.
  for (const char* bad : {"0/3", "4/3", "3", "/3", "3/", "a/3", "1/0", "-1/3", "1/3/5", "1/100001", " 1/3"})
    EXPECT_THROW(parse_shard(bad), std::invalid_argument) << bad;
}

TEST(Shard, AutoReadsAKubernetesIndexedJobOrASlurmArray) {
  using Env = std::map<std::string, std::string>;
  // The Kubernetes index starts at 0 and needs the count from the caller: index 2 of 3 is shard
  // 3/3. For Slurm the shard is (id - min) / step + 1, so id 6 with min 0 and step 2 is 4 of 5. Id
  // 5 falls between steps and id 10 would be the sixth of five, so both are refused, as is a
  // caller's count that differs from the array's.
  struct Case {
    Env env;
    std::optional<unsigned> shards;
    std::optional<Shard> expected;  // nullopt: refused
  } cases[] = {
      {{{"JOB_COMPLETION_INDEX", "0"}}, 3, Shard{1, 3}},
      {{{"JOB_COMPLETION_INDEX", "2"}}, 3, Shard{3, 3}},
      {{{"JOB_COMPLETION_INDEX", "3"}}, 3, std::nullopt},
      {{{"JOB_COMPLETION_INDEX", "1"}}, std::nullopt, std::nullopt},
      {{{"JOB_COMPLETION_INDEX", "x"}}, 3, std::nullopt},
      {{{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "3"}, {"SLURM_ARRAY_TASK_MIN", "0"}}, {}, Shard{1, 3}},
      {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}}, {}, Shard{3, 3}},
      {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, 3, Shard{3, 3}},
      {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, 4, std::nullopt},
      {{{"SLURM_ARRAY_TASK_ID", "6"}, {"SLURM_ARRAY_TASK_COUNT", "3"}, {"SLURM_ARRAY_TASK_MIN", "2"}}, {}, std::nullopt},
      {{{"SLURM_ARRAY_TASK_ID", "1"}}, {}, std::nullopt},
      // --array=0-9:2: tasks 0, 2, 4, 6, 8.
      {{{"SLURM_ARRAY_TASK_ID", "6"}, {"SLURM_ARRAY_TASK_COUNT", "5"}, {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_STEP", "2"}}, {}, Shard{4, 5}},
      {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_COUNT", "5"}, {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_STEP", "2"}}, {}, std::nullopt},
      {{{"SLURM_ARRAY_TASK_ID", "10"}, {"SLURM_ARRAY_TASK_COUNT", "5"}, {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_STEP", "2"}}, {}, std::nullopt},
      {{}, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    // Stands in for the process environment, so the real variables are neither read nor changed; a
    // missing name gives nullopt.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    if (c.expected)
      EXPECT_EQ(shard_from_environment(env, c.shards), *c.expected) << shown;
    else
      EXPECT_THROW(shard_from_environment(env, c.shards), std::invalid_argument) << shown;
  }
}

// Every file falls in exactly one shard of N, the shards share the files about evenly, and a
// file's shard depends on its path below the output folder only, not on where the tree lies.
TEST(Shard, EveryFileInOneShardWhereverTheTreeLies) {
  std::vector<std::string> rel;
  for (int i = 0; i < 3000; ++i) rel.push_back("acme/box" + std::to_string(i % 17) + "/doc" + std::to_string(i) + ".anonymized.docx");
  for (unsigned n : {1u, 2u, 3u, 7u}) {
    std::map<unsigned, int> sizes;
    for (const auto& r : rel) {
      const unsigned k = shard_of(r, n);
      ASSERT_GE(k, 1u);
      ASSERT_LE(k, n);
      ++sizes[k];
    }
    // As many entries as shards means that none is left without files.
    EXPECT_EQ(sizes.size(), n);
    // For 7 shards the even share is about 429 files, and the 15 percent margin accepts 365 to
    // 492.
    for (const auto& [k, size] : sizes) EXPECT_NEAR(size, 3000.0 / n, 3000.0 / n * 0.15) << k << " of " << n;
  }
  const BatchInput here{"/mnt/a/acme/x/doc.txt", "/out/a/acme/x/doc.anonymized.txt", "txt"};
  const BatchInput there{"/data/acme/x/doc.txt", "/volumes/out/acme/x/doc.anonymized.txt", "txt"};
  EXPECT_EQ(shard_path(here, std::filesystem::path("/out/a")), "acme/x/doc.anonymized.txt");
  // A trailing slash on the output folder makes no difference, and neither do the different roots
  // of the two trees.
  EXPECT_EQ(shard_path(here, std::filesystem::path("/out/a/")), shard_path(there, std::filesystem::path("/volumes/out")));
  // With no output folder there is nothing to be relative to, so the input path is used as given.
  EXPECT_EQ(shard_path({"notes/a.txt", "notes/a.anonymized.txt", ""}, std::nullopt), "notes/a.txt");
}

}  // namespace
}  // namespace quorvel::batch
