/*
 * Builds the English language record: word-list paths, detectors, name parser, precedences and a
 * loader for the model. Building it loads no model; that waits until the loader is called.
 */
#include "core/language/packs/english/pack.h"
#include "core/language/packs/english/party_roles.h"

#include <cstdlib>

#include "core/language/data_dir.h"
#include "core/language/ner_adapter.h"
#include "core/language/packs/english/detectors.h"
#include "core/language/name_parsers/name_parsers.h"

namespace quorvel::language {

// Each call makes a new record, but the static adapter slot is shared by them all.
LanguagePackPtr make_english_pack() {
  auto pack = std::make_shared<LanguagePack>();
  const auto dir = pack_data_dir("english");
  pack->code = "en";
  pack->name = "English";
  // The adapter is created on first use, from the source found then, and kept for the
  // process; the model labels persons "PER", which the detectors ask for as "PERSON".
  static AdapterSlot adapter;
  // Captures a raw pointer, because a shared one would make the pack own itself and never be
  // freed. The loader must therefore not be called after the pack is gone.
  pack->ner_model_loader = [raw = pack.get()]() -> std::shared_ptr<const NERModel> {
    std::optional<ModelSource> source = raw->model_source();
    if (!source) {
      const char* external_only = std::getenv("QUORVEL_EXTERNAL_MODELS_ONLY");
      if (external_only && std::string_view(external_only) == "1") return std::make_shared<NoOpNER>();
      source = ModelSource{std::string("en_core_web_lg")};
    }
    // The no-op model is returned without touching this slot, so a source that appears later can
    // still be used.
    return adapter.get_or_create(*source, {{"PER", "PERSON"}});
  };
  pack->ner_detectors = {std::make_shared<PersonEnDetector>(), std::make_shared<CompanyEnDetector>()};
  pack->name_parser = std::make_shared<EnglishNameParser>();
  pack->cities_dict = dir / "cities.json";
  pack->regions_dict = dir / "regions.json";
  pack->legal_forms_dict = dir / "legal_forms.json";
  pack->address_markers = {"street", "st.",   "avenue", "ave.",   "road",   "rd.",   "boulevard", "blvd.",
                           "lane",   "ln.",   "drive",  "dr.",    "court",  "ct.",   "plaza",     "square",
                           "sq.",    "suite", "apt.",   "apartment", "p.o.", "po box"};
  // The loader's fallback source repeats this name, so change both together.
  pack->model_package = "en_core_web_lg";
  // Plain company_en (30) ranks below person_en (40), while companies backed by a legal form (50)
  // or business name (45) rank above it.
  pack->ner_precedence = {{"company_en_legal_form", 50},
                          {"company_en_business_name", 45},
                          {"person_en", 40},
                          {"company_en", 30},
                          {"person_en_name_fallback", 25}};
  pack->party_roles = english::party_roles();
  return pack;
}

}  // namespace quorvel::language
