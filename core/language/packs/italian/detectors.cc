/*
 * Both detect methods work in two passes: model spans come first and are cleaned or widened, then
 * pattern matches fill in what the model left out. Offsets are code points within a block, and a
 * BlockIndex built for each call supplies the block text from which changed spans are recut. A
 * person pattern match gives way to any overlapping result, while a company pattern match longer
 * than the model span inside it replaces that span.
 */
#include "core/language/packs/italian/detectors.h"

#include <algorithm>

#include "core/language/packs/italian/filters.h"
#include "core/language/packs/pack_support.h"

namespace quorvel::language::italian {
namespace {

const std::string kLang = "it";

// Guards both passes, so an unusable model also switches off the pattern fallbacks. The null test
// on the pack has to precede is_available().
bool model_usable(const NerDetectorBase& d, const DetectionContext& context) {
  return passes_language_gate(context.language_hint, d.requires_language()) && context.pack &&
         context.pack->is_available();
}

}  // namespace

PersonItDetector::PersonItDetector() : NerDetectorBase({"person_it", TokenType::PERSON, kLang, {"PER"}}) {}

std::vector<Entity> PersonItDetector::detect(const std::vector<TextBlock>& blocks,
                                             const DetectionContext& context) const {
  std::vector<Entity> out;
  if (!model_usable(*this, context)) return out;
  const packs::BlockIndex index(blocks);
  for (auto e : detect_model_spans(blocks, context)) {
    // In "Mario Rossi – firma" the cut is 11, so a span starting at 20 becomes 20..31. A cut of 0
    // means nothing stands before the suffix, and the span is dropped.
    if (auto cut = signature_suffix_start(e.text())) {
      const std::string* text = index.text_of(e.span().block_id());
      if (!text || *cut == 0) continue;
      e = packs::respan(e, *text, e.span().start(), e.span().start() + *cut);
    }
    for (auto line : packs::name_lines(e, index, looks_like_person_name)) {
      // The title goes before the checks: "dott. Rossi" would fail both, while "Rossi" passes as a
      // single name.
      line = packs::without_leading_title(line, leading_titles(), index);
      if (is_italian_ner_noise(line.text()) ||
          (!looks_like_person_name(line.text()) && !packs::looks_like_single_name(line.text())))
        continue;
      out.push_back(std::move(line));
    }
  }
  for (const auto& b : blocks) {
    for (auto& m : iter_italian_person_name_fallbacks(b.text)) {
      // Ends are exclusive, so spans that merely touch do not overlap. The list also holds the
      // pattern matches added so far.
      const bool overlapping = std::any_of(out.begin(), out.end(), [&](const Entity& e) {
        return e.span().block_id() == b.block_id && e.span().start() < m.end && m.start < e.span().end();
      });
      if (overlapping) continue;
      out.emplace_back(TokenType::PERSON, std::move(m.text), TextSpan(b.block_id, m.start, m.end), "person_it", kLang);
    }
  }
  return out;
}

CompanyItDetector::CompanyItDetector()
    : NerDetectorBase({"company_it", TokenType::COMPANY, kLang, {"ORG", "MISC"}}) {}

bool CompanyItDetector::accept_span(const NERSpan& span, std::string_view block_text) const {
  if (span.label != "MISC") return true;
  return has_legal_form_suffix(span.text) || legal_form_right_after(block_text, span.end).has_value();
}

std::vector<Entity> CompanyItDetector::detect(const std::vector<TextBlock>& blocks,
                                              const DetectionContext& context) const {
  std::vector<Entity> out;
  if (!model_usable(*this, context)) return out;
  const packs::BlockIndex index(blocks);
  for (auto& e : detect_model_spans(blocks, context)) {
    if (is_italian_ner_noise(e.text())) continue;
    if (const std::string* text = index.text_of(e.span().block_id())) {
      if (auto end = legal_form_right_after(*text, e.span().end())) e = packs::respan(e, *text, e.span().start(), *end);
    }
    out.push_back(std::move(e));
  }
  // Fixed before the loop because out grows: patterns are compared with model spans only, and
  // drop_nested settles the rest. A pattern equal to a model span must be skipped here, since
  // drop_nested keeps equal spans.
  const std::size_t model_count = out.size();
  for (const auto& b : blocks) {
    for (auto& m : iter_italian_company_fallbacks(b.text)) {
      const bool contained =
          std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(model_count), [&](const Entity& e) {
            return e.span().block_id() == b.block_id && e.span().start() <= m.start && m.end <= e.span().end();
          });
      if (contained) continue;
      out.emplace_back(TokenType::COMPANY, std::move(m.text), TextSpan(b.block_id, m.start, m.end), "company_it",
                       kLang);
    }
  }
  return packs::drop_nested(std::move(out));
}

}  // namespace quorvel::language::italian
