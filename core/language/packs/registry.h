// The registry of language packs, and the one process-wide registry holding the five packs
// in the order ru, en, es, de, it (the order of all_packs() and active() everywhere).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/language/base.h"
#include "core/models.h"

namespace quorvel::language {

class LanguagePackRegistry {
 public:
  // Throws std::invalid_argument "language pack '{code}' already registered".
  void register_pack(LanguagePackPtr pack);
  // The pack for `code`, or null.
  const LanguagePack* for_code(std::string_view code) const;
  // Every pack in registration order, whether or not its model is available.
  std::vector<const LanguagePack*> all_packs() const;
  // The packs whose is_available() is true now, in registration order. `config` is not consulted.
  std::vector<const LanguagePack*> active(const QuorvelConfig& config = {}) const;

 private:
  std::vector<LanguagePackPtr> packs_;
};

// Built on first call (thread-safe, once) and never changed afterwards, so reads need no lock.
const LanguagePackRegistry& default_registry();

}  // namespace quorvel::language
