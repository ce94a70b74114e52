/*
 * Decides which text blocks a language's model may read and turns the spans it returns into
 * entities. The document's language hint is checked first, then each block's script and language,
 * and only then is the model loaded, so a document with no eligible block costs no load. Every way
 * out before the model call returns an empty list, not an error. The gates are free functions, so
 * a detector outside this class hierarchy can apply the same rules.
 */
#include "core/detection/ner_base.h"

#include <algorithm>

#include "core/language/baseline.h"
#include "core/language/detection.h"
#include "core/text/utf8.h"

namespace quorvel {

bool has_cyrillic(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    // Decoding also moves pos past the character, which is what advances the loop for non-ASCII
    // text.
    char32_t cp = utf8::next(text, pos);
    if (cp >= 0x0400 && cp <= 0x04FF) return true;
  }
  return false;
}

// A byte scan is enough: in UTF-8 every byte of a non-ASCII character is 0x80 or above, so none
// can pass for a letter here.
bool has_latin(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool passes_script_gate(std::string_view text, std::string_view lang_code) {
  if (lang_code == "ru") return has_cyrillic(text);
  if (lang_code == "en" || lang_code == "es") return has_latin(text);
  return true;
}

bool passes_block_language_gate(std::string_view text, std::string_view lang_code,
                                const std::vector<std::string>& hint_codes) {
  auto latin = [](std::string_view code) { return code == "en" || code == "es" || code == "de" || code == "it"; };
  if (!latin(lang_code)) return true;
  if (std::none_of(hint_codes.begin(), hint_codes.end(),
                   [&](const std::string& c) { return latin(c) && c != lang_code; }))
    return true;
  // The cheap tests come before the classifier, and a text shorter than its minimum sample is let
  // through unclassified.
  if (utf8::length(text) < language::kMinSampleLength) return true;
  const auto block_language = language::classify_language(text);
  if (!block_language || *block_language == lang_code) return true;
  // With hints en and de, the English pack is refused a block classified as German, but gets one
  // classified as a language the hint does not name.
  return std::find(hint_codes.begin(), hint_codes.end(), *block_language) == hint_codes.end();
}

bool passes_language_gate(const std::optional<std::string>& hint,
                          const std::optional<std::vector<std::string>>& required) {
  if (!required || required->empty()) return true;
  const auto codes = language::read_language_hint(hint);
  auto contains = [](const std::vector<std::string>& list, const std::string& code) {
    return std::find(list.begin(), list.end(), code) != list.end();
  };
  // A hint that yields codes decides alone: a detector requiring "en" does not run under the hint
  // "de", although English is a baseline language.
  if (!codes.empty()) {
    return std::any_of(required->begin(), required->end(), [&](const auto& c) { return contains(codes, c); });
  }
  return std::any_of(required->begin(), required->end(),
                     [&](const auto& c) { return language::is_baseline_language(c); });
}

NerDetectorBase::NerDetectorBase(NerDetectorSettings settings) : settings_(std::move(settings)) {}

std::vector<Entity> NerDetectorBase::detect_model_spans(const std::vector<TextBlock>& blocks,
                                                        const DetectionContext& context) const {
  std::vector<Entity> out;
  if (!passes_language_gate(context.language_hint, requires_language())) return out;
  const auto hint_codes = language::read_language_hint(context.language_hint);
  // The pointers refer to the caller's blocks, which outlive this call, so no text is copied.
  std::vector<const TextBlock*> eligible;
  for (const auto& b : blocks)
    if (passes_script_gate(b.text, settings_.lang_code) &&
        passes_block_language_gate(b.text, settings_.lang_code, hint_codes))
      eligible.push_back(&b);
  if (eligible.empty()) return out;
  const language::LanguagePack* pack = context.pack;
  if (!pack || !pack->is_available() || !pack->ner_model_loader) return out;
  auto model = pack->ner_model_loader();
  if (!model) return out;
  std::vector<std::string_view> texts;
  for (const TextBlock* b : eligible) texts.push_back(b->text);
  // All eligible blocks go to the model in one call, and result i belongs to eligible[i], not to
  // blocks[i].
  const auto spans_per_block = model->detect_document(texts, settings_.ner_labels);
  for (std::size_t i = 0; i < eligible.size() && i < spans_per_block.size(); ++i) {
    const TextBlock* b = eligible[i];
    for (const auto& span : spans_per_block[i]) {
      // Empty or reversed spans are dropped before the subclass hook sees them.
      if (span.end <= span.start || !accept_span(span, b->text)) continue;
      out.emplace_back(settings_.token_type, span.text, TextSpan(b->block_id, span.start, span.end), settings_.name,
                       settings_.lang_code);
    }
  }
  return out;
}

std::vector<Entity> NerDetectorBase::detect(const std::vector<TextBlock>& blocks,
                                            const DetectionContext& context) const {
  return detect_model_spans(blocks, context);
}

}  // namespace quorvel
