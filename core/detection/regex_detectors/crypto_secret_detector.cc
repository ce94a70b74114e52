/*
 * Finds private and extended keys written in Base58. Two regexes pick candidates by length and
 * prefix, and Base58Check decoding plus a look at the decoded bytes decides which are kept. Hits
 * gather in a local list that is sorted before it joins the shared output.
 */
#include "core/detection/regex_detectors/crypto_secret_detector.h"

#include <algorithm>

#include "core/detection/regex_detectors/crypto_validation.h"

namespace quorvel {
namespace {

struct Patterns {
  // The lookarounds demand a whole run of Base58 characters, so a slice of a longer string is
  // never tried.
  Regex wif{R"((?<![1-9A-HJ-NP-Za-km-z])[1-9A-HJ-NP-Za-km-z]{50,52}(?![1-9A-HJ-NP-Za-km-z]))"};
  Regex extended_key{R"((?<![1-9A-HJ-NP-Za-km-z])(?:xprv|xpub)[1-9A-HJ-NP-Za-km-z]{107}(?![1-9A-HJ-NP-Za-km-z]))"};
};

const Patterns& pattern_set() {
  static const Patterns p;
  return p;
}

constexpr std::uint8_t kWifVersion = 128;

// A version byte and a 32-byte key make 33 bytes; a 34th byte of 1 marks a key whose public key is
// compressed.
bool wif_payload(const crypto::Bytes& payload) {
  return !payload.empty() && payload[0] == kWifVersion &&
         (payload.size() == 33 || (payload.size() == 34 && payload.back() == 1));
}

}  // namespace

CryptoSecretDetector::CryptoSecretDetector() : PatternDetector("crypto_secret", TokenType::CRYPTO) {}

void CryptoSecretDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  const Patterns& p = pattern_set();
  if (block.longest_ascii_alnum_run() < 50) return;
  std::vector<Entity> found;
  for (const auto& m : patterns::find_all(block, p.wif)) {
    auto payload = crypto::base58check_decode(m.str());
    if (payload && wif_payload(*payload)) emit(block, m.start(), m.end(), found);
  }
  for (const auto& m : patterns::find_all(block, p.extended_key)) {
    auto payload = crypto::base58check_decode(m.str());
    if (payload && crypto::is_bip32_mainnet_extended_key(*payload)) emit(block, m.start(), m.end(), found);
  }
  // The two passes each run in text order, so their joined results need sorting by start.
  std::stable_sort(found.begin(), found.end(),
                   [](const Entity& a, const Entity& b) { return a.span().start() < b.span().start(); });
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace quorvel
