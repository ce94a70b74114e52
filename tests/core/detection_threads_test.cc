// One document detected with 1, 2 and 4 detection threads: the same entities, in the same
// order, as the serial run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/pipeline.h"
#include "tests/support/differential_text.h"
#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

std::vector<Entity> detect_with_threads(const std::filesystem::path& path, const char* threads) {
  ::setenv("QUORVEL_DETECTION_THREADS", threads, 1);
  auto run = detect_document(path, QuorvelConfig{});
  ::unsetenv("QUORVEL_DETECTION_THREADS");
  return run.entities;
}

TEST(DetectionThreads, SameEntitiesForOneTwoAndFourThreads) {
  std::string text =
      "This Agreement is made between Acme Holdings LLC and John Smith, residing at 221B Baker Street, London.\n"
      "Настоящий договор заключён между ООО «Ромашка» в лице генерального директора Иванова Ивана Ивановича.\n";
  for (const auto& block : testing::generated_blocks(7, 40 * 1024)) text += block.text + "\n";
  testing::TempDir dir;
  const auto path = dir.write("mixed.txt", text);
  const auto serial = detect_with_threads(path, "1");
  ASSERT_GT(serial.size(), 100u);
  for (const char* threads : {"2", "4"}) EXPECT_EQ(detect_with_threads(path, threads), serial) << threads;
}

}  // namespace
}  // namespace quorvel
