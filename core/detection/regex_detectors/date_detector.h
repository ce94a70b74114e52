// The date detector ("date", DATE): every date in a block is masked, whatever its role
// (contract dates, birth dates, deadlines, periods).
//
// Two passes per block:
//   1. a pattern sweep: numeric dates, ISO dates, English "Month day[, year]", followed by
//      the extra date shapes of every registered language pack;
//   2. the free-text date search (core/dates) in Russian and English, whose results are
//      cleaned by the false-positive rules below and trimmed of trailing connectors.
// A search result that covers pattern matches and extends them replaces them, so a date is
// never masked only in part ("21 November 2023" rather than "November 2023").
// Language packs take part only through their DateLanguageExtension; a pack's veto applies
// when the document has no language hint or the hint names one of its parse languages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/base.h"
#include "core/language/date_extension.h"
#include "core/text/regex.h"

namespace quorvel {

class DateDetector : public Detector {
 public:
  // Uses the date extensions of every registered language pack.
  DateDetector();
  explicit DateDetector(std::vector<const language::DateLanguageExtension*> extensions);

  const std::string& name() const override;
  TokenType token_type() const override { return TokenType::DATE; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;

  // The combined pattern of the pattern pass.
  const Regex& pattern() const { return pattern_; }

  // The search-result rules, exposed for tests. `byte_start`/`byte_end` locate `substring`
  // in `text`.
  static bool is_search_false_positive(std::string_view substring, std::string_view text, std::size_t byte_start,
                                       std::size_t byte_end);
  // "2022 год в" -> "2022 год": drops trailing connector words (в, на, the, and, of, ...).
  static std::string trim_trailing_connectors(std::string_view text);

 private:
  std::vector<const language::DateLanguageExtension*> extensions_;
  Regex pattern_;
};

// The date extensions of the registered language packs, in pack-registry order.
std::vector<const language::DateLanguageExtension*> registered_date_extensions();

// "ru", "en", then every registered extension's parse languages, first occurrence kept
// (ru, en, es, de, it with the five packs). Computed once.
const std::vector<std::string>& date_languages();

// The document language hint read as language codes: lower-cased and trimmed; absent, "",
// "und" and "unknown" give none; "," counts as "+"; empty parts, "und" and "unknown" dropped.
std::vector<std::string> hint_codes(const std::optional<std::string>& hint);

}  // namespace quorvel
