// The phone detector on candidate windows against its former whole-block matcher
// (tests/core/detection/phone_reference.cc): the same entities, in the same order, on
// generated number-dense text and on corpus text, under the default and the hinted regions.
#include <gtest/gtest.h>

#include <sstream>

#include "core/detection/phone_detector.h"
#include "core/detection/phone_windows.h"
#include "tests/core/detection/phone_reference.h"
#include "tests/support/differential_text.h"

namespace quorvel {
namespace {

std::string describe(const Entity& e) {
  std::ostringstream out;
  out << e.span().block_id() << " [" << e.span().start() << "," << e.span().end() << ") '" << e.text() << "' "
      << e.normalized_text().value_or("-");
  return out.str();
}

// Compares the whole document in one call (windows seen twice reuse their matches); on a
// difference, block by block, so that a failure names the block's text.
void expect_same_as_reference(const std::vector<TextBlock>& blocks, const std::optional<std::string>& hint) {
  DetectionContext context;
  context.language_hint = hint;
  const PhoneDetector detector;
  const auto all = detector.detect(blocks, context);
  if (all == testing::reference_phone_detect(blocks, context)) return;
  int differing = 0;
  for (const auto& block : blocks) {
    const std::vector<TextBlock> one{block};
    const auto got = detector.detect(one, context);
    const auto expected = testing::reference_phone_detect(one, context);
    if (got == expected) continue;
    if (++differing > 5) continue;
    std::string report = "block: " + block.text + "\n  reference:";
    for (const auto& e : expected) report += "\n    " + describe(e);
    report += "\n  windows:";
    for (const auto& e : got) report += "\n    " + describe(e);
    ADD_FAILURE() << report;
  }
  ADD_FAILURE() << differing << " blocks differ under hint " << hint.value_or("(none)")
                << (differing == 0 ? " (only when read together)" : "");
}

TEST(PhoneDifferential, GeneratedTextUnderEveryHint) {
  auto blocks = testing::generated_blocks(20241217, 200 * 1024);
  // Repeated blocks, as headers and footers repeat, read from the matches remembered.
  for (std::size_t i = 0; i < 200; ++i) {
    TextBlock again = blocks[i];
    again.block_id += "/again";
    blocks.push_back(std::move(again));
  }
  for (const auto& hint : std::vector<std::optional<std::string>>{std::nullopt, "ru+en", "ru+en+it+de"})
    expect_same_as_reference(blocks, hint);
}

TEST(PhoneDifferential, CorpusText) {
  const auto blocks = testing::corpus_blocks(1200 * 1024);
  if (blocks.empty()) GTEST_SKIP() << "the shared corpora are not on this machine";
  expect_same_as_reference(blocks, "ru+en+it+de");
}

// Blocks built so that windows split them: numbers far apart, numbers joined by long runs
// of spaces and commas, extensions after a gap, numbers at both ends of the block.
TEST(PhoneDifferential, WindowEdges) {
  const std::string pad(300, 'a');
  const std::vector<std::string> texts = {
      "+7 (495) 123-45-67" + pad + "+44 20 7946 0018" + pad + "(212) 555-0100",
      "(212) 555-0100" + std::string(200, ' ') + "ext 12 and (212) 555-0199" + std::string(300, ',') + "x3",
      pad + " 8 (812) 123-45-67, доб. 123" + pad + "2024-01-02 08:00 then 2024-01-02 08" + pad,
      "Tel " + std::string(15, 'a') + "+7 495 123 45 67" + std::string(15, 'a') + "17",
      "2024-01-02 08" + std::string(14, 'z') + ":30 and 2024-01-02 08:30",
      "%8005550100 abc8005550100 8005550100def " + pad + "(((+7))) 495 123 45 67",
      "٠٢٠ ٧٩٤٦ ٠٠١٨ " + pad + " ０２０ ７９４６ ００１８",
  };
  std::vector<TextBlock> blocks;
  for (const auto& t : texts) blocks.push_back(TextBlock{"edge/" + std::to_string(blocks.size()), t, {}, std::nullopt});
  expect_same_as_reference(blocks, "ru+en+de");
  // The first block's three numbers are read in three windows.
  EXPECT_EQ(phone_windows::find(texts[0]).size(), 3u);
}

}  // namespace
}  // namespace quorvel
