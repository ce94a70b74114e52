// The statistical NLP pipeline: tokenizer -> named-entity tagger -> entity ruler.
//
// Usage:
//   auto nlp = quorvel::nlp::Pipeline::load_package("en_core_web_lg");  // or ::load(dir)
//   for (const auto& e : nlp.entities(text)) ...  // e.start/e.end in code points, e.label
//
//   auto blank = quorvel::nlp::Pipeline::blank("en");
//   blank.add_entity_ruler({{"ORG", "Acme Corp"}});
//   blank.save(dir);  auto again = quorvel::nlp::Pipeline::load(dir);
//
// Labels of the shipped models: PER, ORG, LOC and (except Russian) MISC.
//
// Model directory layouts (both written by save(), both read by load()):
//   standard (en/de/es/it): config.cfg, meta.json, tokenizer (JSON settings), ner/model.bin
//     (tagger weights), ner/gazetteer.bin, ner/clusters.bin, entity_ruler/patterns.jsonl
//   Russian news ("ru_news"): embedding.tar (clusters.bin: the word clusters),
//     morph.tar (tokenizer.json and gazetteer.bin: the word-form lexicon), ner.tar
//     (config.cfg, model.bin: the tagger), meta.json, entity_ruler/patterns.jsonl.
//
// Thread safety: a loaded Pipeline is immutable for entities()/tokens(); any number of
// threads may call them on one shared instance. add_entity_ruler() and copying are not
// concurrent-safe with readers of the same object. Copies share the loaded model.
// Errors (missing or corrupt files) throw quorvel::QuorvelError.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/nlp/tagger.h"
#include "core/nlp/tokenizer.h"

namespace quorvel::nlp {

// A named entity: half-open code-point range of the text passed to entities().
struct Entity {
  int start = 0;
  int end = 0;
  std::string label;
  bool operator==(const Entity&) const = default;
};

// An exact phrase: the tokens of `pattern` must match the text's tokens exactly
// (case-sensitive unless `ignore_case`).
struct RulerPattern {
  std::string label;
  std::string pattern;
  bool ignore_case = false;
};

struct Model;  // tagger + lexicon (implementation detail)
class EntityRuler;

enum class Layout { kStandard, kRussianNews };

class Pipeline {
 public:
  // A pipeline with only a tokenizer for `lang` (no tagger, no ruler).
  static Pipeline blank(const std::string& lang);
  // Loads a model directory in either layout.
  static Pipeline load(const std::filesystem::path& dir);
  // Loads an installed model package by name (see find_package).
  static Pipeline load_package(std::string_view name);

  // Writes the pipeline as a model directory (replacing `dir`; written to a temporary
  // sibling first and renamed into place when complete).
  void save(const std::filesystem::path& dir) const;

  // Adds (or replaces) the entity ruler. With `overwrite`, ruler matches win over
  // overlapping tagger entities; otherwise tagger entities win.
  void add_entity_ruler(std::vector<RulerPattern> patterns, bool overwrite = false);

  std::vector<Entity> entities(std::string_view text) const;
  // Entities of several texts of one document (paragraphs, cells), tagged together so that a
  // name written in full in one text helps recognise it in another; offsets per text.
  std::vector<std::vector<Entity>> entities_of_texts(const std::vector<std::string_view>& texts) const;
  std::vector<Token> tokens(std::string_view text) const { return tokenizer_.tokenize(text); }

  // Entities of the pre-tokenised sentences of one text, as token spans per sentence
  // (tagger only; for evaluation).
  std::vector<std::vector<LabelSpan>> tag_document(const std::vector<SentenceWords>& sentences) const;

  const std::string& lang() const { return tokenizer_.lang(); }
  // Labels the pipeline can produce (tagger labels, then ruler labels).
  std::vector<std::string> labels() const;
  bool has_ner() const;
  bool has_entity_ruler() const { return ruler_ != nullptr; }
  const std::vector<RulerPattern>& ruler_patterns() const;

  // meta.json contents ("lang", "name", "version", "labels", "sources", "scores", ...).
  const nlohmann::json& meta() const { return meta_; }
  nlohmann::json& mutable_meta() { return meta_; }
  Layout layout() const { return layout_; }
  void set_layout(Layout layout) { layout_ = layout; }

  // Used by the trainer.
  Pipeline(Tokenizer tokenizer, std::shared_ptr<const Model> model);
  const Model* model() const { return model_.get(); }
  const Tokenizer& tokenizer() const { return tokenizer_; }

 private:
  Tokenizer tokenizer_;
  std::shared_ptr<const Model> model_;
  std::shared_ptr<const EntityRuler> ruler_;
  bool ruler_overwrite_ = false;
  nlohmann::json meta_ = nlohmann::json::object();
  Layout layout_ = Layout::kStandard;
};

// True when `name` is a valid model package name ("^[a-z][a-z0-9_]*$").
bool is_package_name(std::string_view name);
// Directories searched for installed packages, in order: $QUORVEL_SHARE_DIR/models, then the
// program's own share/quorvel/models (core/install_paths.h).
std::vector<std::filesystem::path> package_search_paths();
// The directory of an installed package whose meta.json names it, or nothing.
std::optional<std::filesystem::path> find_package(std::string_view name);

}  // namespace quorvel::nlp
