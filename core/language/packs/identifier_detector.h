// The shared shape of the packs' identifier detectors (fiscal, tax, identity and register
// numbers of one language): a table of patterns whose group "value" is the finding, each
// with an optional check the value must pass. No model is needed, and the detectors run on
// documents of every language: contracts name foreign parties' numbers in their own words,
// so a pattern's evidence is its label (in any of the five languages) or its check digits,
// never the document's language hint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/base.h"
#include "core/text/regex.h"

namespace quorvel::language {

// The value's letters and digits, upper-cased, with every other character dropped;
// Unicode decimal digits become ASCII ones. The checksum helpers read this form.
std::string compact_identifier(std::string_view value);

// ISO 7064 MOD 11,10 over ASCII digits: true when the last digit is the check digit of the others.
bool mod11_10_valid(std::string_view digits);
// Luhn over ASCII digits: true when the last digit is the check digit of the others.
bool luhn_valid(std::string_view digits);

struct IdentifierPattern {
  // Has a group named "value".
  Regex pattern;
  // Receives the value's text; null when every match counts.
  bool (*valid)(std::string_view value) = nullptr;
  // When set, must occur in the `context_window` code points of the block before the value
  // (a label that several values may share, which the pattern itself would consume).
  std::optional<Regex> context_before;
  int context_window = 0;
  // False for a value that can be all letters (a fiscal code whose digits are all written as
  // letters); every other pattern is skipped on blocks without a digit.
  bool needs_digit = true;
};

// The patterns are tried in table order on every block; a value whose (block, start, end)
// was already found is not reported again. Findings come sorted by block id and start.
class IdentifierDetector : public Detector {
 public:
  // `patterns` must outlive the detector (the packs keep theirs in function-local statics).
  // `lang_code` is the identifiers' country language, recorded on each finding.
  IdentifierDetector(std::string name, std::string lang_code, const std::vector<IdentifierPattern>& patterns);

  const std::string& name() const override { return name_; }
  TokenType token_type() const override { return TokenType::NUMBER; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;

 private:
  std::string name_;
  std::string lang_code_;
  const std::vector<IdentifierPattern>& patterns_;
};

}  // namespace quorvel::language
