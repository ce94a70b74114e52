/*
 * Finds cryptocurrency addresses in a text block. Three regex sweeps propose candidates: a hex
 * match is emitted as it stands, a segwit match must also decode, and a Base58 run goes through up
 * to three decoding tests. The survivors are gathered in a local list and put in text order before
 * they join the caller's output.
 */
#include "core/detection/regex_detectors/crypto_wallet_detector.h"

#include <algorithm>
#include <array>

#include "core/detection/regex_detectors/crypto_validation.h"

namespace quorvel {
namespace {

struct Patterns {
  Regex ethereum{R"(\b0x[0-9a-fA-F]{40}\b)"};
  Regex segwit{R"((?<![0-9A-Za-z])(?:bc|ltc)1[qpzry9x8gf2tvdw0s3jn54khce6mua7l]{11,87}(?![0-9A-Za-z]))",
               Regex::kCaseless};
  Regex base58{R"((?<![1-9A-HJ-NP-Za-km-z])[1-9A-HJ-NP-Za-km-z]{25,62}(?![1-9A-HJ-NP-Za-km-z]))"};
  Regex solana_context{R"(\b(?:solana|wallet|address|sol)\b|\b(?:кошел|адрес)[а-яё]*\b)", Regex::kCaseless};
};

const Patterns& pattern_set() {
  static const Patterns p;
  return p;
}

// Version bytes of 21-byte Base58Check address payloads.
constexpr std::array<std::uint8_t, 7> kVersions = {0, 5, 22, 30, 48, 50, 65};

// The shortest candidate of any family: "bc1" and 11 data characters.
constexpr int kShortestToken = 14;

}  // namespace

CryptoWalletDetector::CryptoWalletDetector() : PatternDetector("crypto_wallet", TokenType::CRYPTO) {}

void CryptoWalletDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  const Patterns& p = pattern_set();
  const std::string_view text = block.text();
  // The patterns look for unbroken runs of letters and digits, so a block whose longest run is
  // under 14 can skip the regex work.
  if (block.longest_ascii_alnum_run() < kShortestToken) return;
  std::vector<Entity> found;
  for (const auto& m : patterns::find_all(block, p.ethereum)) emit(block, m.start(), m.end(), found);
  for (const auto& m : patterns::find_all(block, p.segwit)) {
    if (crypto::segwit_decode(m.str())) emit(block, m.start(), m.end(), found);
  }
  std::optional<bool> solana_context;  // looked up once, on the first 32-byte candidate
  for (const auto& m : patterns::find_all(block, p.base58)) {
    const std::string_view run = m.str();
    bool ok = false;
    if (auto payload = crypto::base58check_decode(run)) {
      ok = payload->size() == 21 && std::find(kVersions.begin(), kVersions.end(), (*payload)[0]) != kVersions.end();
    }
    // In the Ripple alphabet the zero digit is written 'r', so a payload with version byte 0
    // starts with that letter and other runs need no second decoding.
    if (!ok && run.front() == 'r') {
      auto payload = crypto::base58check_decode(run, crypto::kRippleAlphabet);
      ok = payload && payload->size() == 21 && (*payload)[0] == 0;
    }
    // 32 bytes take 32 Base58 characters when all are zero and at most 44 otherwise. Such a key
    // has no checksum, so a nearby context word has to decide.
    if (!ok && run.size() >= 32 && run.size() <= 44) {
      auto bytes = crypto::base58_decode(run);
      if (bytes && bytes->size() == 32) {
        if (!solana_context) {
          solana_context = p.solana_context.contains(text) || p.solana_context.contains(block.previous_text());
        }
        ok = *solana_context;
      }
    }
    if (ok) emit(block, m.start(), m.end(), found);
  }
  // The sweeps append one family after another, so the list is not yet in text order.
  std::stable_sort(found.begin(), found.end(),
                   [](const Entity& a, const Entity& b) { return a.span().start() < b.span().start(); });
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace quorvel
