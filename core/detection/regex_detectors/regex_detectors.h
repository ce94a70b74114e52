// Every pattern detector class, by name, and the list of them in detection order.
#pragma once

#include <memory>
#include <vector>

#include "core/detection/regex_detectors/bic_detector.h"
#include "core/detection/regex_detectors/bic_ru_detector.h"
#include "core/detection/regex_detectors/card_detector.h"
#include "core/detection/regex_detectors/case_number_detector.h"
#include "core/detection/regex_detectors/civil_act_series_ru_detector.h"
#include "core/detection/regex_detectors/clabe_detector.h"
#include "core/detection/regex_detectors/contract_number_detector.h"
#include "core/detection/regex_detectors/crypto_secret_detector.h"
#include "core/detection/regex_detectors/crypto_tx_hash_detector.h"
#include "core/detection/regex_detectors/crypto_wallet_detector.h"
#include "core/detection/regex_detectors/curp_detector.h"
#include "core/detection/regex_detectors/ein_detector.h"
#include "core/detection/regex_detectors/iban_detector.h"
#include "core/detection/regex_detectors/inn_detector.h"
#include "core/detection/regex_detectors/kpp_detector.h"
#include "core/detection/regex_detectors/legal_identifier_detector.h"
#include "core/detection/regex_detectors/ogrn_detector.h"
#include "core/detection/regex_detectors/passport_division_detector.h"
#include "core/detection/regex_detectors/passport_ru_detector.h"
#include "core/detection/regex_detectors/rfc_mx_detector.h"
#include "core/detection/regex_detectors/ru_bank_account_detector.h"
#include "core/detection/regex_detectors/snils_detector.h"

namespace quorvel {

// One instance of every pattern detector, in the order the default registry runs them.
std::vector<std::shared_ptr<Detector>> pattern_detectors();

}  // namespace quorvel
