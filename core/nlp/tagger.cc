/*
 * Turns per-feature weights into tag scores and the best legal tag sequence, and converts between
 * tag sequences and labelled spans. Trained weights are quantised into rows sorted by feature id,
 * with a hash index from id to row. For each token, score() sums the rows of its features, and
 * viterbi() then combines the resulting matrix with the transition scores. Both the construction
 * and load paths write minus infinity over illegal transitions and build the index last, once the
 * keys are final.
 */
#include "core/nlp/tagger.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace quorvel::nlp {
namespace {
constexpr std::string_view kMagic = "QNLPTAG1";
constexpr float kForbidden = -std::numeric_limits<float>::infinity();
}  // namespace

// The sentence start (-1) and O (0) both count as closed, so only O, B or U may follow them. The a
// > 0 and b > 0 tests come first because tag_part() is meaningless for those values. With one
// label, B (1) may precede I (2) or L (3), but not O.
bool transition_allowed(int a, int b) {
  bool a_open = a > 0 && (tag_part(a) == kB || tag_part(a) == kI);
  if (a_open) return b > 0 && (tag_part(b) == kI || tag_part(b) == kL) && tag_label(b) == tag_label(a);
  return b == 0 || tag_part(b) == kB || tag_part(b) == kU;
}

bool end_allowed(int a) { return a == 0 || tag_part(a) == kL || tag_part(a) == kU; }

std::vector<LabelSpan> spans_from_tags(const std::vector<int>& tags) {
  std::vector<LabelSpan> out;
  int open = -1, label = -1;
  for (int i = 0; i < static_cast<int>(tags.size()); ++i) {
    int t = tags[i];
    if (t == 0) {
      if (open >= 0) out.push_back({open, i, label});
      open = -1;
      continue;
    }
    int l = tag_label(t);
    TagPart p = tag_part(t);
    if (p == kB || p == kU || open < 0 || l != label) {
      if (open >= 0) out.push_back({open, i, label});
      open = i;
      label = l;
    }
    if (p == kL || p == kU) {
      out.push_back({open, i + 1, label});
      open = -1;
    }
  }
  if (open >= 0) out.push_back({open, static_cast<int>(tags.size()), label});
  return out;
}

std::vector<int> tags_from_spans(const std::vector<LabelSpan>& spans, int n) {
  std::vector<int> tags(n, 0);
  for (const auto& s : spans) {
    // Empty and out-of-range spans are skipped. A valid span {1, 4, 0} with n = 5 produces 0, 1,
    // 2, 3, 0.
    if (s.start < 0 || s.end > n || s.start >= s.end) continue;
    if (s.end - s.start == 1) {
      tags[s.start] = make_tag(s.label, kU);
      continue;
    }
    tags[s.start] = make_tag(s.label, kB);
    for (int i = s.start + 1; i < s.end - 1; ++i) tags[i] = make_tag(s.label, kI);
    tags[s.end - 1] = make_tag(s.label, kL);
  }
  return tags;
}

