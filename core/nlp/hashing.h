// 64-bit hashing used for feature ids, lexicon keys and word forms. Stable across runs and
// machines: a saved model stores these values.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::nlp::hashing {

inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// FNV-1a step over one code point.
inline std::uint64_t step(std::uint64_t h, char32_t cp) {
  return (h ^ static_cast<std::uint64_t>(cp)) * kFnvPrime;
}

// Hash of a code-point sequence, never 0 (0 marks an empty slot in the tables). The salt
// separates namespaces (word forms, stems, affixes) that share a table, so it seeds a fully
// mixed start state: XOR-ing it into the FNV offset would let a first code point that differs
// by the same bits cancel it ("он" as a word colliding with the stem "ян").
inline std::uint64_t of_code_points(const char32_t* cps, std::size_t n, std::uint64_t salt = 0) {
  std::uint64_t h = kFnvOffset ^ mix(salt + 0x9e3779b97f4a7c15ULL);
  for (std::size_t i = 0; i < n; ++i) h = step(h, cps[i]);
  h = mix(h ^ n);
  return h ? h : 1;
}

// Combines a feature template number with one or two atoms.
inline std::uint64_t feature(std::uint32_t tmpl, std::uint64_t a, std::uint64_t b = 0) {
  std::uint64_t h = mix(a + 0x9e3779b97f4a7c15ULL * (tmpl + 1));
  if (b) h = mix(h ^ (b * 0x2545f4914f6cdd1dULL));
  return h ? h : 1;
}

}  // namespace quorvel::nlp::hashing
