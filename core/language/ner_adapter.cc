/*
 * Runs the statistical pipeline over block texts and turns its entities into spans with the pack's
 * labels. Single texts go through a cache keyed by the text, which prepare can fill ahead of
 * detect; whole documents go through a separate list of shared futures keyed by fingerprint. Both
 * stores and the run counter are guarded by one mutex, which is released while the model runs.
 * Labels are filtered only after the lookup, so callers wanting different labels share the same
 * remembered entities.
 */
#include "core/language/ner_adapter.h"

#include <exception>
#include <variant>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language {

ModelNER::ModelNER(nlp::Pipeline pipeline, std::map<std::string, std::string> label_names)
    : pipeline_(std::move(pipeline)), label_names_(std::move(label_names)) {}

std::shared_ptr<ModelNER> ModelNER::from_source(const ModelSource& source,
                                                std::map<std::string, std::string> label_names) {
  nlp::Pipeline pipeline = std::holds_alternative<std::filesystem::path>(source)
                               ? nlp::Pipeline::load(std::get<std::filesystem::path>(source))
                               : nlp::Pipeline::load_package(std::get<std::string>(source));
  return std::make_shared<ModelNER>(std::move(pipeline), std::move(label_names));
}

// The lock is taken twice, around the lookup and around the store, so a slow model run doesn't
// block threads whose texts are already cached. The mutex isn't recursive: never call this while
// holding it.
std::vector<nlp::Entity> ModelNER::entities_of(std::string_view text) const {
  std::string key(text);
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  std::vector<nlp::Entity> entities = pipeline_.entities(text);
  std::lock_guard lock(cache_mutex_);
  ++model_calls_;
  // Only the key bytes count towards the limit, not the entities. When the new text would pass it
  // the whole cache goes, and the text is then stored whatever its own size.
  if (cache_bytes_ + key.size() > kCacheBytes) {
    cache_.clear();
    cache_bytes_ = 0;
    // Without this reset, prepare would take the texts for already cached and return early,
    // although their entries are gone.
    prepared_ = 0;
  }
  cache_bytes_ += key.size();
  cache_.emplace(std::move(key), entities);
  return entities;
}

namespace {

// Mixes in the number of texts, then the hash and length of each in order, so the order and the
// division into texts both count. The total size comes back through bytes, which the callers
// compare with kPrepareBytes.
std::uint64_t texts_fingerprint(const std::vector<std::string_view>& texts, std::size_t& bytes) {
  std::uint64_t fingerprint = 0xcbf29ce484222325ULL ^ texts.size();
  bytes = 0;
  for (auto t : texts) {
    fingerprint = (fingerprint ^ std::hash<std::string_view>{}(t)) * 0x100000001b3ULL;
    fingerprint = (fingerprint ^ t.size()) * 0x100000001b3ULL;
    bytes += t.size();
  }
  return fingerprint;
}

}  // namespace

void ModelNER::prepare(const std::vector<std::string_view>& texts) const {
  std::size_t bytes = 0;
  const std::uint64_t fingerprint = texts_fingerprint(texts, bytes);
  // A larger document is left to detect(), block by block: tagging it whole would hold the
  // features of every token at once (about 100 bytes each).
  if (texts.empty() || bytes > kPrepareBytes) return;
  {
    std::lock_guard lock(cache_mutex_);
    if (fingerprint == prepared_) return;
  }
  auto entities = pipeline_.entities_of_texts(texts);
  std::lock_guard lock(cache_mutex_);
  ++model_calls_;
  prepared_ = fingerprint;
  if (cache_bytes_ + bytes > kCacheBytes) {
    cache_.clear();
    cache_bytes_ = 0;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Overwrites an entry detect may have stored earlier, because the new answer was made with the
    // whole document in view. Bytes are added only for new keys, so a replaced or repeated text
    // isn't counted twice.
    auto [it, added] = cache_.insert_or_assign(std::string(texts[i]), std::move(entities[i]));
    if (added) cache_bytes_ += it->first.size();
  }
}

std::size_t ModelNER::model_calls() const {
  std::lock_guard lock(cache_mutex_);
  return model_calls_;
}

void ModelNER::clear_cache() const {
  std::lock_guard lock(cache_mutex_);
  cache_.clear();
  cache_bytes_ = 0;
  prepared_ = 0;
  // Threads waiting on a dropped entry hold their own copy of the future and still get their
  // answer.
  documents_.clear();
}

