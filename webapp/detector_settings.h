// The settings dialog's view of the detector registry: categories in display order and
// readable detector names.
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

// The category key of a detector name (any case); "other" for every unlisted name.
std::string detector_category(std::string_view name);

// "person_ru" -> "Person (RU)", "bic_ru" -> "BIC (RU)", "contract_number" -> "Contract Number".
std::string humanize_detector_name(std::string_view name);

struct DetectorItem {
  std::string name;
  std::string label;
  bool enabled = true;
  bool required = false;
  std::string tier = "P0";
  std::string category;
};
// Every registered detector, in registration order.
std::vector<DetectorItem> detector_items(const DetectorRegistry& registry);

}  // namespace quorvel::webapp
