// Runs several pattern detectors over a document together. Each block's profile (digit runs,
// letter-and-digit runs, UTF-8 validity) is worked out once and shared by all of them, where
// each detector's own detect() works it out again. Detectors still run one after another over
// all blocks, which keeps each one's patterns hot in the cache. Each detector's findings are
// exactly those its own detect() gives, in the same order.
#pragma once

#include <vector>

#include "core/detection/regex_detectors/pattern_detector.h"

namespace quorvel::patterns {

// A profile for `text` that lets it through every prefilter (every digit-run length, the
// longest runs possible, a non-ASCII digit so the Unicode form of each digit pattern runs)
// with the text's own UTF-8 validity. A run with these gives the findings the detectors'
// patterns and gates give without any prefilter: the reference the prefilters must agree with.
BlockProfile unfiltered_profile(std::string_view text);

class PatternPass {
 public:
  explicit PatternPass(std::vector<const PatternDetector*> detectors) : detectors_(std::move(detectors)) {}

  // One list per detector, in the order the detectors were given.
  std::vector<std::vector<Entity>> run(const std::vector<TextBlock>& blocks) const;
  // The same with the blocks' profiles given, one per block. A profile only lets detectors
  // skip blocks that cannot hold a finding, so one that claims more digit or letter runs than
  // the text holds gives the same findings, only slower. Its valid_utf8 must be the text's own:
  // patterns run unchecked on text it calls valid.
  std::vector<std::vector<Entity>> run(const std::vector<TextBlock>& blocks,
                                       const std::vector<BlockProfile>& profiles) const;

 private:
  std::vector<const PatternDetector*> detectors_;
};

}  // namespace quorvel::patterns