Tagger Tagger::from_weights(std::vector<std::string> labels, const std::vector<std::uint64_t>& ids,
                            const std::vector<float>& rows, const std::vector<float>& transitions,
                            float prune) {
  Tagger t;
  t.labels_ = std::move(labels);
  t.tags_ = tag_count(static_cast<int>(t.labels_.size()));
  const int T = t.tags_;
  std::vector<std::size_t> order(ids.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
  float max_abs = 0;
  for (std::size_t r = 0; r < ids.size(); ++r)
    for (int k = 0; k < T; ++k) max_abs = std::max(max_abs, std::fabs(rows[r * T + k]));
  // The largest absolute weight maps to 32767, so no weight overflows int16. All-zero weights get
  // scale 1 to avoid dividing by zero below.
  t.scale_ = max_abs > 0 ? max_abs / 32767.0f : 1.0f;
  for (std::size_t r : order) {
    float m = 0;
    for (int k = 0; k < T; ++k) m = std::max(m, std::fabs(rows[r * T + k]));
    // Also drops rows whose every weight is smaller than one quantisation step, whatever `prune`
    // is.
    if (m < prune || m < t.scale_) continue;
    t.keys_.push_back(ids[r]);
    for (int k = 0; k < T; ++k)
      t.weights_.push_back(static_cast<std::int16_t>(std::lround(rows[r * T + k] / t.scale_)));
  }
  t.transitions_ = transitions;
  t.bias_.assign(T, 0.0f);
  for (int a = -1; a < T; ++a)
    for (int b = 0; b < T; ++b)
      if (!transition_allowed(a, b)) t.transitions_[(a + 1) * T + b] = kForbidden;
  t.build_index();
  return t;
}

void Tagger::build_index() {
  index_ = {};
  index_.reserve(keys_.size());
  for (std::size_t i = 0; i < keys_.size(); ++i) index_.set(keys_[i], static_cast<std::uint32_t>(i));
}

// Unknown feature ids contribute nothing, and an id listed twice counts twice. Sums stay in
// integers until the end, so scale and bias are applied once per tag.
void Tagger::score(const std::uint64_t* ids, std::size_t n, float* scores) const {
  // Only the tag count's accumulators are cleared: zeroing all 256 for every token was a
  // visible share of tagging.
  const int T = tags_;
  std::int32_t acc[256];
  std::fill_n(acc, T, 0);
  for (std::size_t f = 0; f < n; ++f) {
    const std::uint32_t* row = index_.find(ids[f]);
    if (!row) continue;
    const std::int16_t* w = weights_.data() + static_cast<std::size_t>(*row) * T;
    for (int k = 0; k < T; ++k) acc[k] += w[k];
  }
  for (int k = 0; k < T; ++k) scores[k] = static_cast<float>(acc[k]) * scale_ + bias_[k];
}

// Replaces the earlier bias instead of accumulating. All four tags share the value, so
// label_bias() can read it from B alone.
void Tagger::set_label_bias(int label, float bias) {
  for (int p = 0; p < 4; ++p) bias_[make_tag(label, static_cast<TagPart>(p))] = bias;
}

float Tagger::label_bias(int label) const { return bias_[make_tag(label, kB)]; }

namespace {

// For each tag, the tags allowed before it, in increasing order. Under BILOU an inside or
// last tag has two (its label's B and I), the rest only the closed tags, so walking these
// lists instead of every tag pair cuts Viterbi's work several times for many labels; the
// increasing order keeps the first of equal scores, as a scan over every tag does.
struct Predecessors {
  std::vector<std::uint32_t> begin;  // T + 1 offsets into `tags`
  std::vector<std::uint8_t> tags;
};

// Rebuilt only when T changes, and kept per thread so decoding needs no lock. The reference's
// contents change if the same thread asks for another T. For T = 5, tag 0 is preceded by 0, 3 and
// 4, and tag 2 by 1 and 2.
const Predecessors& predecessors_for(int T) {
  thread_local int built_for = -1;
  thread_local Predecessors table;
  if (built_for != T) {
    table = {};
    table.begin.push_back(0);
    for (int b = 0; b < T; ++b) {
      for (int a = 0; a < T; ++a)
        if (transition_allowed(a, b)) table.tags.push_back(static_cast<std::uint8_t>(a));
      table.begin.push_back(static_cast<std::uint32_t>(table.tags.size()));
    }
    built_for = T;
  }
  return table;
}

}  // namespace

std::vector<int> best_path(const float* emissions, std::size_t n, int T, const float* transitions) {
  std::vector<int> path(n, 0);
  if (n == 0 || T == 0) return path;
  // Tags that cannot start a sentence get this finite floor. The searches below begin at lower
  // values still, so a predecessor at the floor can be selected and `arg` gets set.
  const float kNeg = -1e30f;
  std::vector<float> delta(T), next(T);
  std::vector<std::uint8_t> back(n * T, 0);
  const Predecessors& before = predecessors_for(T);
  for (int b = 0; b < T; ++b) delta[b] = transition_allowed(-1, b) ? transitions[b] + emissions[b] : kNeg;
  for (std::size_t i = 1; i < n; ++i) {
    const float* e = emissions + i * T;
    for (int b = 0; b < T; ++b) {
      float best = kNeg * 2;
      int arg = 0;
      for (std::uint32_t k = before.begin[b]; k < before.begin[b + 1]; ++k) {
        const int a = before.tags[k];
        float v = delta[a] + transitions[(a + 1) * T + b];
        if (v > best) {
          best = v;
          arg = a;
        }
      }
      next[b] = best + e[b];
      // Records the chosen predecessor, as `delta` keeps only the latest token's scores.
      back[i * T + b] = static_cast<std::uint8_t>(arg);
    }
    std::swap(delta, next);
  }
  float best = kNeg * 4;
  int arg = 0;
  for (int a = 0; a < T; ++a)
    if (end_allowed(a) && delta[a] > best) {
      best = delta[a];
      arg = a;
    }
  // Walks back from the best final tag: each token's entry names the tag of the token before it.
  for (std::size_t i = n; i-- > 0;) {
    path[i] = arg;
    arg = back[i * T + arg];
  }
  return path;
}

std::vector<int> Tagger::viterbi(const std::vector<float>& emissions, std::size_t n) const {
  return best_path(emissions.data(), n, tags_, transitions_.data());
}

std::string Tagger::save() const {
  BinaryWriter w;
  w.put_raw(kMagic);
  w.put<std::uint32_t>(static_cast<std::uint32_t>(labels_.size()));
  for (const auto& l : labels_) w.put_string(l);
  w.put<float>(scale_);
  // A copy is edited because load() rejects non-finite transitions, so the infinities must not
  // reach the file.
  std::vector<float> trans = transitions_;
  for (auto& v : trans)
    if (std::isinf(v)) v = 0;  // forbidden transitions are recomputed on load
  w.put_array(trans);
  w.put_array(keys_);
  w.put_array(weights_);
  w.put_raw("BIAS");
  w.put_array(bias_);
  return w.bytes();
}

// Reads fields in exactly the order save() writes them, since the format has no offsets.
Tagger Tagger::load(std::string_view bytes) {
  BinaryReader r(bytes, "tagger");
  r.expect_magic(kMagic);
  Tagger t;
  auto n = r.get<std::uint32_t>();
  // Sixty labels give T = 241, which fits both the 256 accumulators in score() and the uint8_t
  // tags used in decoding.
  if (n == 0 || n > 60) r.fail();
  for (std::uint32_t i = 0; i < n; ++i) t.labels_.push_back(r.get_string());
  t.tags_ = tag_count(static_cast<int>(n));
  const int T = t.tags_;
  t.scale_ = r.get<float>();
  // Written as a negated comparison so that NaN fails too.
  if (!(t.scale_ > 0) || !std::isfinite(t.scale_)) r.fail();
  t.transitions_ = r.get_array<float>(1u << 20);
  if (t.transitions_.size() != static_cast<std::size_t>((T + 1) * T)) r.fail();
  for (int a = -1; a < T; ++a)
    for (int b = 0; b < T; ++b) {
      float& v = t.transitions_[(a + 1) * T + b];
      if (!std::isfinite(v)) r.fail();
      if (!transition_allowed(a, b)) v = kForbidden;
    }
  t.keys_ = r.get_array<std::uint64_t>(1ull << 28);
  t.weights_ = r.get_array<std::int16_t>(1ull << 32);
  // score() indexes the rows without bounds checks and relies on this size.
  if (t.weights_.size() != t.keys_.size() * T) r.fail();
  // FlatMap64 reserves 0 for empty slots.
  for (auto k : t.keys_)
    if (k == 0) r.fail();
  r.expect_magic("BIAS");
  t.bias_ = r.get_array<float>(1u << 10);
  if (t.bias_.size() != static_cast<std::size_t>(T)) r.fail();
  for (float b : t.bias_)
    if (!std::isfinite(b)) r.fail();
  t.build_index();
  return t;
}

}  // namespace quorvel::nlp
