/*
 * Helpers that turn plain strings into text blocks, put one detector through them and compare what
 * it reports. Each string becomes a block whose id is its position in the list, so a finding can
 * be traced back to its input. check_cases builds its blocks itself, because it needs them again
 * to look up the text behind each span.
 */
#include "tests/core/detection/regex_detectors/detector_test_support.h"

#include <gtest/gtest.h>

#include <map>

#include "core/text/utf8.h"

namespace quorvel::testing {

std::vector<TextBlock> blocks_of(const std::vector<std::string>& texts) {
  std::vector<TextBlock> blocks;
  for (std::size_t i = 0; i < texts.size(); ++i) blocks.push_back(TextBlock{"line/" + std::to_string(i), texts[i]});
  return blocks;
}

std::vector<Entity> run(const Detector& detector, const std::vector<std::string>& texts) {
  return detector.detect(blocks_of(texts), DetectionContext{});
}

std::vector<std::string> found(const Detector& detector, const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& e : run(detector, texts)) out.push_back(e.text());
  return out;
}

std::vector<std::string> found(const Detector& detector, const std::string& text) {
  return found(detector, std::vector<std::string>{text});
}

void check_cases(const Detector& detector, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string where;
    for (const auto& b : c.blocks) where += "[" + b + "] ";
    auto blocks = blocks_of(c.blocks);
    auto entities = detector.detect(blocks, DetectionContext{});
    std::vector<std::string> texts;
    std::map<std::string, std::string> by_id;
    // Kept by id because a span names its block by id; at() below throws if a detector reports an
    // id that was not passed in.
    for (const auto& b : blocks) by_id[b.block_id] = b.text;
    for (const auto& e : entities) {
      texts.push_back(e.text());
      EXPECT_EQ(e.detector(), detector.name()) << where;
      EXPECT_EQ(e.type(), detector.token_type()) << where;
      // Span ends count code points, so a detector reporting byte offsets fails here once a
      // Cyrillic letter precedes the finding.
      EXPECT_EQ(utf8::substr_cp(by_id.at(e.span().block_id()), e.span().start(), e.span().end()), e.text()) << where;
    }
    // Comparing whole vectors also fails on a surplus, missing or reordered finding.
    EXPECT_EQ(texts, c.expected) << "in " << where;
  }
}

}  // namespace quorvel::testing
