#include "core/language/packs/german/pack.h"
#include "core/language/packs/german/party_roles.h"

#include "core/language/data_dir.h"
#include "core/language/packs/german/date_forms.h"
#include "core/language/name_parsers/name_parsers.h"

namespace quorvel::language {

LanguagePackPtr make_german_pack() {
  auto pack = std::make_shared<LanguagePack>();
  const auto dir = pack_data_dir("german");
  pack->code = "de";
  pack->name = "German";
  pack->ner_model_loader = [] { return NoOpNER::instance(); };
  pack->name_parser = std::make_shared<GermanNameParser>();
  pack->cities_dict = dir / "cities.json";
  pack->regions_dict = dir / "regions.json";
  pack->legal_forms_dict = dir / "legal_forms.json";
  pack->address_markers = {"straße", "str.", "weg", "platz", "allee", "gasse"};
  pack->model_package = "de_core_news_lg";
  pack->ner_precedence = {{"person_de", 40}, {"company_de", 30}};
  pack->phone_regions = {"DE"};
  pack->date_extension = &GERMAN_DATE_EXTENSION;
  pack->party_roles = german::party_roles();
  return pack;
}

}  // namespace quorvel::language
