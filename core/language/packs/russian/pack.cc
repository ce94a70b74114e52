#include "core/language/packs/russian/pack.h"
#include "core/language/packs/russian/party_roles.h"

#include "core/language/data_dir.h"
#include "core/language/packs/pack_support.h"
#include "core/language/packs/russian/address_filters.h"
#include "core/language/packs/russian/detectors.h"
#include "core/language/name_parsers/name_parsers.h"
#include "core/language/transliteration/ru_en.h"

namespace quorvel::language {

LanguagePackPtr make_russian_pack() {
  auto pack = std::make_shared<LanguagePack>();
  const auto dir = pack_data_dir("russian");
  pack->code = "ru";
  pack->name = "Russian";
  // Without a model there is nothing to load; a package name means the model files installed
  // with the program.
  pack->ner_model_loader = packs::model_loader_for(pack.get());
  pack->ner_detectors = {std::make_shared<PersonRuDetector>(), std::make_shared<CompanyRuDetector>()};
  pack->address_ner_filter = [](std::string_view text) { return russian::is_location_noise(text); };
  pack->name_parser = std::make_shared<RussianNameParser>();
  pack->transliteration = std::make_shared<RuEnTransliteration>();
  pack->cities_dict = dir / "cities.json";
  pack->regions_dict = dir / "regions.json";
  pack->legal_forms_dict = dir / "legal_forms.json";
  pack->address_markers = {"ул.",  "улица", "проспект", "пр.",    "переулок", "пер.",    "д.",
                           "дом",  "стр.",  "к.",       "корп.",  "оф.",      "офис",    "кв.",
                           "г.",   "город", "поселок",  "село",   "область",  "край",    "Республика"};
  // The Russian pipeline's default model files are this model package itself, installed with
  // the program, so no separate alternative package is named.
  pack->model_package = "ru_news_ner";
  pack->model_required_paths = {"embedding.tar", "morph.tar", "ner.tar"};
  pack->ner_precedence = {{"company_ru_legal_form", 45}, {"person_ru", 40}, {"company_ru", 30}};
  pack->party_roles = russian::party_roles();
  return pack;
}

}  // namespace quorvel::language
