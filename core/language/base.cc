/*
 * Supplies the do-nothing parts of a language pack and the pack's model lookup, which passes the
 * pack's own package names and required paths to the resolver.
 */
#include "core/language/base.h"

#include "core/text/unicode.h"

namespace quorvel::language {

std::shared_ptr<const NERModel> NoOpNER::instance() {
  static const std::shared_ptr<const NERModel> kInstance = std::make_shared<NoOpNER>();
  return kInstance;
}

PersonName NoOpNameParser::parse(std::string_view text) const {
  return PersonName{std::string(unicode::trim(text)), std::nullopt, std::nullopt};
}

// The lookup is repeated on each call, so the answer follows models being installed or removed.
bool LanguagePack::is_available() const { return !model_package || model_source().has_value(); }

std::optional<ModelSource> LanguagePack::model_source() const {
  if (!model_package) return std::nullopt;
  return resolve_model_source(*model_package, model_required_paths, alternate_model_package);
}

}  // namespace quorvel::language
