// Helpers for language-pack detector tests: blocks from strings, a pack whose "model" is the
// NLP runtime's entity ruler (deterministic spans with chosen labels), and a detector run
// reduced to (text, detector) pairs.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/detection/base.h"
#include "core/language/base.h"
#include "core/language/ner_adapter.h"
#include "core/nlp/pipeline.h"

namespace quorvel::language::pack_testing {

// Defaulted equality compares both fields, so an EXPECT_EQ on two vectors of these also checks
// order, duplicates and which detector won.
struct Found {
  std::string text;
  std::string detector;
  bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Found; without it a failed comparison would print raw bytes.
inline void PrintTo(const Found& f, std::ostream* os) { *os << "{\"" << f.text << "\", " << f.detector << "}"; }

inline std::vector<TextBlock> blocks_of(std::initializer_list<std::string> texts) {
  std::vector<TextBlock> blocks;
  int i = 0;
  // Ids count up from zero, so the second string becomes "line/1". A string containing a newline
  // still makes one block.
  for (const auto& t : texts) blocks.push_back(TextBlock{"line/" + std::to_string(i++), t, {}, std::nullopt});
  return blocks;
}

inline std::shared_ptr<LanguagePack> ruler_pack(const std::string& code, std::vector<nlp::RulerPattern> patterns,
                                                std::map<std::string, std::string> label_names = {}) {
  auto pipeline = nlp::Pipeline::blank(code);
  pipeline.add_entity_ruler(std::move(patterns));
  auto model = std::make_shared<ModelNER>(std::move(pipeline), std::move(label_names));
  auto pack = std::make_shared<LanguagePack>();
  pack->code = code;
  // The lambda holds a shared pointer, so the model outlives this function and each load returns
  // the same instance.
  pack->ner_model_loader = [model] { return model; };
  return pack;
}

// The pack is borrowed for the length of the call, so the caller keeps it alive. Results stay in
// the order the detector returned them.
inline std::vector<Found> run(const Detector& d, const std::vector<TextBlock>& blocks, const LanguagePack* pack,
                              std::optional<std::string> hint = std::nullopt) {
  DetectionContext context;
  context.language_hint = std::move(hint);
  context.pack = pack;
  std::vector<Found> out;
  for (const auto& e : d.detect(blocks, context)) out.push_back({e.text(), e.detector()});
  return out;
}

// Matches the whole text exactly, so a longer span containing it doesn't count; the detector name
// is ignored.
inline bool has(const std::vector<Found>& found, const std::string& text) {
  return std::any_of(found.begin(), found.end(), [&](const Found& f) { return f.text == text; });
}

inline LanguagePack no_model_pack(const std::string& code) {
  LanguagePack pack;
  pack.code = code;
  pack.ner_model_loader = [] { return NoOpNER::instance(); };
  return pack;
}

}  // namespace quorvel::language::pack_testing
