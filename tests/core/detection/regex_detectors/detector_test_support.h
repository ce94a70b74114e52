// Running one detector over a few blocks of text in tests.
#pragma once

#include <string>
#include <vector>

#include "core/detection/base.h"
#include "core/models.h"

namespace quorvel::testing {

std::vector<TextBlock> blocks_of(const std::vector<std::string>& texts);
// Every finding of `detector` over the blocks.
std::vector<Entity> run(const Detector& detector, const std::vector<std::string>& texts);
// The texts of the findings, in the detector's order.
std::vector<std::string> found(const Detector& detector, const std::vector<std::string>& texts);
std::vector<std::string> found(const Detector& detector, const std::string& text);

// One row of a table of cases: the block texts (the last one is where findings are expected
// unless the row says otherwise) and the finding texts expected over all blocks.
struct Case {
  std::vector<std::string> blocks;
  std::vector<std::string> expected;
};
// Checks every case and that each entity's text equals its span's code points of its block.
void check_cases(const Detector& detector, const std::vector<Case>& cases);

}  // namespace quorvel::testing
