// E-mail addresses: ASCII local part, hyphen-safe domain labels, a final label of two or
// more letters. Word boundaries are Unicode-aware, so an address glued to a preceding
// letter of any script is not found.
#pragma once

#include "core/detection/base.h"

namespace quorvel {

class EmailDetector : public Detector {
 public:
  const std::string& name() const override;
  TokenType token_type() const override { return TokenType::EMAIL; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;
};

}  // namespace quorvel
