// Russian person and company detection: the model's spans cleaned with Russian word lists,
// plus name, initials, quoted-legal-form and sole-proprietor fallbacks that run with or
// without a model.
#pragma once

#include "core/detection/ner_base.h"

namespace quorvel::language::russian {

class PersonRuDetector : public NerDetectorBase {
 public:
  PersonRuDetector();
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
};

class CompanyRuDetector : public NerDetectorBase {
 public:
  CompanyRuDetector();
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
};

}  // namespace quorvel::language::russian

namespace quorvel::language {
using russian::CompanyRuDetector;
using russian::PersonRuDetector;
}  // namespace quorvel::language
