/*
 * Trains the named-entity tagger and scores it. learn_clusters() groups words by their neighbours;
 * train_model() builds the lexicon and fits an averaged structured perceptron, in one run or, with
 * a second pass, in four. Training sentences are identified by their addresses in the caller's
 * `train`, so the documents must stay in place for the whole call. tagging_groups() decides which
 * sentences are tagged together, and training, the held-out folds and evaluate() share it so that
 * document-wide features are computed over the same groups.
 */
#include "core/nlp/train.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/errors.h"
#include "core/nlp/hashing.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::nlp {
namespace {

// splitmix64: a small deterministic generator (same seed, same model on every machine).
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double uniform() { return double(next() >> 11) / double(1ULL << 53); }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

struct Example {
  std::vector<std::uint32_t> rows;     // feature rows of all tokens
  std::vector<std::uint32_t> offsets;  // n+1 offsets into rows
  std::vector<int> gold;
};

}  // namespace

// Describes a word by the frequent words around it, projected at random to 64 numbers, and runs
// k-means on those vectors twice, for fine and coarse clusters. The lexicon is left as it was when
// no clusters are asked for or the vocabulary is too small.
void learn_clusters(const std::vector<std::vector<std::string>>& sentences, int fine_clusters,
                    std::uint64_t seed, Lexicon& lexicon, std::ostream* log) {
  if (fine_clusters <= 0) return;
  // Vocabulary by frequency.
  std::unordered_map<std::uint64_t, std::uint32_t> freq;
  for (const auto& s : sentences)
    for (const auto& w : s) ++freq[word_key(w)];
  std::vector<std::pair<std::uint32_t, std::uint64_t>> by_freq;
  for (auto& [k, c] : freq)
    if (c >= 2) by_freq.push_back({c, k});
  // Equal counts are ordered by key; otherwise the ranks, and with them the clusters, would follow
  // the hash table's iteration order.
  std::sort(by_freq.begin(), by_freq.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  const std::size_t kContext = std::min<std::size_t>(1000, by_freq.size());
  const std::size_t kVocab = std::min<std::size_t>(60000, by_freq.size());
  // Asks for at least two words per fine cluster: 500 clusters need 1000 words seen twice or more.
  if (kVocab < static_cast<std::size_t>(fine_clusters) * 2) return;
  std::unordered_map<std::uint64_t, int> context_id, vocab_id;
  for (std::size_t i = 0; i < kContext; ++i) context_id[by_freq[i].second] = static_cast<int>(i);
  for (std::size_t i = 0; i < kVocab; ++i) vocab_id[by_freq[i].second] = static_cast<int>(i);
  // Sparse left/right context counts, projected to D dimensions with fixed random signs.
  const int D = 64;
  std::vector<float> vec(kVocab * D, 0.0f);
  auto proj = [&](int ctx, int side, int d) {
    // The sign comes from a hash of context word, side, dimension and seed, so a seed reproduces
    // the same projection.
    std::uint64_t h = hashing::mix((static_cast<std::uint64_t>(ctx) * 4 + side) * 1315423911ULL + d + seed);
    return (h & 1) ? 1.0f : -1.0f;
  };
  // At most 1000 contexts x 4 sides x 64 dimensions, 256000 floats, computed once so that the
  // corpus loop just adds rows.
  std::vector<float> table(kContext * 4 * D);
  for (std::size_t c = 0; c < kContext; ++c)
    for (int side = 0; side < 4; ++side)
      for (int d = 0; d < D; ++d) table[(c * 4 + side) * D + d] = proj(static_cast<int>(c), side, d);
  for (const auto& s : sentences) {
    std::vector<int> vid(s.size()), cid(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      auto k = word_key(s[i]);
      auto v = vocab_id.find(k);
      vid[i] = v == vocab_id.end() ? -1 : v->second;
      auto c = context_id.find(k);
      cid[i] = c == context_id.end() ? -1 : c->second;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (vid[i] < 0) continue;
      float* out = vec.data() + static_cast<std::size_t>(vid[i]) * D;
      const int offsets[4] = {-2, -1, 1, 2};
      for (int side = 0; side < 4; ++side) {
        // Signed, as i - 2 can fall before the sentence. Each of the four positions has its own
        // random row, which keeps left and right context apart; direct neighbours weigh twice as
        // much as words two away.
        long j = static_cast<long>(i) + offsets[side];
        if (j < 0 || j >= static_cast<long>(s.size()) || cid[j] < 0) continue;
        const float* t = table.data() + (static_cast<std::size_t>(cid[j]) * 4 + side) * D;
        float wgt = (side == 1 || side == 2) ? 1.0f : 0.5f;
        for (int d = 0; d < D; ++d) out[d] += wgt * t[d];
      }
    }
  }
  // At unit length the dot product in kmeans is the cosine, so a word's frequency does not sway
  // it. A word with no context word nearby keeps a zero vector.
  for (std::size_t v = 0; v < kVocab; ++v) {
    float* x = vec.data() + v * D;
    float norm = 0;
    for (int d = 0; d < D; ++d) norm += x[d] * x[d];
    norm = std::sqrt(norm);
    if (norm > 0)
      for (int d = 0; d < D; ++d) x[d] /= norm;
  }
  // Clusters by cosine: each round gives every word to its best centre and rebuilds the centres
  // from their members. There is no random start, so the result follows from the vectors alone.
  auto kmeans = [&](int k, int iterations) {
    std::vector<float> centers(static_cast<std::size_t>(k) * D);
    for (int c = 0; c < k; ++c)  // the k most frequent words seed the centres
      std::copy_n(vec.data() + static_cast<std::size_t>(c) * D, D, centers.data() + static_cast<std::size_t>(c) * D);
    std::vector<int> assign(kVocab, 0);
    for (int it = 0; it < iterations; ++it) {
      for (std::size_t v = 0; v < kVocab; ++v) {
        const float* x = vec.data() + v * D;
        float best = -1e30f;
        int arg = 0;
        for (int c = 0; c < k; ++c) {
          const float* m = centers.data() + static_cast<std::size_t>(c) * D;
          float dot = 0;
          for (int d = 0; d < D; ++d) dot += x[d] * m[d];
          // Strict comparison gives a tie to the lowest centre number; a zero vector thus lands in
          // cluster 0.
          if (dot > best) {
            best = dot;
            arg = c;
          }
        }
        assign[v] = arg;
      }
      // The sum of the members is enough, since scaling to unit length makes dividing by their
      // number needless. A centre that lost its words stays zero.
      std::fill(centers.begin(), centers.end(), 0.0f);
      for (std::size_t v = 0; v < kVocab; ++v)
        for (int d = 0; d < D; ++d) centers[static_cast<std::size_t>(assign[v]) * D + d] += vec[v * D + d];
      for (int c = 0; c < k; ++c) {
        float* m = centers.data() + static_cast<std::size_t>(c) * D;
        float norm = 0;
        for (int d = 0; d < D; ++d) norm += m[d] * m[d];
        norm = std::sqrt(norm);
        if (norm > 0)
          for (int d = 0; d < D; ++d) m[d] /= norm;
      }
    }
    return assign;
  };
  auto fine = kmeans(fine_clusters, 8);
  auto coarse = kmeans(std::max(8, fine_clusters / 8), 8);
  lexicon.clusters = {};
  lexicon.clusters.reserve(kVocab);
  // Coarse number in the low 16 bits, fine in the high 16, both plus one so that neither half of a
  // stored value is zero. Coarse 3 and fine 40 give 4 + 41 * 65536 = 2686980.
  for (std::size_t v = 0; v < kVocab; ++v)
    lexicon.clusters.set(by_freq[v].second, static_cast<std::uint32_t>(coarse[v] + 1) |
                                                (static_cast<std::uint32_t>(fine[v] + 1) << 16));
  if (log) *log << "clusters: " << kVocab << " words, " << fine_clusters << " fine clusters\n";
}

namespace {

// Per training sentence, one byte per word.
using SentenceBits = std::unordered_map<const Sentence*, std::vector<std::uint8_t>>;

// Builds the lexicon and trains one tagger; `predicted` (may be null) holds, per sentence,
// the labels a held-out first pass gave the other uses of each word.
std::shared_ptr<Model> train_one_pass(const std::vector<Document>& train, const TrainOptions& options,
                                      const Lexicon& clusters, const std::vector<Document>& gazetteer_docs,
                                      const std::vector<std::vector<std::string>>& unlabelled,
                                      const SentenceBits* predicted) {
  const auto& labels = options.labels;
  const int L = static_cast<int>(labels.size());
  // mask_of() keeps label l in bit l of a single byte that also holds kCommonWord and kLowerSeen,
  // hence the bound on the number of labels.
  if (L == 0 || L > 6) throw QuorvelError("the tagger needs 1 to 6 labels");
  const int T = tag_count(L);
  auto label_index = [&](const std::string& l) {
    auto it = std::find(labels.begin(), labels.end(), l);
    return it == labels.end() ? -1 : static_cast<int>(it - labels.begin());
  };
  auto model = std::make_shared<Model>();
  model->lexicon.clusters = clusters.clusters;
  model->document_features = options.document_features;

  // Gazetteer counts: uses of each word, and uses inside names of each label.
  struct Counts {
    std::uint32_t total = 0;
    std::uint32_t in[8] = {};
  };
  std::unordered_map<std::uint64_t, Counts> counts;
  std::unordered_map<std::uint64_t, Counts> stem_counts;
  // The maps are parameters so that sentence_atoms() can count one sentence in the same way and
  // subtract the result from the corpus counts.
  auto count_sentence = [&](const Sentence& s, std::unordered_map<std::uint64_t, Counts>& words,
                            std::unordered_map<std::uint64_t, Counts>& stems) {
    for (const auto& w : s.words) {
      ++words[word_key(w)].total;
      ++stems[stem_key(w)].total;
    }
    for (const auto& e : s.entities) {
      int l = label_index(e.label);
      if (l < 0) continue;
      for (int i = e.start; i < e.end; ++i) {
        ++words[word_key(s.words[i])].in[l];
        ++stems[stem_key(s.words[i])].in[l];
      }
    }
  };
  auto count_doc = [&](const Document& d) {
    for (const auto& s : d.sentences) count_sentence(s, counts, stem_counts);
  };
  for (const auto& d : train) count_doc(d);
  for (const auto& d : gazetteer_docs) count_doc(d);
  // Words seen with a lower-case initial anywhere (names rarely are).
  std::unordered_map<std::uint64_t, std::uint32_t> lower_seen;
  auto count_lower = [&](const std::vector<std::string>& words) {
    for (const auto& w : words) {
      std::size_t pos = 0;
      if (!w.empty() && unicode::is_lower(utf8::next(w, pos))) ++lower_seen[word_key(w)];
    }
  };
  for (const auto& d : train)
    for (const auto& s : d.sentences) count_lower(s.words);
  for (const auto& d : gazetteer_docs)
    for (const auto& s : d.sentences) count_lower(s.words);
  for (const auto& words : unlabelled) count_lower(words);
  // Gazetteer mask of a word, with the uses in `own` taken off first when given. At a ratio of
  // 0.5, a word used 10 times, 6 of them in PER names, gets the PER bit, as 6 >= 5. kCommonWord
  // needs three uses and under a tenth of them in names: 1 of 20 qualifies, 2 of 20 does not.
  auto mask_of = [&](std::uint64_t key, const Counts& c, const Counts* own) {
    std::uint8_t m = 0;
    double total = double(c.total) - (own ? own->total : 0);
    double in_any = 0;
    for (int l = 0; l < L; ++l) {
      double in = double(c.in[l]) - (own ? own->in[l] : 0);
      in_any += in;
      if (in >= 1 && in >= options.gazetteer_ratio * total) m |= static_cast<std::uint8_t>(1u << l);
    }
    if (total >= 3 && in_any < 0.1 * total) m |= kCommonWord;
    auto it = lower_seen.find(key);
    if (it != lower_seen.end() && it->second >= 2) m |= kLowerSeen;
    return m;
  };
  for (const auto& [k, c] : counts) {
    auto m = mask_of(k, c, nullptr);
    if (m) model->lexicon.gazetteer.set(k, m);
  }
  for (const auto& [k, n] : lower_seen)
    if (n >= 2 && !counts.count(k)) model->lexicon.gazetteer.set(k, kLowerSeen);
  auto stem_mask = [&](const Counts& c, const Counts* own) {
    std::uint8_t m = 0;
    double total = double(c.total) - (own ? own->total : 0);
    for (int l = 0; l < L; ++l) {
      double in = double(c.in[l]) - (own ? own->in[l] : 0);
      if (in >= 1 && in >= options.gazetteer_ratio * total) m |= static_cast<std::uint8_t>(1u << l);
    }
    return m;
  };
  for (const auto& [k, c] : stem_counts) {
    auto m = stem_mask(c, nullptr);
    if (m) model->lexicon.gazetteer.set(k, m);
  }

  // Training sentences, with case-changed copies.
  Rng rng{options.seed};
  struct Item {
    const Sentence* s;
    int casing;  // 0 as is, 1 upper, 2 title
  };
  std::vector<Item> items;
  for (const auto& d : train)
    for (const auto& s : d.sentences) {
      if (s.words.empty()) continue;
      items.push_back({&s, 0});
      // One draw decides: with shares of 0.1 and 0.05, 0.07 adds an upper-case copy, 0.12 a
      // title-case copy and 0.5 none. The original is kept in each case.
      double u = rng.uniform();
      if (u < options.upper_share) items.push_back({&s, 1});
      else if (u < options.upper_share + options.title_share) items.push_back({&s, 2});
    }

  // Atoms of a training sentence, its own names hidden from the gazetteer.
  auto sentence_atoms = [&](const Sentence& s, int casing, std::vector<TokenAtoms>& atoms) {
    const std::size_t n = s.words.size();
    // A name whose single use is here would otherwise find itself in the gazetteer, and the tagger
    // would learn to rely on a hint that fresh text does not give. With its own uses removed the
    // counts drop to 0 of 0 and no label bit is set.
    std::unordered_map<std::uint64_t, Counts> own, own_stems;
    count_sentence(s, own, own_stems);
    atoms.assign(n, TokenAtoms{});
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& w = s.words[i];
      if (casing == 0) {
        compute_atoms(w, model->lexicon, atoms[i]);
      } else {
        std::string c = casing == 1 ? unicode::to_upper(w) : unicode::to_title(w);
        compute_atoms(c, model->lexicon, atoms[i]);
      }
      atoms[i].line_start = i < s.line_starts.size() && s.line_starts[i];
      // Keys come from the original word also for a case-changed copy, because the counts were
      // made from it. own[key] exists by now: count_sentence() entered each word of s.
      auto key = word_key(w);
      auto it = counts.find(key);
      if (it != counts.end()) atoms[i].gazetteer = mask_of(key, it->second, &own[key]);
      auto skey = stem_key(w);
      auto st = stem_counts.find(skey);
      atoms[i].stem_gazetteer = st == stem_counts.end() ? 0 : stem_mask(st->second, &own_stems[skey]);
    }
  };
  // Document bits of every training sentence, from the sentences it is tagged with.
  SentenceBits document_of;
  if (options.document_features) {
    const std::uint8_t name_mask = person_mask(labels);
    for (const auto& d : train)
      for (const auto& group : tagging_groups(d)) {
        // document_bits() works on the sentences of a group together, so the atoms of the whole
        // group are built before it runs. The bits are stored by sentence address, and
        // case-changed copies reuse those of the original.
        std::vector<std::vector<TokenAtoms>> atoms(group.size());
        for (std::size_t k = 0; k < group.size(); ++k) sentence_atoms(*group[k], 0, atoms[k]);
        document_bits(atoms, name_mask);
        for (std::size_t k = 0; k < group.size(); ++k) {
          auto& bits = document_of[group[k]];
          for (const auto& a : atoms[k]) bits.push_back(a.document);
        }
      }
  }

  // Features, counted, then mapped to rows.
  std::vector<std::vector<std::uint64_t>> ids(items.size());
  std::vector<std::vector<std::uint32_t>> offsets(items.size());
  FlatMap64<std::uint32_t> feature_count;
  {
    std::vector<TokenAtoms> atoms;
    for (std::size_t x = 0; x < items.size(); ++x) {
      const Sentence& s = *items[x].s;
      const std::size_t n = s.words.size();
      sentence_atoms(s, items[x].casing, atoms);
      const auto& bits = document_of[&s];
      for (std::size_t i = 0; i < n && i < bits.size(); ++i) atoms[i].document = bits[i];
      if (predicted) {
        if (auto it = predicted->find(&s); it != predicted->end())
          for (std::size_t i = 0; i < n && i < it->second.size(); ++i) atoms[i].predicted = it->second[i];
      }
      auto& out = ids[x];
      auto& off = offsets[x];
      off.push_back(0);
      for (std::size_t i = 0; i < n; ++i) {
        extract_features(atoms, i, i == 0, out);
        off.push_back(static_cast<std::uint32_t>(out.size()));
      }
      for (auto id : out) {
        const auto* c = feature_count.find(id);
        feature_count.set(id, c ? *c + 1 : 1);
      }
    }
  }
  FlatMap64<std::uint32_t> row_of;
  std::vector<std::uint64_t> row_ids;
  feature_count.for_each([&](std::uint64_t id, std::uint32_t c) {
    if (static_cast<int>(c) >= options.min_feature_count) row_ids.push_back(id);
  });
  // for_each yields ids in table order; sorting makes the row numbers depend on the set of
  // features alone.
  std::sort(row_ids.begin(), row_ids.end());
  row_of.reserve(row_ids.size());
  for (std::size_t r = 0; r < row_ids.size(); ++r) row_of.set(row_ids[r], static_cast<std::uint32_t>(r));
  feature_count = {};
  std::vector<Example> examples(items.size());
  long token_count = 0;
  for (std::size_t x = 0; x < items.size(); ++x) {
    const Sentence& s = *items[x].s;
    Example& ex = examples[x];
    ex.offsets.push_back(0);
    // Ids below min_feature_count have no row and drop out here, so the offsets are rebuilt; a
    // token can end up with an empty range.
    for (std::size_t i = 0; i + 1 < offsets[x].size(); ++i) {
      for (std::uint32_t f = offsets[x][i]; f < offsets[x][i + 1]; ++f)
        if (const auto* r = row_of.find(ids[x][f])) ex.rows.push_back(*r);
      ex.offsets.push_back(static_cast<std::uint32_t>(ex.rows.size()));
    }
    std::vector<LabelSpan> spans;
    for (const auto& e : s.entities) {
      int l = label_index(e.label);
      if (l >= 0) spans.push_back({e.start, e.end, l});
    }
    ex.gold = tags_from_spans(spans, static_cast<int>(s.words.size()));
    token_count += static_cast<long>(s.words.size());
    // Swapping with an empty vector releases the memory, which clear() would not do, while the
    // examples are still growing.
    std::vector<std::uint64_t>().swap(ids[x]);
    std::vector<std::uint32_t>().swap(offsets[x]);
  }
  if (options.log)
    *options.log << "training: " << examples.size() << " sentences, " << token_count << " tokens, "
                 << row_ids.size() << " features, " << model->lexicon.gazetteer.size() << " gazetteer words\n";

  // Averaged structured perceptron.
  const std::size_t R = row_ids.size();
  // Row-major weights, T per feature. w is the current model; u adds up the same updates
  // multiplied by the step number c, for the averaging at the end.
  std::vector<float> w(R * T, 0.0f), u(R * T, 0.0f);
  // One row per previous tag plus row 0 for the start of a sentence, so previous tag p is row p +
  // 1. With 13 tags that makes 14 x 13 = 182 weights.
  const std::size_t TT = static_cast<std::size_t>((T + 1) * T);
  std::vector<float> tw(TT, 0.0f), tu(TT, 0.0f);
  double c = 1;
  std::vector<std::size_t> order(examples.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<float> emissions;
  for (int epoch = 0; epoch < options.epochs; ++epoch) {
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.below(i)]);
    long errors = 0;
    for (std::size_t x : order) {
      const Example& ex = examples[x];
      const std::size_t n = ex.gold.size();
      emissions.assign(n * T, 0.0f);
      for (std::size_t i = 0; i < n; ++i) {
        float* e = emissions.data() + i * T;
        for (std::uint32_t f = ex.offsets[i]; f < ex.offsets[i + 1]; ++f) {
          const float* row = w.data() + static_cast<std::size_t>(ex.rows[f]) * T;
          for (int k = 0; k < T; ++k) e[k] += row[k];
        }
      }
      // Decodes the whole sentence with the current weights, not the averaged ones; when the path
      // equals the gold tags nothing is updated.
      auto pred = best_path(emissions.data(), n, T, tw.data());
      if (pred != ex.gold) {
        ++errors;
        const float cc = static_cast<float>(c);
        for (std::size_t i = 0; i < n; ++i) {
          int g = ex.gold[i], p = pred[i];
          if (g != p) {
            for (std::uint32_t f = ex.offsets[i]; f < ex.offsets[i + 1]; ++f) {
              std::size_t base = static_cast<std::size_t>(ex.rows[f]) * T;
              w[base + g] += 1;
              u[base + g] += cc;
              w[base + p] -= 1;
              u[base + p] -= cc;
            }
          }
          int gp = i == 0 ? -1 : ex.gold[i - 1], pp = i == 0 ? -1 : pred[i - 1];
          // A transition is also wrong when the tag is right but the one before it is not. For
          // gold X X Y and predicted X Z Y, the emissions change at the second token and the
          // transitions at the second and third.
          if (g != p || gp != pp) {
            tw[(gp + 1) * T + g] += 1;
            tu[(gp + 1) * T + g] += cc;
            tw[(pp + 1) * T + p] -= 1;
            tu[(pp + 1) * T + p] -= cc;
          }
        }
      }
      c += 1;
    }
    if (options.log)
      *options.log << "epoch " << epoch + 1 << ": " << errors << " of " << examples.size()
                   << " sentences wrong\n" << std::flush;
  }
  // Averages over the steps without storing them. A +1 made at c = 3 in a run that ends at c = 11
  // gives 1 - 3/11 = 8/11: it was in force in 8 of the 11 states, counting the initial one.
  for (std::size_t k = 0; k < w.size(); ++k) w[k] -= u[k] / static_cast<float>(c);
  for (std::size_t k = 0; k < TT; ++k) tw[k] -= tu[k] / static_cast<float>(c);
  std::vector<float>().swap(u);
  model->tagger = Tagger::from_weights(labels, row_ids, w, tw, options.prune);
  if (options.log) *options.log << "kept " << model->tagger.feature_count() << " feature rows\n";
  return model;
}

}  // namespace

