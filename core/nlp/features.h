// Word lexicon (gazetteer membership and distributional clusters) and the feature extractor
// of the sequence labeller. Features are 64-bit hashes computed from per-token atoms that
// are themselves computed once per token: no string is built per feature.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/nlp/tables.h"
#include "core/nlp/tagger.h"

namespace quorvel::nlp {

// Key of a word form in the lexicon: the hash of its lower-cased form (digits as 0).
std::uint64_t word_key(std::string_view word);
// Key of a word's stem (its lower-cased form without the last two code points, at least four
// kept), so that inflected forms of one name share gazetteer entries.
std::uint64_t stem_key(std::string_view word);

// Gazetteer: word key -> bit mask of labels (bit i = label i of the tagger) seen in names.
// Bits 0-5 are labels; kCommonWord marks a frequent word that is rarely part of a name and
// kLowerSeen a word that also occurs with a lower-case initial.
// Clusters: word key -> two cluster ids (coarse in the low 16 bits, fine in the high 16).
constexpr std::uint8_t kCommonWord = 0x80;
constexpr std::uint8_t kLowerSeen = 0x40;

struct Lexicon {
  FlatMap64<std::uint8_t> gazetteer;
  FlatMap64<std::uint32_t> clusters;

  std::string save_gazetteer() const;
  std::string save_clusters() const;
  void load_gazetteer(std::string_view bytes);
  void load_clusters(std::string_view bytes);
};

struct TokenAtoms {
  std::uint64_t lower = 0, shape = 0, short_shape = 0;
  std::uint64_t prefix[3] = {0, 0, 0};   // 2..4 code points
  std::uint64_t suffix[4] = {0, 0, 0, 0};  // 1..4 code points
  std::uint64_t stem = 0;                  // without its last two code points (at least 4 kept)
  std::uint32_t cluster = 0;
  std::uint8_t gazetteer = 0;
  std::uint8_t stem_gazetteer = 0;  // label bits of names sharing the stem
  std::uint8_t flags = 0;
  bool lower_initial = false;    // starts with a lower-case letter
  std::uint64_t doc_key = 0;     // the word's first code points, lower-cased (0: not a word)
  bool line_start = false;       // set by the caller: a line break precedes the word
  std::uint8_t document = 0;     // set by document_bits(): what other uses in the text say
  std::uint8_t predicted = 0;    // set by prediction_bits(): labels a first pass gave other uses
};

// Fills the atoms of one word. The gazetteer mask comes from `lexicon` unless the caller
// overrides it afterwards (the trainer hides a sentence's own names from the gazetteer).
void compute_atoms(std::string_view word, const Lexicon& lexicon, TokenAtoms& out);

// Gazetteer bit of the person label among `labels` (0 when there is none).
inline std::uint8_t person_mask(const std::vector<std::string>& labels) {
  for (std::size_t i = 0; i < labels.size() && i < 6; ++i)
    if (labels[i] == "PER") return static_cast<std::uint8_t>(1u << i);
  return 0;
}

// What the other occurrences of each word in one text say about it, stored in each token's
// `document` bits: used capitalised inside a sentence elsewhere, used with a lower-case initial
// elsewhere, capitalised next to a known first name or surname elsewhere (`name_mask`: the
// gazetteer bits of the person label). Inflected forms share the word's first code points.
// A token's own occurrence never counts, so a name mentioned once learns nothing from itself.
void document_bits(std::vector<std::vector<TokenAtoms>>& sentences, std::uint8_t name_mask);

// Labels a first tagging pass gave to the other uses of each word in the same text (bit l =
// label l), stored in each token's `predicted` bits; `spans` holds that pass's spans of
// each sentence. The token's own label never counts.
void prediction_bits(std::vector<std::vector<TokenAtoms>>& sentences, const std::vector<std::vector<LabelSpan>>& spans);

// Appends the feature ids of position `i` of a sentence to `out`.
void extract_features(const std::vector<TokenAtoms>& atoms, std::size_t i, bool sentence_start,
                      std::vector<std::uint64_t>& out);

constexpr int kFeaturesPerToken = 48;

}  // namespace quorvel::nlp
