/*
 * Runs the detectors one by one over the same blocks, handing each block view a pointer to the
 * profile already computed for that block.
 */
#include "core/detection/regex_detectors/pattern_pass.h"

#include <stdexcept>

namespace quorvel::patterns {

BlockProfile unfiltered_profile(std::string_view text) {
  BlockProfile p;
  p.digits.longest_run = 1 << 20;
  p.digits.non_ascii_digit = true;
  p.digits.run_lengths = ~std::uint64_t{0};
  p.longest_ascii_alnum_run = 1 << 20;
  // Validity is measured, not forced like the other fields, because find_all relies on it to
  // choose matching without a further check.
  p.valid_utf8 = utf8::is_valid(text);
  return p;
}

std::vector<std::vector<Entity>> PatternPass::run(const std::vector<TextBlock>& blocks) const {
  std::vector<BlockProfile> profiles;
  profiles.reserve(blocks.size());
  for (const TextBlock& block : blocks) profiles.push_back(profile_block(block.text));
  return run(blocks, profiles);
}

std::vector<std::vector<Entity>> PatternPass::run(const std::vector<TextBlock>& blocks,
                                                  const std::vector<BlockProfile>& profiles) const {
  // Checked before any scan, because the loops below index profiles by block position.
  if (profiles.size() != blocks.size()) throw std::invalid_argument("one profile per block is required");
  std::vector<std::vector<Entity>> found(detectors_.size());
  for (std::size_t d = 0; d < detectors_.size(); ++d) {
    const TextBlock* previous = nullptr;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (!blocks[b].text.empty()) detectors_[d]->scan_block(BlockView(blocks[b], previous, &profiles[b]), found[d]);
      // Set after empty blocks too, as detect does, so a detector sees the same predecessor either
      // way.
      previous = &blocks[b];
    }
    detectors_[d]->finish(found[d]);
  }
  return found;
}

}  // namespace quorvel::patterns
