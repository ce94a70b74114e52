/*
 * Keeps the packs in one owning list and answers lookups by walking it, so registration order sets
 * the order of the results. Callers get plain pointers borrowed from that list, usable only while
 * the registry lives; growing the list moves the owners, not the packs.
 */
#include "core/language/packs/registry.h"

#include <stdexcept>

#include "core/language/packs/english/pack.h"
#include "core/language/packs/german/pack.h"
#include "core/language/packs/italian/pack.h"
#include "core/language/packs/russian/pack.h"
#include "core/language/packs/spanish/pack.h"

namespace quorvel::language {

void LanguagePackRegistry::register_pack(LanguagePackPtr pack) {
  // Checked before the move, so a refused pack leaves the list unchanged. The pack must not be
  // null, since its code is read here.
  if (for_code(pack->code)) throw std::invalid_argument("language pack '" + pack->code + "' already registered");
  packs_.push_back(std::move(pack));
}

const LanguagePack* LanguagePackRegistry::for_code(std::string_view code) const {
  for (const auto& p : packs_)
    if (p->code == code) return p.get();
  return nullptr;
}

std::vector<const LanguagePack*> LanguagePackRegistry::all_packs() const {
  std::vector<const LanguagePack*> out;
  for (const auto& p : packs_) out.push_back(p.get());
  return out;
}

std::vector<const LanguagePack*> LanguagePackRegistry::active(const QuorvelConfig&) const {
  std::vector<const LanguagePack*> out;
  for (const auto& p : packs_)
    if (p->is_available()) out.push_back(p.get());
  return out;
}

const LanguagePackRegistry& default_registry() {
  // A function-local static is initialised exactly once even under concurrent first calls;
  // later calls read it without locking.
  static const LanguagePackRegistry registry = [] {
    // If a factory or a duplicate code throws, the static stays uninitialised and the next call
    // builds again.
    LanguagePackRegistry r;
    r.register_pack(make_russian_pack());
    r.register_pack(make_english_pack());
    r.register_pack(make_spanish_pack());
    r.register_pack(make_german_pack());
    r.register_pack(make_italian_pack());
    return r;
  }();
  return registry;
}

}  // namespace quorvel::language