std::shared_ptr<Model> train_model(const std::vector<Document>& train, const TrainOptions& options,
                                   const Lexicon& clusters, const std::vector<Document>& gazetteer_docs,
                                   const std::vector<std::vector<std::string>>& unlabelled) {
  if (!options.second_pass) return train_one_pass(train, options, clusters, gazetteer_docs, unlabelled, nullptr);
  TrainOptions first = options;
  first.second_pass = false;
  // Trained on the full set and kept as the model's first pass; the fold models below just supply
  // the training bits.
  auto first_model = train_one_pass(train, first, clusters, gazetteer_docs, unlabelled, nullptr);
  // What a first pass says about each training text must come from a model that did not see
  // it, or the second pass learns to trust it blindly: two folds, each tagged by a model
  // trained on the other.
  std::vector<std::vector<const Sentence*>> groups;
  // Splitting by tagging group keeps sentences that are tagged together in the same fold.
  for (const auto& d : train)
    for (auto& g : tagging_groups(d)) groups.push_back(std::move(g));
  SentenceBits predicted;
  for (std::size_t fold = 0; fold < 2; ++fold) {
    std::vector<Document> fit;
    for (std::size_t k = 0; k < groups.size(); ++k) {
      // Fold 0 trains on the odd groups and tags the even ones, fold 1 the reverse, so every group
      // gets its bits from the model that left it out.
      if (k % 2 == fold) continue;
      Document& d = fit.emplace_back();
      for (const Sentence* s : groups[k]) d.sentences.push_back(*s);
    }
    if (options.log) *options.log << "first-pass fold " << fold + 1 << " of 2\n";
    auto fold_model = train_one_pass(fit, first, clusters, gazetteer_docs, unlabelled, nullptr);
    for (std::size_t k = fold; k < groups.size(); k += 2) {
      std::vector<SentenceWords> sentences;
      std::vector<std::vector<TokenAtoms>> atoms;
      for (const Sentence* s : groups[k]) {
        sentences.push_back({std::vector<std::string_view>(s->words.begin(), s->words.end()), s->line_starts});
        auto& a = atoms.emplace_back(s->words.size());
        for (std::size_t i = 0; i < s->words.size(); ++i) compute_atoms(s->words[i], fold_model->lexicon, a[i]);
      }
      prediction_bits(atoms, tag_document(*fold_model, sentences));
      for (std::size_t j = 0; j < groups[k].size(); ++j) {
        // Keyed by the sentence in `train`, not by the copy in `fit`; the final run looks its bits
        // up by that address.
        auto& bits = predicted[groups[k][j]];
        for (const auto& a : atoms[j]) bits.push_back(a.predicted);
      }
    }
  }
  if (options.log) *options.log << "second pass\n";
  auto model = train_one_pass(train, first, clusters, gazetteer_docs, unlabelled, &predicted);
  model->first_pass = std::move(first_model->tagger);
  return model;
}