// The first caller for a fingerprint registers a future and tags the document; later callers find
// that future and wait on it. Lookup and registration happen under one lock, otherwise two threads
// could both miss and run the model twice.
ModelNER::DocumentEntities ModelNER::document_entities(const std::vector<std::string_view>& texts) const {
  std::size_t bytes = 0;
  const std::uint64_t fingerprint = texts_fingerprint(texts, bytes);
  std::promise<DocumentEntities> promise;
  std::shared_future<DocumentEntities> earlier;
  {
    std::lock_guard lock(cache_mutex_);
    for (const auto& [key, answer] : documents_)
      if (key == fingerprint) earlier = answer;
    if (!earlier.valid()) {
      // The entry at the front is the oldest, so a seventeenth distinct document pushes out the
      // first.
      if (documents_.size() >= kDocuments) documents_.erase(documents_.begin());
      documents_.emplace_back(fingerprint, promise.get_future().share());
    }
  }
  // Waits, without the lock, while another thread is still tagging this document.
  if (earlier.valid()) return earlier.get();
  try {
    std::vector<std::vector<nlp::Entity>> entities;
    if (bytes > kPrepareBytes) {
      // Too large to tag whole (see prepare): block by block, each answer independent of context.
      for (auto t : texts) entities.push_back(entities_of(t));
    } else {
      entities = pipeline_.entities_of_texts(texts);
      std::lock_guard lock(cache_mutex_);
      ++model_calls_;
    }
    // The result is shared and const, so detectors read the same entities without copying them.
    auto shared = std::make_shared<const std::vector<std::vector<nlp::Entity>>>(std::move(entities));
    promise.set_value(shared);
    return shared;
  } catch (...) {
    // Whoever waits gets the same error; a later request tags again.
    promise.set_exception(std::current_exception());
    std::lock_guard lock(cache_mutex_);
    std::erase_if(documents_, [&](const auto& entry) { return entry.first == fingerprint; });
    throw;
  }
}

std::vector<std::vector<NERSpan>> ModelNER::detect_document(const std::vector<std::string_view>& texts,
                                                            const std::vector<std::string>& entity_labels) const {
  std::vector<std::vector<NERSpan>> out;
  if (texts.empty()) return out;
  DocumentEntities entities = document_entities(texts);
  out.reserve(texts.size());
  // Entities are matched to texts by index, so the answer must hold one list per text, in the
  // order given.
  for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(spans_of(texts[i], (*entities)[i], entity_labels));
  return out;
}

std::vector<NERSpan> ModelNER::detect(std::string_view text, const std::vector<std::string>& entity_labels) const {
  return spans_of(text, entities_of(text), entity_labels);
}

std::vector<NERSpan> ModelNER::spans_of(std::string_view text, const std::vector<nlp::Entity>& entities,
                                        const std::vector<std::string>& entity_labels) const {
  std::vector<std::string> wanted;
  for (const auto& l : entity_labels) wanted.push_back(unicode::to_upper(l));
  std::vector<NERSpan> out;
  if (entities.empty()) return out;
  utf8::OffsetMap offsets(text);
  for (const auto& e : entities) {
    std::string label = unicode::to_upper(e.label);
    // The model's label is upper-cased before the lookup, so keys of label_names_ must be
    // upper-case to match. The mapped name is compared with upper-cased wanted labels, so it must
    // be upper-case as well. With PER -> PERSON, a model label "per" matches a request for
    // "person".
    if (auto it = label_names_.find(label); it != label_names_.end()) label = it->second;
    if (std::find(wanted.begin(), wanted.end(), label) == wanted.end()) continue;
    // Empty spans and spans reaching outside the text are dropped before slice uses them.
    if (e.start < 0 || e.end > offsets.size() || e.end <= e.start) continue;
    out.push_back(NERSpan{label, std::string(offsets.slice(e.start, e.end)), e.start, e.end});
  }
  return out;
}

std::shared_ptr<const NERModel> AdapterSlot::get_or_create(const ModelSource& source,
                                                           const std::map<std::string, std::string>& label_names) {
  // Loading happens under the lock, so simultaneous first callers wait and receive the same
  // adapter. Later calls ignore their arguments, and if loading throws, adapter_ stays empty and
  // the next call tries again.
  std::lock_guard lock(mutex_);
  if (!adapter_) adapter_ = ModelNER::from_source(source, label_names);
  return adapter_;
}

}  // namespace quorvel::language
