// The detector contract and the registry that holds detectors in registration order.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/models.h"

namespace quorvel::language {
struct LanguagePack;
}

namespace quorvel {

// What a detector sees besides the blocks. NER detectors also get their language pack.
struct DetectionContext {
  std::optional<std::string> language_hint;
  QuorvelConfig config;
  const language::LanguagePack* pack = nullptr;
};

class Detector {
 public:
  virtual ~Detector() = default;
  virtual const std::string& name() const = 0;
  virtual TokenType token_type() const = 0;
  virtual bool enabled_by_default() const { return true; }
  // Languages the detector needs in the document hint; nullopt means language-independent.
  virtual std::optional<std::vector<std::string>> requires_language() const { return std::nullopt; }
  // The pack language of an NER-backed detector; nullopt for every other detector.
  virtual std::optional<std::string> ner_language() const { return std::nullopt; }
  // True for a detector that is not a pack's NER detector but asks the packs' models about
  // the same blocks (addresses). It is started after the others, to find the answers ready.
  virtual bool reads_pack_models() const { return false; }
  // Findings in any order, possibly overlapping. Never throws on text.
  virtual std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const = 0;
};

// A detector whose findings in a block depend on that block (and the context) alone. Its
// blocks can be split between threads: the findings of consecutive ranges, joined in order,
// are the findings of detect() over all blocks.
class BlockwiseDetector {
 public:
  virtual ~BlockwiseDetector() = default;
  // Findings in blocks [begin, end) of `blocks`, in the order detect() gives them.
  virtual std::vector<Entity> detect_range(const std::vector<TextBlock>& blocks, std::size_t begin, std::size_t end,
                                           const DetectionContext& context) const = 0;
};

using DetectorPtr = std::shared_ptr<const Detector>;

class DetectorRegistry {
 public:
  DetectorRegistry() = default;
  DetectorRegistry(const DetectorRegistry&) = delete;
  DetectorRegistry& operator=(const DetectorRegistry&) = delete;

  // Throws std::invalid_argument "detector '{name}' already registered".
  void register_detector(DetectorPtr detector);
  // Throw std::out_of_range carrying the name when it is not registered.
  void enable(const std::string& name);
  void disable(const std::string& name);
  bool is_enabled(const std::string& name) const;
  std::vector<DetectorPtr> all() const;
  std::vector<DetectorPtr> active(const QuorvelConfig& config) const;
  DetectorPtr find(const std::string& name) const;

 private:
  void set_enabled(const std::string& name, bool enabled);

  mutable std::mutex mutex_;  // enable/disable may come from request threads
  std::vector<DetectorPtr> detectors_;
  std::map<std::string, bool> enabled_;
};

}  // namespace quorvel
