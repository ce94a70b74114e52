#include "core/language/packs/english/pack.h"

#include "core/language/data_dir.h"
#include "core/language/name_parsers/name_parsers.h"

namespace quorvel::language {

LanguagePackPtr make_english_pack() {
  auto pack = std::make_shared<LanguagePack>();
  const auto dir = pack_data_dir("english");
  pack->code = "en";
  pack->name = "English";
  pack->ner_model_loader = [] { return NoOpNER::instance(); };
  pack->name_parser = std::make_shared<EnglishNameParser>();
  pack->cities_dict = dir / "cities.json";
  pack->regions_dict = dir / "regions.json";
  pack->legal_forms_dict = dir / "legal_forms.json";
  pack->address_markers = {"street", "st.",   "avenue", "ave.",   "road",   "rd.",   "boulevard", "blvd.",
                           "lane",   "ln.",   "drive",  "dr.",    "court",  "ct.",   "plaza",     "square",
                           "sq.",    "suite", "apt.",   "apartment", "p.o.", "po box"};
  pack->model_package = "en_core_web_lg";
  pack->ner_precedence = {{"company_en_legal_form", 50},
                          {"company_en_business_name", 45},
                          {"person_en", 40},
                          {"company_en", 30},
                          {"person_en_name_fallback", 25}};
  return pack;
}

}  // namespace quorvel::language
