/*
 * Turns text blocks into German person and company entities in two passes: model spans are cleaned
 * first, then pattern fallbacks add further finds. Both detectors return an empty list unless the
 * language gate passes and the pack reports its model available. A set of span keys, shared by the
 * two passes of one call, keeps a fallback from repeating a span already reported. Persons drop a
 * fallback that overlaps a model span, while companies keep it and leave nested spans to a last
 * step.
 */
#include "core/language/packs/german/detectors.h"

#include <algorithm>
#include <set>

#include "core/language/packs/german/filters.h"
#include "core/language/packs/pack_support.h"

namespace quorvel::language::german {
namespace {

const std::string kLang = "de";

// Fallbacks need the model too: without it the pack finds nothing at all.
bool model_usable(const NerDetectorBase& d, const DetectionContext& context) {
  // The null test on context.pack must stay ahead of the is_available() call.
  return passes_language_gate(context.language_hint, d.requires_language()) && context.pack &&
         context.pack->is_available();
}

// Spans are half-open, so neighbours do not overlap: [0, 5) and [5, 9) give false, [0, 5) and [4,
// 9) give true.
bool overlaps(const Entity& e, const std::string& block_id, int start, int end) {
  return e.span().block_id() == block_id && e.span().start() < end && start < e.span().end();
}

}  // namespace

PersonDeDetector::PersonDeDetector() : NerDetectorBase({"person_de", TokenType::PERSON, kLang, {"PER"}}) {}

std::vector<Entity> PersonDeDetector::detect(const std::vector<TextBlock>& blocks,
                                             const DetectionContext& context) const {
  std::vector<Entity> out;
  if (!model_usable(*this, context)) return out;
  const packs::BlockIndex index(blocks);
  std::set<packs::SpanKey> remembered;
  for (const auto& span : detect_model_spans(blocks, context)) {
    for (auto e : packs::name_lines(span, index, looks_like_person_name)) {
      // The title goes before the tests and before the key is taken, so that all of them see the
      // span that is reported.
      e = packs::without_leading_title(e, leading_titles(), index);
      if (is_german_ner_noise(e.text()) || (!looks_like_person_name(e.text()) && !packs::looks_like_single_name(e.text()))) continue;
      remembered.insert(packs::key_of(e));
      out.push_back(std::move(e));
    }
  }
  // Marks where the model's persons end. Fallbacks are tested for overlap against these only;
  // among themselves just an identical span is dropped.
  const std::size_t model_count = out.size();
  for (const auto& b : blocks) {
    for (auto& m : iter_german_person_name_fallbacks(b.text)) {
      if (remembered.count({b.block_id, m.start, m.end})) continue;
      if (std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(model_count),
                      [&](const Entity& e) { return overlaps(e, b.block_id, m.start, m.end); }))
        continue;
      remembered.insert({b.block_id, m.start, m.end});
      out.emplace_back(TokenType::PERSON, std::move(m.text), TextSpan(b.block_id, m.start, m.end), "person_de", kLang);
    }
  }
  return out;
}

CompanyDeDetector::CompanyDeDetector()
    : NerDetectorBase({"company_de", TokenType::COMPANY, kLang, {"ORG", "MISC"}}) {}

std::vector<Entity> CompanyDeDetector::detect(const std::vector<TextBlock>& blocks,
                                              const DetectionContext& context) const {
  std::vector<Entity> out;
  if (!model_usable(*this, context)) return out;
  const packs::BlockIndex index(blocks);
  std::set<packs::SpanKey> remembered;
  for (auto& e : detect_model_spans(blocks, context)) {
    // May refer into e, so read it only before respan replaces e below.
    const std::string& t = e.text();
    // The single-word test comes before the extension: "Muster" + ", GmbH" stays out here
    // (the fallback finds "Muster GmbH" when the form follows after a blank).
    if (is_german_ner_noise(t) || packs::has_any_digit(t) || (is_single_word_company(t) && !has_legal_form_suffix(t)))
      continue;
    if (const std::string* text = index.text_of(e.span().block_id())) {
      if (auto end = legal_form_right_after(*text, e.span().end())) e = packs::respan(e, *text, e.span().start(), *end);
    }
    // The key is taken after the extension. "Muster Bau" at 0 to 10 followed by " GmbH" is
    // remembered as 0 to 15, the span the fallback finds too.
    remembered.insert(packs::key_of(e));
    out.push_back(std::move(e));
  }
  for (const auto& b : blocks) {
    for (auto& m : iter_german_company_fallbacks(b.text)) {
      // The insert both tests and records the span.
      if (!remembered.insert({b.block_id, m.start, m.end}).second) continue;
      out.emplace_back(TokenType::COMPANY, std::move(m.text), TextSpan(b.block_id, m.start, m.end), "company_de",
                       kLang);
    }
  }
  // Company fallbacks were not tested for overlap, so spans inside one another can be present up
  // to here.
  return packs::drop_nested(std::move(out));
}

}  // namespace quorvel::language::german
