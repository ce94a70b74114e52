// Addresses, found two ways: street-address patterns (English-language and Russian shapes,
// plus the packs' structured finders) and the location spans of the usable packs' models,
// with bare country names and the packs' noise filtered out.
#pragma once

#include <string_view>

#include "core/detection/base.h"

namespace quorvel {

// True when every word of the span (runs of Latin/Cyrillic letters, "." and "-") is a word of
// a country name ("Российская Федерация", "U.S.A.", "United Kingdom").
bool is_bare_country_name(std::string_view text);

class AddressDetector : public Detector {
 public:
  AddressDetector();
  const std::string& name() const override { return name_; }
  TokenType token_type() const override { return TokenType::ADDRESS; }
  // Every registered pack's code, in registry order.
  std::optional<std::vector<std::string>> requires_language() const override;
  bool reads_pack_models() const override { return true; }
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;

 private:
  std::string name_ = "address";
};

}  // namespace quorvel
