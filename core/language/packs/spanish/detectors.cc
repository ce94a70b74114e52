/*
 * Turns the Spanish model's spans into person and company entities. Both detectors look up the
 * block text through a block index, so that an adjusted span gets its text and its code-point
 * offsets from the same place. Person spans are trimmed and freed of titles first and judged
 * afterwards, because the tests must see the final name. Company spans are filtered, extended over
 * a following legal form, and then merged with the companies that a pattern finds from the legal
 * form alone.
 */
#include "core/language/packs/spanish/detectors.h"

#include <map>

#include "core/language/packs/pack_support.h"
#include "core/language/packs/spanish/filters.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language::spanish {
namespace {

const std::string kLang = "es";

bool starts_with_capital(std::string_view text) {
  std::size_t pos = 0;
  return !text.empty() && unicode::is_upper(utf8::next(text, pos));
}

}  // namespace

PersonEsDetector::PersonEsDetector() : NerDetectorBase({"person_es", TokenType::PERSON, kLang, {"PER"}}) {}

std::vector<Entity> PersonEsDetector::detect(const std::vector<TextBlock>& blocks,
                                             const DetectionContext& context) const {
  std::vector<Entity> out;
  const packs::BlockIndex index(blocks);
  std::vector<Entity> spans;
  for (const auto& span : detect_model_spans(blocks, context))
    for (auto& line : packs::name_lines(span, index, looks_like_person_name)) spans.push_back(std::move(line));
  for (auto& e : spans) {
    const std::string trimmed = trim_trailing_junk(e.text());
    if (trimmed.empty()) continue;
    if (trimmed != e.text()) {
      // The trimmed text is one unbroken piece of the span, so its position gives the new start.
      // For "- Ana Gil," starting at 10, the piece is found 2 bytes in, which makes the new span
      // 12 to 19. Bytes before it are counted as code points because span offsets are code points.
      const std::size_t at = e.text().find(trimmed);
      const std::string* text = index.text_of(e.span().block_id());
      if (at == std::string::npos || !text) continue;
      const int start = e.span().start() + static_cast<int>(utf8::length(std::string_view(e.text()).substr(0, at)));
      e = packs::respan(e, *text, start, start + static_cast<int>(utf8::length(trimmed)));
    }
    e = packs::without_leading_title(e, leading_titles(), index);
    // The returned offset counts from the current start, so this has to follow the removal of
    // leading titles, which can move that start.
    if (auto name = name_after_inner_title(e.text()))
      if (const std::string* text = index.text_of(e.span().block_id()))
        e = packs::respan(e, *text, e.span().start() + *name, e.span().end());
    if (const std::string* text = index.text_of(e.span().block_id());
        text && ends_with_title(*text, e.span().end(), e.text()))
      continue;
    // A name needs two capitalised words or must pass the single-name test; noise and acronyms are
    // dropped even if they would pass either.
    if (is_spanish_ner_noise(e.text()) || is_short_acronym(e.text()) ||
        (!looks_like_person_name(e.text()) && !packs::looks_like_single_name(e.text())))
      continue;
    out.push_back(std::move(e));
  }
  return out;
}

CompanyEsDetector::CompanyEsDetector()
    : NerDetectorBase({"company_es", TokenType::COMPANY, kLang, {"ORG", "MISC"}}) {}

bool CompanyEsDetector::accept_span(const NERSpan& span, std::string_view block_text) const {
  if (span.label != "MISC") return true;
  // The form may lie outside the span; detect() then extends the accepted span over it.
  return has_legal_form_suffix(span.text) || legal_form_right_after(block_text, span.end).has_value();
}

std::vector<Entity> CompanyEsDetector::detect(const std::vector<TextBlock>& blocks,
                                              const DetectionContext& context) const {
  std::vector<Entity> out;
  const packs::BlockIndex index(blocks);
  for (auto& e : detect_model_spans(blocks, context)) {
    const std::string& t = e.text();
    if (is_spanish_ner_noise(t)) continue;
    // A lone word that doesn't open with a capital needs a legal form: a bare "2024" gets past the
    // noise test but is dropped here.
    if (is_single_word_company(t) && !has_legal_form_suffix(t) && !starts_with_capital(unicode::trim(t))) continue;
    if (const std::string* text = index.text_of(e.span().block_id())) {
      if (auto end = legal_form_right_after(*text, e.span().end())) e = packs::respan(e, *text, e.span().start(), *end);
    }
    out.push_back(std::move(e));
  }
  // A legal form names a company whatever the model made of its name (in Spanish documents).
  // A model span equal to one is that finding: it takes the legal form's precedence over a
  // person the model read inside it ("S.A. de C.V").
  if (passes_language_gate(context.language_hint, requires_language())) {
    // Maps each model span to its place in the output. If two share a key, emplace keeps the first
    // index.
    std::map<packs::SpanKey, std::size_t> found;
    for (std::size_t i = 0; i < out.size(); ++i) found.emplace(packs::key_of(out[i]), i);
    const std::size_t model_spans = out.size();
    for (const auto& b : blocks)
      for (const auto& [start, end] : legal_form_companies(b.text)) {
        Entity company(TokenType::COMPANY, utf8::substr_cp(b.text, start, end), TextSpan(b.block_id, start, end),
                       "company_es_legal_form", kLang);
        // An equal model span is overwritten in place, so the same finding isn't listed once from
        // the model and once from the pattern.
        auto it = found.find({b.block_id, start, end});
        if (it != found.end() && it->second < model_spans)
          out[it->second] = std::move(company);
        else
          out.push_back(std::move(company));
      }
  }
  // Runs last so that model spans and legal-form spans are compared with each other.
  return packs::drop_nested(std::move(out));
}

}  // namespace quorvel::language::spanish
