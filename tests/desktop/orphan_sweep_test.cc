/*
 * Fills a root with upload directories named after dead, running and impossible process ids,
 * sweeps it once, and checks that the returned paths and the disk agree for each entry. A name
 * holding a process id is judged by that process, a legacy name by its age. A second test pins the
 * process check alone.
 */
#include "desktop/orphan_sweep.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <ctime>

#include "tests/support/temp_dir.h"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

// The child has exited and been reaped by the time its id is returned; before waitpid it would be
// a zombie, which still occupies its id.
pid_t dead_pid() {
  pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers the child inherited from the test binary.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void age(const fs::path& p, long long seconds) {
  struct utimbuf times {};
  times.actime = times.modtime = std::time(nullptr) - seconds;
  ::utime(p.c_str(), &times);
}

TEST(OrphanSweep, RemovesDirectoriesOfDeadProcessesAndOldLegacyOnes) {
  TempDir root;
  const pid_t own = ::getpid();
  const pid_t gone = dead_pid();
  struct Case {
    std::string name;
    enum { kDir, kFile } kind;
    long long age_seconds;
    bool removed;
  } cases[] = {
      {"quorvel-webapp-" + std::to_string(gone) + "-abc", Case::kDir, 0, true},    // its process is gone
      {"quorvel-webapp-" + std::to_string(own) + "-abc", Case::kDir, 0, false},    // our own
      {"quorvel-webapp-1-abc", Case::kDir, 0, false},                              // a running process
      {"quorvel-webapp-99999999999-abc", Case::kDir, 0, true},                     // no such process id
      {"quorvel-webapp-k3j4h5", Case::kDir, 86400 + 60, true},                     // legacy, over a day old
      {"quorvel-webapp-k3j4h6", Case::kDir, 3600, false},                          // legacy, recent
      {"quorvel-webapp-" + std::to_string(gone) + "-file", Case::kFile, 0, false},  // a plain file
      {"quorvel-other-" + std::to_string(gone) + "-abc", Case::kDir, 0, false},     // not ours
  };
  for (const auto& c : cases) {
    fs::path p = root / c.name;
    if (c.kind == Case::kDir) {
      fs::create_directories(p / "inner");
      root.write(c.name + "/inner/upload.docx", "x");
    } else {
      root.write(c.name, "x");
    }
    // Comes last, because creating inner updates the directory's own modification time and would
    // make an old legacy entry look new.
    age(p, c.age_seconds);
  }
  auto removed = sweep_orphaned_upload_dirs(root.path(), own);
  for (const auto& c : cases) {
    bool reported = std::find(removed.begin(), removed.end(), root / c.name) != removed.end();
    EXPECT_EQ(reported, c.removed) << c.name;
    EXPECT_EQ(fs::exists(root / c.name), !c.removed) << c.name;
  }
  // Catches a reported path that is not in the table.
  EXPECT_EQ(removed.size(), 3u);
}

TEST(OrphanSweep, ProcessRunningOnlyWhenTheSystemKnowsIt) {
  EXPECT_TRUE(process_running(::getpid()));
  EXPECT_TRUE(process_running(1));
  EXPECT_FALSE(process_running(dead_pid()));
  EXPECT_FALSE(process_running(0));
}

}  // namespace
}  // namespace quorvel::desktop
