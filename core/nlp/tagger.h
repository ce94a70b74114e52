// The sequence labeller: a linear model over BILOU tags (O, then B/I/L/U per label) with
// first-order transitions, decoded by Viterbi with the invalid transitions forbidden
// (O -> I-X, B-X -> O, B-X -> I-Y, ...). Weights are 16-bit quantised rows of one value per
// tag, keyed by 64-bit feature ids in a flat table. Immutable after loading; safe to share
// across threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/nlp/tables.h"

namespace quorvel::nlp {

// Tag layout for `n_labels` labels: 0 = O; label l has B = 1+4l, I = 2+4l, L = 3+4l, U = 4+4l.
inline int tag_count(int n_labels) { return 1 + 4 * n_labels; }
enum TagPart { kB = 0, kI = 1, kL = 2, kU = 3 };
inline int make_tag(int label, TagPart part) { return 1 + 4 * label + part; }
inline int tag_label(int tag) { return tag == 0 ? -1 : (tag - 1) / 4; }
inline TagPart tag_part(int tag) { return static_cast<TagPart>((tag - 1) % 4); }
// Whether tag `b` may follow tag `a` (a = -1 for the sentence start).
bool transition_allowed(int a, int b);
// Whether a sentence may end with tag `a`.
bool end_allowed(int a);

struct LabelSpan {
  int start = 0;  // token index
  int end = 0;    // exclusive
  int label = 0;
};

// A pre-tokenised sentence: its words and, optionally, which of them follow a line break.
struct SentenceWords {
  std::vector<std::string_view> words;
  std::vector<bool> line_starts;  // empty, or one per word
};

// Best allowed tag path (Viterbi) for per-token tag scores (n x T, row-major) and transition
// scores ((T+1) x T, row 0 = sentence start); forbidden transitions are never taken.
std::vector<int> best_path(const float* emissions, std::size_t n, int T, const float* transitions);

// Tags of a tag sequence as spans (a malformed sequence is read leniently).
std::vector<LabelSpan> spans_from_tags(const std::vector<int>& tags);
// BILOU tags of non-overlapping spans over `n` tokens.
std::vector<int> tags_from_spans(const std::vector<LabelSpan>& spans, int n);

class Tagger {
 public:
  Tagger() = default;
  // Builds a tagger from trained float weights: rows of tag_count values per feature id;
  // transitions hold (T+1)*T values, row 0 being the sentence start. Rows whose largest
  // absolute weight is below `prune` are dropped; the rest are quantised to 16 bits.
  static Tagger from_weights(std::vector<std::string> labels, const std::vector<std::uint64_t>& ids,
                             const std::vector<float>& rows, const std::vector<float>& transitions,
                             float prune);

  const std::vector<std::string>& labels() const { return labels_; }
  int tags() const { return tags_; }
  std::size_t feature_count() const { return keys_.size(); }
  bool empty() const { return labels_.empty(); }

  // Scores of every tag for a token with the given feature ids (written to `scores`).
  void score(const std::uint64_t* ids, std::size_t n, float* scores) const;
  // Best allowed tag sequence for per-token tag scores (n x tags(), row-major).
  std::vector<int> viterbi(const std::vector<float>& emissions, std::size_t n) const;

  // A constant added to every tag of `label` (B, I, L and U): a positive bias trades
  // precision for recall of that label.
  void set_label_bias(int label, float bias);
  float label_bias(int label) const;

  std::string save() const;
  static Tagger load(std::string_view bytes);

 private:
  void build_index();

  std::vector<std::string> labels_;
  int tags_ = 0;
  float scale_ = 1.0f;
  std::vector<float> transitions_;       // (tags+1) x tags, forbidden = -inf
  std::vector<float> bias_;              // per tag
  std::vector<std::uint64_t> keys_;      // sorted feature ids
  std::vector<std::int16_t> weights_;    // keys_.size() x tags
  FlatMap64<std::uint32_t> index_;       // feature id -> row
};

}  // namespace quorvel::nlp
