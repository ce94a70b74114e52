#include "core/detection/regex_detectors/date_detector.h"
#include "core/detection/regex_detectors/regex_detectors.h"
#include "core/detection/email_detector.h"
#include "core/detection/phone_detector.h"
#include "core/detection/legal/person_titles.h"
#include "core/detection/ner_detectors/address.h"
#include "core/language/packs/registry.h"
#include "core/pipeline.h"

namespace quorvel {

std::unique_ptr<DetectorRegistry> default_detector_registry() {
  auto registry = std::make_unique<DetectorRegistry>();
  // Language packs' NER detectors first (pack order ru, en, es, de, it), then the core
  // detectors in their fixed order; the registration order is the detection order.
  for (const auto* pack : language::default_registry().all_packs())
    for (const auto& detector : pack->ner_detectors) registry->register_detector(detector);
  // Persons named by a title or by initials in court phrasing, in every language.
  registry->register_detector(std::make_shared<legal::PersonTitleDetector>());
  registry->register_detector(std::make_shared<AddressDetector>());
  registry->register_detector(std::make_shared<DateDetector>());
  // Pattern detectors (after the date detector, before e-mail and phone).
  for (const auto& detector : pattern_detectors()) registry->register_detector(detector);
  registry->register_detector(std::make_shared<EmailDetector>());
  registry->register_detector(std::make_shared<PhoneDetector>());
  return registry;
}

}  // namespace quorvel
