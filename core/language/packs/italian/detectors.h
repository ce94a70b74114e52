// Italian person and company detection: the Italian model's spans cleaned with Italian word
// lists (signature suffixes cut, headings and labels dropped), companies extended over a
// following legal form, and pattern fallbacks that run only when the model is installed.
#pragma once

#include "core/detection/ner_base.h"

namespace quorvel::language::italian {

class PersonItDetector : public NerDetectorBase {
 public:
  PersonItDetector();
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
};

class CompanyItDetector : public NerDetectorBase {
 public:
  CompanyItDetector();
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;

 protected:
  // A "MISC" span is a company only with a legal form in it or right after it.
  bool accept_span(const NERSpan& span, std::string_view block_text) const override;
};

}  // namespace quorvel::language::italian

namespace quorvel::language {
using italian::CompanyItDetector;
using italian::PersonItDetector;
}  // namespace quorvel::language
