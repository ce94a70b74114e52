// English person and company detection: the model's spans cleaned with English word lists,
// plus pattern fallbacks that run with or without a model.
#pragma once

#include "core/detection/ner_base.h"

namespace quorvel::language::english {

class PersonEnDetector : public NerDetectorBase {
 public:
  PersonEnDetector();
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
};

class CompanyEnDetector : public NerDetectorBase {
 public:
  CompanyEnDetector();
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
};

}  // namespace quorvel::language::english

namespace quorvel::language {
using english::CompanyEnDetector;
using english::PersonEnDetector;
}  // namespace quorvel::language
