// The settings dialog's view of the detector registry: detectors grouped by their language
// (the language packs' order, then those that read every language), by category inside a
// language, with readable names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/detection/base.h"

namespace quorvel::webapp {

struct DetectorCategory {
  const char* key;
  const char* label_key;  // message key of its readable name
};
// "people", "companies", "personal_ids", "financial", "contact", "documents", "other".
const std::vector<DetectorCategory>& detector_categories();

// The category key of a detector name (any case); an unlisted name takes its token type's
// category (a Person detector is "people"), "other" when that says nothing.
std::string detector_category(std::string_view name, TokenType type);

// The language code of a detector: that of the language pack listing it, else its model's
// language, else its one required language; "" for a detector that reads every language.
std::string detector_language(const Detector& detector);

// "person_ru" -> "Person (RU)", "bic_ru" -> "BIC (RU)", "contract_number" -> "Contract Number".
std::string humanize_detector_name(std::string_view name);

struct DetectorItem {
  std::string name;
  std::string label;
  bool enabled = true;
  bool required = false;
  std::string tier = "P0";
  std::string category;
  std::string language;
};
// Every registered detector, in registration order.
std::vector<DetectorItem> detector_items(const DetectorRegistry& registry);

struct DetectorGroup {
  std::string language;   // "ru", ...; "" for every language
  std::string label_key;  // message key of the language's name
  // Non-empty categories in display order, each with its detectors in registration order.
  std::vector<std::pair<const DetectorCategory*, std::vector<DetectorItem>>> categories;
};
// The items by language: the packs' languages in registry order, then every language; a
// language without detectors is left out.
std::vector<DetectorGroup> detector_groups(const std::vector<DetectorItem>& items);

}  // namespace quorvel::webapp
