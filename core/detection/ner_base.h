// The shared parent of the language packs' person and company detectors: the language gate
// (document hint), the script gate (which blocks a pack may read), the pack's NER adapter,
// and the turning of model spans into entities.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/base.h"
#include "core/language/base.h"

namespace quorvel {

// Any character in U+0400..U+04FF.
bool has_cyrillic(std::string_view text);
// Any ASCII letter.
bool has_latin(std::string_view text);
// "ru" needs Cyrillic, "en" and "es" need Latin; every other code accepts every text.
bool passes_script_gate(std::string_view text, std::string_view lang_code);
// Whether a pack's model should read a block of a document hinted `hint_codes`. A Latin-script
// block long enough to classify whose language is another hinted Latin-script language goes
// only to that language's model: the English model never reads the German sentences of an
// "en+de" contract (where it takes capitalised nouns for names), nor, looking for places,
// those of a "de" one. Short blocks and blocks of unhinted languages pass.
bool passes_block_language_gate(std::string_view text, std::string_view lang_code,
                                const std::vector<std::string>& hint_codes);
// Whether a detector requiring `required` languages may run under `hint`. No requirement:
// always. A hint with codes: one required code must be among them. No hint: one required
// code must be a baseline language (ru, en).
bool passes_language_gate(const std::optional<std::string>& hint,
                          const std::optional<std::vector<std::string>>& required);

struct NerDetectorSettings {
  std::string name;
  TokenType token_type = TokenType::PERSON;
  std::string lang_code;                // selects the pack and the script gate
  std::vector<std::string> ner_labels;  // e.g. {"PERSON"} or {"ORG"}
};

class NerDetectorBase : public Detector {
 public:
  explicit NerDetectorBase(NerDetectorSettings settings);

  const std::string& name() const override { return settings_.name; }
  TokenType token_type() const override { return settings_.token_type; }
  std::optional<std::vector<std::string>> requires_language() const override {
    return std::vector<std::string>{settings_.lang_code};
  }
  std::optional<std::string> ner_language() const override { return settings_.lang_code; }

  // Gates, then one model call per eligible block; spans the hook accepts become entities.
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext& context) const override;

 protected:
  // Per-span hook; the base accepts every span.
  virtual bool accept_span(const language::NERSpan& span, std::string_view block_text) const { return true; }
  // The model's entities only (no gates of subclasses); used by subclasses' detect().
  std::vector<Entity> detect_model_spans(const std::vector<TextBlock>& blocks, const DetectionContext& context) const;
  const std::string& lang_code() const { return settings_.lang_code; }

 private:
  NerDetectorSettings settings_;
};

}  // namespace quorvel
