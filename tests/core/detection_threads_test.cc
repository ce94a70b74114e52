// One document detected with 1, 2 and 4 detection threads: the same entities, in the same
// order, as the serial run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/detection/phone_detector.h"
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

// The pipeline splits the phone detector's blocks between its threads: any split into
// consecutive ranges, joined in order, gives detect()'s findings over all blocks.
TEST(DetectionThreads, PhoneRangesJoinToTheWholeRun) {
  std::vector<TextBlock> blocks = testing::generated_blocks(3, 60 * 1024);
  blocks.push_back(TextBlock{"tail", "+7 (495) 123-45-67, +44 20 7183 8750, (212) 555-0100", {}, std::nullopt});
  PhoneDetector phones;
  DetectionContext context;
  context.language_hint = "ru+en+de";
  const auto whole = phones.detect(blocks, context);
  ASSERT_GT(whole.size(), 20u);
  for (unsigned parts : {2u, 3u, 7u}) {
    const auto cuts = even_block_ranges(blocks, parts);
    std::vector<Entity> joined;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      auto part = phones.detect_range(blocks, cuts[i], cuts[i + 1], context);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, whole) << parts << " parts";
  }
}

// Ranges cover every block once, in order, none empty, at most as many as asked, and about
// equal in text when the blocks allow it.
TEST(DetectionThreads, EvenBlockRanges) {
  auto blocks_of_sizes = [](std::vector<std::size_t> sizes) {
    std::vector<TextBlock> blocks;
    for (std::size_t size : sizes)
      blocks.push_back(TextBlock{"b" + std::to_string(blocks.size()), std::string(size, 'x'), {}, std::nullopt});
    return blocks;
  };
  struct Case {
    std::vector<std::size_t> sizes;
    unsigned parts;
    std::vector<std::size_t> cuts;
  };
  const std::vector<Case> cases = {
      {{}, 2, {0, 0}},
      {{10}, 4, {0, 1}},
      {{10, 10, 10, 10}, 2, {0, 2, 4}},
      {{10, 10, 10, 10}, 4, {0, 1, 2, 3, 4}},
      {{10, 10, 10, 10}, 1, {0, 4}},
      {{100, 1, 1, 1}, 2, {0, 1, 4}},
      {{1, 1, 1, 100}, 2, {0, 4}},  // the text is all in the last block
      {{0, 0, 0}, 2, {0, 1, 3}},
      {{5, 5, 5}, 8, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.sizes) + " in " + std::to_string(c.parts));
    EXPECT_EQ(even_block_ranges(blocks_of_sizes(c.sizes), c.parts), c.cuts);
  }
}

}  // namespace
}  // namespace quorvel
