#include "core/detection/regex_detectors/date_detector.h"
#include "core/detection/regex_detectors/regex_detectors.h"
#include "core/detection/email_detector.h"
#include "core/detection/phone_detector.h"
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
  registry->register_detector(std::make_shared<AddressDetector>());
  registry->register_detector(std::make_shared<DateDetector>());
  // Pattern detectors (after the date detector, before e-mail and phone).
  registry->register_detector(std::make_shared<INNDetector>());
  registry->register_detector(std::make_shared<OGRNDetector>());
  registry->register_detector(std::make_shared<KPPDetector>());
  registry->register_detector(std::make_shared<LegalIdentifierDetector>());
  registry->register_detector(std::make_shared<SNILSDetector>());
  registry->register_detector(std::make_shared<PassportRuDetector>());
  registry->register_detector(std::make_shared<PassportDivisionDetector>());
  registry->register_detector(std::make_shared<CivilActSeriesRuDetector>());
  registry->register_detector(std::make_shared<RuBankAccountDetector>());
  registry->register_detector(std::make_shared<IBANDetector>());
  registry->register_detector(std::make_shared<CardDetector>());
  registry->register_detector(std::make_shared<BICDetector>());
  registry->register_detector(std::make_shared<BICRuDetector>());
  registry->register_detector(std::make_shared<ContractNumberDetector>());
  registry->register_detector(std::make_shared<EINDetector>());
  registry->register_detector(std::make_shared<RFCMxDetector>());
  registry->register_detector(std::make_shared<CURPDetector>());
  registry->register_detector(std::make_shared<CLABEDetector>());
  registry->register_detector(std::make_shared<CryptoWalletDetector>());
  registry->register_detector(std::make_shared<CryptoTxHashDetector>());
  registry->register_detector(std::make_shared<CryptoSecretDetector>());
  registry->register_detector(std::make_shared<EmailDetector>());
  registry->register_detector(std::make_shared<PhoneDetector>());
  return registry;
}

}  // namespace quorvel
