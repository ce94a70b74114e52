/*
 * Assembles the Italian pack: it fills one LanguagePack with word-list paths, detectors, address
 * hooks and party roles, and hands it out as a shared pointer. Files are only named here, and the
 * model loader is only stored.
 */
#include "core/language/packs/italian/pack.h"
#include "core/language/packs/italian/party_roles.h"

#include "core/language/data_dir.h"
#include "core/language/packs/italian/date_forms.h"
#include "core/language/packs/italian/identifiers.h"
#include "core/language/name_parsers/name_parsers.h"
#include "core/language/packs/italian/detectors.h"
#include "core/language/packs/italian/filters.h"
#include "core/language/packs/pack_support.h"

namespace quorvel::language {

LanguagePackPtr make_italian_pack() {
  auto pack = std::make_shared<LanguagePack>();
  const auto dir = pack_data_dir("italian");
  pack->code = "it";
  pack->name = "Italian";
  // The loader reads the pack when it is called, so model_package may be set further down. It
  // holds a raw pointer, as an owning one would make the pack keep itself alive; the loader must
  // not be called after the pack is gone.
  pack->ner_model_loader = packs::model_loader_for(pack.get());
  pack->name_parser = std::make_shared<ItalianNameParser>();
  pack->cities_dict = dir / "cities.json";
  pack->regions_dict = dir / "regions.json";
  pack->legal_forms_dict = dir / "legal_forms.json";
  pack->address_markers = {"via",   "viale", "piazza", "piazzale", "corso",
                           "largo", "vicolo", "strada", "borgo",   "calle"};
  pack->model_package = "it_core_news_lg";
  pack->ner_detectors = {std::make_shared<PersonItDetector>(), std::make_shared<CompanyItDetector>(),
                         std::make_shared<ItalianIdentifierDetector>()};
  // The keys must equal the names the detectors pass to their base constructors.
  pack->ner_precedence = {{"legal_identifier_it", 95}, {"person_it", 40}, {"company_it", 30}};
  pack->address_ner_filter = [](std::string_view text) { return italian::is_italian_address_ner_noise(text); };
  pack->structured_address_finder = [](std::string_view text) {
    return italian::iter_italian_structured_addresses(text);
  };
  pack->phone_regions = {"IT"};
  pack->date_extension = &ITALIAN_DATE_EXTENSION;
  pack->party_roles = italian::party_roles();
  return pack;
}

}  // namespace quorvel::language
