// Spanish person and company detection: the Spanish model's spans with the pack's noise
// predicate applied, companies extended over a following legal form. No pattern fallbacks.
#pragma once

#include "core/detection/ner_base.h"

namespace quorvel::language::spanish {

class PersonEsDetector : public NerDetectorBase {
 public:
  PersonEsDetector();
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
};

class CompanyEsDetector : public NerDetectorBase {
 public:
  CompanyEsDetector();
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;

 protected:
  // A "MISC" span is a company only with a legal form in it or right after it.
  bool accept_span(const NERSpan& span, std::string_view block_text) const override;
};

}  // namespace quorvel::language::spanish

namespace quorvel::language {
using spanish::CompanyEsDetector;
using spanish::PersonEsDetector;
}  // namespace quorvel::language
