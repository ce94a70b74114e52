// German person and company detection: the German model's spans cleaned with German word
// lists, companies extended over a following legal form, and pattern fallbacks that run only
// when the German model is installed.
#pragma once

#include "core/detection/ner_base.h"

namespace quorvel::language::german {

class PersonDeDetector : public NerDetectorBase {
 public:
  PersonDeDetector();
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
};

class CompanyDeDetector : public NerDetectorBase {
 public:
  CompanyDeDetector();
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
};

}  // namespace quorvel::language::german

namespace quorvel::language {
using german::CompanyDeDetector;
using german::PersonDeDetector;
}  // namespace quorvel::language
