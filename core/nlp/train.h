// Training and evaluation of the tagger (used by the quorvel-nlp command and the tests).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/nlp/corpus.h"
#include "core/nlp/model.h"
#include "core/nlp/pipeline.h"

namespace quorvel::nlp {

struct TrainOptions {
  std::vector<std::string> labels = {"PER", "ORG", "LOC", "MISC"};
  int epochs = 8;
  std::uint64_t seed = 1;
  int min_feature_count = 2;  // features seen fewer times are not learned
  float prune = 0.0f;         // rows whose largest averaged weight is below this are dropped
  double upper_share = 0.10;  // share of sentences added again in upper case
  double title_share = 0.05;  // ... and in title case
  double gazetteer_ratio = 0.2;  // a word joins label L's list when >= this share of its uses is in L names
  int clusters = 0;              // fine word clusters learned from unlabelled text (0 = none)
  bool document_features = true; // features from the other uses of a word in the same document
  bool second_pass = false;      // a second tagger that also sees the labels a first pass gave
                                 // the other uses of each word (about three times the training)
  std::ostream* log = nullptr;
};

// Learns word clusters (two granularities) from unlabelled sentences into `lexicon`.
void learn_clusters(const std::vector<std::vector<std::string>>& sentences, int fine_clusters,
                    std::uint64_t seed, Lexicon& lexicon, std::ostream* log);

// Trains a model; `clusters` (may be empty) supplies word clusters, `gazetteer_docs` extra
// annotated text whose names feed the gazetteer only, `unlabelled` text that tells which
// words also occur with a lower-case initial.
std::shared_ptr<Model> train_model(const std::vector<Document>& train, const TrainOptions& options,
                                   const Lexicon& clusters, const std::vector<Document>& gazetteer_docs = {},
                                   const std::vector<std::vector<std::string>>& unlabelled = {});

struct LabelScore {
  long tp = 0, fp = 0, fn = 0;
  double precision() const { return tp + fp ? double(tp) / double(tp + fp) : 0.0; }
  double recall() const { return tp + fn ? double(tp) / double(tp + fn) : 0.0; }
  double f1() const {
    double p = precision(), r = recall();
    return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
  }
};

struct Evaluation {
  std::map<std::string, LabelScore> labels;
  LabelScore overall;
  long per_tokens = 0, per_tokens_found = 0;  // gold PER tokens, and those inside a predicted PER
  long tokens = 0;
  double per_token_recall() const { return per_tokens ? double(per_tokens_found) / double(per_tokens) : 0.0; }
  nlohmann::json to_json() const;
};

// Corpus files without document breaks read as one huge document; words recurring across
// unrelated sentences say nothing, so larger documents are tagged and trained sentence by
// sentence.
constexpr std::size_t kMaxDocumentSentences = 400;

// The sentences of `doc` grouped as they are tagged together (see kMaxDocumentSentences).
std::vector<std::vector<const Sentence*>> tagging_groups(const Document& doc);

// The tagger's spans for every sentence of `doc`, in order.
std::vector<std::vector<LabelSpan>> tag_corpus_document(const Pipeline& pipeline, const Document& doc);

// Entity-level exact-match scores (type and boundaries) of the pipeline's tagger on `dev`,
// counting only gold entities whose label the tagger knows.
Evaluation evaluate(const Pipeline& pipeline, const std::vector<Document>& dev);

}  // namespace quorvel::nlp