// Scores are rounded to four decimals, 0.91236 becoming 0.9124; tp, fp and fn stay exact counts.
nlohmann::json Evaluation::to_json() const {
  nlohmann::json j;
  auto one = [](const LabelScore& s) {
    auto r3 = [](double v) { return std::round(v * 10000) / 10000; };
    return nlohmann::json{{"p", r3(s.precision())}, {"r", r3(s.recall())}, {"f", r3(s.f1())},
                          {"tp", s.tp}, {"fp", s.fp}, {"fn", s.fn}};
  };
  j["overall"] = one(overall);
  for (const auto& [l, s] : labels) j["per_label"][l] = one(s);
  j["per_token_recall"] = std::round(per_token_recall() * 10000) / 10000;
  j["tokens"] = tokens;
  return j;
}

// A document over kMaxDocumentSentences is tagged sentence by sentence. The groups keep the
// document's order, on which tag_corpus_document() relies, and point into doc, which must outlive
// them.
std::vector<std::vector<const Sentence*>> tagging_groups(const Document& doc) {
  std::vector<std::vector<const Sentence*>> groups;
  if (doc.sentences.size() <= kMaxDocumentSentences) {
    auto& g = groups.emplace_back();
    for (const auto& s : doc.sentences) g.push_back(&s);
  } else {
    for (const auto& s : doc.sentences) groups.push_back({&s});
  }
  return groups;
}

