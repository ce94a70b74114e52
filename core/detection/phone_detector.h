// Phone numbers, found with libphonenumber's matcher under the default regions RU, GB, US
// plus the phone regions of the language packs named in the document hint.
//
// Report dates ("12.03.2024") and year-and-amount pairs ("2023 - 1 250 000") are never
// phones; international numbers in three spaced groups ("+44 2071 8384", as OCR lays them
// out) are caught by a pattern when the matcher misses them. A national number found only
// under a language region (such as DE) carries its E.164 form as normalised text, so token
// assignment does not re-read it as Russian.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/detection/base.h"

namespace quorvel {

class PhoneDetector : public Detector, public BlockwiseDetector {
 public:
  // The matcher's answers per window text are remembered across calls and threads, up to
  // about `memo_bytes` (then forgotten and gathered again).
  explicit PhoneDetector(std::size_t memo_bytes = 16u << 20);
  ~PhoneDetector() override;

  const std::string& name() const override;
  TokenType token_type() const override { return TokenType::PHONE; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
  // Phones are the costliest detector on number-dense text (tables of contacts): the
  // pipeline splits their blocks between its threads.
  std::vector<Entity> detect_range(const std::vector<TextBlock>& blocks, std::size_t begin, std::size_t end,
                                   const DetectionContext& context) const override;

  // RU, GB, US, then each hinted pack's regions in pack-registry order, without repeats.
  static std::vector<std::string> regions_for_hint(const std::optional<std::string>& hint);
  // True for raw matcher text that is a report date/date range or a year with an amount.
  static bool is_report_number(std::string_view raw);

 private:
  struct Memo;
  std::unique_ptr<Memo> memo_;
};

}  // namespace quorvel
