/*
 * Builds the list of pattern detectors as shared pointers to the base class, so a caller can run
 * them without knowing the concrete types.
 */
#include "core/detection/regex_detectors/regex_detectors.h"

namespace quorvel {

// Each call makes new instances, owned by the returned pointers alone, so two lists share no
// detector objects. The order written here is the order the caller gets.
std::vector<std::shared_ptr<Detector>> pattern_detectors() {
  return {std::make_shared<INNDetector>(),           std::make_shared<OGRNDetector>(),
          std::make_shared<KPPDetector>(),           std::make_shared<LegalIdentifierDetector>(),
          std::make_shared<SNILSDetector>(),         std::make_shared<PassportRuDetector>(),
          std::make_shared<PassportDivisionDetector>(), std::make_shared<CivilActSeriesRuDetector>(),
          std::make_shared<RuBankAccountDetector>(), std::make_shared<IBANDetector>(),
          std::make_shared<CardDetector>(),          std::make_shared<BICDetector>(),
          std::make_shared<BICRuDetector>(),         std::make_shared<ContractNumberDetector>(),
          std::make_shared<EINDetector>(),           std::make_shared<RFCMxDetector>(),
          std::make_shared<CURPDetector>(),          std::make_shared<CLABEDetector>(),
          std::make_shared<CryptoWalletDetector>(),  std::make_shared<CryptoTxHashDetector>(),
          std::make_shared<CryptoSecretDetector>(),
          std::make_shared<CaseNumberDetector>()};
}

}  // namespace quorvel