std::vector<std::vector<LabelSpan>> tag_corpus_document(const Pipeline& pipeline, const Document& doc) {
  std::vector<std::vector<LabelSpan>> out;
  for (const auto& group : tagging_groups(doc)) {
    std::vector<SentenceWords> sentences;
    for (const Sentence* s : group)
      sentences.push_back({std::vector<std::string_view>(s->words.begin(), s->words.end()), s->line_starts});
    auto spans = pipeline.tag_document(sentences);
    out.insert(out.end(), std::make_move_iterator(spans.begin()), std::make_move_iterator(spans.end()));
  }
  return out;
}

// Scores exact matches of start, end and label, plus the share of PER tokens covered. Gold PER 3-5
// predicted as 3-4 is one fn and one fp, yet one of its two tokens counts as found. Without a
// tagger the result is empty.
Evaluation evaluate(const Pipeline& pipeline, const std::vector<Document>& dev) {
  Evaluation ev;
  if (!pipeline.has_ner()) return ev;
  const auto& labels = pipeline.model()->tagger.labels();
  // Creates a zero entry, so a label with no gold or predicted span still shows up in the scores.
  for (const auto& l : labels) ev.labels[l];
  int per = -1;
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] == "PER") per = static_cast<int>(i);
  for (const auto& d : dev) {
    auto tagged = tag_corpus_document(pipeline, d);
    for (std::size_t k = 0; k < d.sentences.size(); ++k) {
      const Sentence& s = d.sentences[k];
      ev.tokens += static_cast<long>(s.words.size());
      const auto& pred = tagged[k];
      std::vector<LabelSpan> gold;
      for (const auto& e : s.entities) {
        auto it = std::find(labels.begin(), labels.end(), e.label);
        // Gold names with a label the model lacks are dropped, so a prediction on one counts as a
        // false positive.
        if (it != labels.end()) gold.push_back({e.start, e.end, static_cast<int>(it - labels.begin())});
      }
      auto same = [](const LabelSpan& a, const LabelSpan& b) {
        return a.start == b.start && a.end == b.end && a.label == b.label;
      };
      for (const auto& g : gold) {
        bool hit = std::any_of(pred.begin(), pred.end(), [&](const LabelSpan& p) { return same(p, g); });
        auto& s2 = ev.labels[labels[g.label]];
        (hit ? s2.tp : s2.fn)++;
        (hit ? ev.overall.tp : ev.overall.fn)++;
        // per stays -1 without a PER label and then matches no gold span.
        if (g.label == per)
          for (int i = g.start; i < g.end; ++i) {
            ++ev.per_tokens;
            bool covered = std::any_of(pred.begin(), pred.end(), [&](const LabelSpan& p) {
              return p.label == per && p.start <= i && i < p.end;
            });
            ev.per_tokens_found += covered;
          }
      }
      for (const auto& p : pred) {
        bool hit = std::any_of(gold.begin(), gold.end(), [&](const LabelSpan& g) { return same(p, g); });
        if (!hit) {
          ev.labels[labels[p.label]].fp++;
          ev.overall.fp++;
        }
      }
    }
  }
  return ev;
}

}  // namespace quorvel::nlp
