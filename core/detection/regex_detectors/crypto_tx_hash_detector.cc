/*
 * Finds 64-digit hex strings in two passes. Those with a 0x prefix are reported as they are, while
 * bare ones need a transaction word in this block or the previous one. Bare matches that overlap a
 * prefixed one are dropped, and the merged hits are sorted by start before they join the output.
 */
#include "core/detection/regex_detectors/crypto_tx_hash_detector.h"

#include <algorithm>

namespace quorvel {
namespace {

struct Patterns {
  Regex prefixed{R"(\b0x[0-9a-fA-F]{64}\b)"};
  // The x of a 0x prefix is not a hex digit, so this pattern also matches the digits of a prefixed
  // hash.
  Regex bare{R"((?<![0-9a-fA-F])[0-9a-fA-F]{64}(?![0-9a-fA-F]))"};
  Regex context{R"(\b(?:hash|transaction|txid|tx|хэш|хеш)\b|\bтранзакц[а-яё]*\b)", Regex::kCaseless};
};

const Patterns& pattern_set() {
  static const Patterns p;
  return p;
}

}  // namespace

CryptoTxHashDetector::CryptoTxHashDetector() : PatternDetector("crypto_tx_hash", TokenType::CRYPTO) {}

void CryptoTxHashDetector::scan_block(const patterns::BlockView& block, std::vector<Entity>& out) const {
  const Patterns& p = pattern_set();
  const std::string_view text = block.text();
  if (block.longest_ascii_alnum_run() < 64) return;
  std::vector<std::pair<std::size_t, std::size_t>> prefixed;
  std::vector<Entity> found;
  for (const auto& m : patterns::find_all(block, p.prefixed)) {
    prefixed.emplace_back(m.start(), m.end());
    emit(block, m.start(), m.end(), found);
  }
  auto bare = patterns::find_all(block, p.bare);
  // The word may stand anywhere in either block; no distance to the hash is measured.
  if (!bare.empty() && (p.context.contains(text) || p.context.contains(block.previous_text()))) {
    for (const auto& m : bare) {
      // Half-open ranges overlap when each starts before the other ends. Without this test a
      // prefixed hash would be reported twice, with and without its 0x.
      const bool overlaps = std::any_of(prefixed.begin(), prefixed.end(),
                                        [&](const auto& r) { return m.start() < r.second && r.first < m.end(); });
      if (!overlaps) emit(block, m.start(), m.end(), found);
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Entity& a, const Entity& b) { return a.span().start() < b.span().start(); });
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
}

}  // namespace quorvel
