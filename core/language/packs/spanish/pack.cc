/*
 * Assembles a fresh LanguagePack for Spanish on each call and hands it back as a shared pointer.
 * The word lists are set as paths under the pack's data directory and are not opened here.
 * Detectors are created along with the pack, while the noise filter and the address finder are
 * callbacks that forward to the Spanish functions.
 */
#include "core/language/packs/spanish/pack.h"
#include "core/language/packs/spanish/party_roles.h"

#include "core/language/data_dir.h"
#include "core/language/packs/spanish/date_forms.h"
#include "core/language/packs/spanish/identifiers.h"
#include "core/language/name_parsers/name_parsers.h"
#include "core/language/packs/pack_support.h"
#include "core/language/packs/spanish/detectors.h"
#include "core/language/packs/spanish/filters.h"

namespace quorvel::language {

LanguagePackPtr make_spanish_pack() {
  auto pack = std::make_shared<LanguagePack>();
  const auto dir = pack_data_dir("spanish");
  pack->code = "es";
  pack->name = "Spanish";
  // Takes a raw pointer, so this argument gives the loader no share in owning the pack.
  pack->ner_model_loader = packs::model_loader_for(pack.get());
  pack->name_parser = std::make_shared<SpanishNameParser>();
  pack->cities_dict = dir / "cities.json";
  pack->regions_dict = dir / "regions.json";
  pack->legal_forms_dict = dir / "legal_forms.json";
  pack->address_markers = {"calle", "c/",    "avenida", "av.",       "avda.",    "plaza", "pza.", "paseo",
                           "carrer", "ronda", "camino",  "carretera", "ctra.",   "apartado", "piso"};
  pack->model_package = "es_core_news_lg";
  pack->ner_detectors = {std::make_shared<PersonEsDetector>(), std::make_shared<CompanyEsDetector>(),
                         std::make_shared<SpanishIdentifierDetector>()};
  pack->address_ner_filter = [](std::string_view text) { return spanish::is_spanish_ner_noise(text); };
  pack->structured_address_finder = [](std::string_view text) {
    return spanish::iter_spanish_structured_addresses(text);
  };
  // Keys are detector names. "legal_identifier_es" repeats the name SpanishIdentifierDetector
  // gives its base class, so a rename has to be made in both places.
  pack->ner_precedence = {
      {"legal_identifier_es", 95}, {"company_es_legal_form", 50}, {"person_es", 40}, {"company_es", 30}};
  pack->date_extension = &SPANISH_DATE_EXTENSION;
  pack->party_roles = spanish::party_roles();
  return pack;
}

}  // namespace quorvel::language
