/*
 * Fills in the German language pack record: each call makes a new one with its data file paths,
 * detectors, address hooks, date extension and party roles. The two address hooks forward to the
 * German filters.
 */
#include "core/language/packs/german/pack.h"
#include "core/language/packs/german/party_roles.h"

#include "core/language/data_dir.h"
#include "core/language/packs/german/date_forms.h"
#include "core/language/packs/german/identifiers.h"
#include "core/language/name_parsers/name_parsers.h"
#include "core/language/packs/german/detectors.h"
#include "core/language/packs/german/filters.h"
#include "core/language/packs/pack_support.h"

namespace quorvel::language {

LanguagePackPtr make_german_pack() {
  auto pack = std::make_shared<LanguagePack>();
  const auto dir = pack_data_dir("german");
  pack->code = "de";
  pack->name = "German";
  // The loader gets the raw pointer. A loader stored in the pack and holding a shared pointer to
  // it would keep the pack alive for good.
  pack->ner_model_loader = packs::model_loader_for(pack.get());
  pack->name_parser = std::make_shared<GermanNameParser>();
  pack->cities_dict = dir / "cities.json";
  pack->regions_dict = dir / "regions.json";
  pack->legal_forms_dict = dir / "legal_forms.json";
  // The same six words as kNameDenyParts in the filters.
  pack->address_markers = {"straße", "str.", "weg", "platz", "allee", "gasse"};
  pack->model_package = "de_core_news_lg";
  pack->ner_detectors = {std::make_shared<PersonDeDetector>(), std::make_shared<CompanyDeDetector>(),
                         std::make_shared<GermanIdentifierDetector>()};
  pack->address_ner_filter = [](std::string_view text) { return german::is_german_address_ner_noise(text); };
  pack->structured_address_finder = [](std::string_view text) {
    return german::iter_german_structured_addresses(text);
  };
  // The keys are the names the detectors are constructed with, so a rename there has to be
  // repeated here.
  pack->ner_precedence = {{"legal_identifier_de", 95}, {"person_de", 40}, {"company_de", 30}};
  pack->phone_regions = {"DE"};
  pack->date_extension = &GERMAN_DATE_EXTENSION;
  pack->party_roles = german::party_roles();
  return pack;
}

}  // namespace quorvel::language
