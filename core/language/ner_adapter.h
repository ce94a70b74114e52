// The NER adapter the packs put behind NERModel: one loaded statistical pipeline
// (core/nlp) shared by every worker thread.
//
// The person, company and address detectors all ask the same model about the same block,
// so the adapter remembers the model's entities per block text: the model runs at most once
// per distinct block while those results are cached (bounded; cleared when full).
#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/language/base.h"
#include "core/nlp/pipeline.h"

namespace quorvel::language {

class ModelNER : public NERModel {
 public:
  // `label_names` renames model labels into the pack's vocabulary (e.g. PER -> PERSON);
  // labels not in the map keep their name.
  ModelNER(nlp::Pipeline pipeline, std::map<std::string, std::string> label_names = {});
  // Loads from a validated model directory or an installed package name.
  static std::shared_ptr<ModelNER> from_source(const ModelSource& source,
                                               std::map<std::string, std::string> label_names = {});

  std::vector<NERSpan> detect(std::string_view text, const std::vector<std::string>& entity_labels) const override;
  // Tags the texts together and remembers each one's entities, so that detect() answers
  // with the whole document in view. Asked again about the same texts (the person, company
  // and address detectors each ask), it does nothing.
  void prepare(const std::vector<std::string_view>& texts) const override;
  // Tags the texts together (block by block above kPrepareBytes) and remembers the answer
  // per document, not per text, so that documents read at once on several threads never see
  // each other's context. The person, company and address detectors asking about the same
  // document share one model run, also when they ask at the same time from different
  // threads: the later ones wait for the run already under way instead of repeating it.
  std::vector<std::vector<NERSpan>> detect_document(const std::vector<std::string_view>& texts,
                                                    const std::vector<std::string>& entity_labels) const override;

  // How many times the model itself ran (for tests of the once-per-block rule).
  std::size_t model_calls() const;
  // Forgets remembered results (benchmarks measure the model, not the cache).
  void clear_cache() const;

 private:
  std::vector<nlp::Entity> entities_of(std::string_view text) const;
  std::vector<NERSpan> spans_of(std::string_view text, const std::vector<nlp::Entity>& entities,
                                const std::vector<std::string>& entity_labels) const;
  using DocumentEntities = std::shared_ptr<const std::vector<std::vector<nlp::Entity>>>;
  DocumentEntities document_entities(const std::vector<std::string_view>& texts) const;

  nlp::Pipeline pipeline_;
  std::map<std::string, std::string> label_names_;

  static constexpr std::size_t kCacheBytes = 64u << 20;
  static constexpr std::size_t kPrepareBytes = 2u << 20;  // text tagged as one document at most
  mutable std::mutex cache_mutex_;
  mutable std::unordered_map<std::string, std::vector<nlp::Entity>> cache_;
  mutable std::size_t cache_bytes_ = 0;
  mutable std::size_t model_calls_ = 0;
  mutable std::uint64_t prepared_ = 0;  // fingerprint of the texts last prepared
  // Whole-document answers of detect_document, newest last (a few documents: one per
  // worker thread at a time, and each is asked by three detectors), including answers still
  // being computed.
  static constexpr std::size_t kDocuments = 16;
  mutable std::vector<std::pair<std::uint64_t, std::shared_future<DocumentEntities>>> documents_;
};

// The process-wide adapter of one pack, created under the pack's lock with a second check.
class AdapterSlot {
 public:
  std::shared_ptr<const NERModel> get_or_create(const ModelSource& source,
                                                const std::map<std::string, std::string>& label_names);

 private:
  std::mutex mutex_;
  std::shared_ptr<const NERModel> adapter_;
};

}  // namespace quorvel::language
