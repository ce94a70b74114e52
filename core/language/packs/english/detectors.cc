/*
 * Finds English person and company names by combining model spans with pattern matches. Each
 * detector first filters the model's spans against the text of their block, then runs its patterns
 * over all blocks, so names are still found where the model gives nothing. Match positions are
 * converted from bytes to code points, the unit of the entity spans. The person detector avoids
 * duplicates while collecting; the company detector collects everything, then removes duplicates
 * and sorts.
 */
#include "core/language/packs/english/detectors.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/language/packs/english/filters.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language::english {
namespace {

const std::string kLang = "en";

// A match's trimmed text with its code-point span in the block.
struct Found {
  std::string text;
  int start;
  int end;
};

// The trimmed view still points into raw, so the pointer difference is the number of leading bytes
// removed. In "é Acme", a match on " Acme" starts at byte 2; lead = 1 moves it to byte 3, which is
// code point 2 because "é" takes two bytes. The end, byte 7, becomes code point 6.
std::optional<Found> trimmed_match(const utf8::OffsetMap& offsets, std::size_t byte_start, std::size_t byte_end) {
  std::string_view raw = offsets.text().substr(byte_start, byte_end - byte_start);
  std::string_view trimmed = unicode::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  std::size_t lead = static_cast<std::size_t>(trimmed.data() - raw.data());
  int start = offsets.code_point(byte_start + lead);
  int end = offsets.code_point(byte_start + lead + trimmed.size());
  return Found{std::string(trimmed), start, end};
}

// Matches that are only whitespace are left out. Positions are relative to the text passed in, so
// a caller searching part of a block must add that part's start.
std::vector<Found> trimmed_matches(const Regex& pattern, std::string_view text) {
  std::vector<Found> out;
  utf8::OffsetMap offsets(text);
  for (const auto& m : pattern.find_all(text))
    if (auto f = trimmed_match(offsets, m.start(), m.end())) out.push_back(std::move(*f));
  return out;
}

// Returns null for a block id not among the indexed blocks, and the detectors then drop the
// entity. The pointer leads into the caller's blocks and also serves as a cache key, so the blocks
// must stay in place during the call.
const std::string* block_text(const std::unordered_map<std::string, const TextBlock*>& by_id, const Entity& e) {
  auto it = by_id.find(e.span().block_id());
  return it == by_id.end() ? nullptr : &it->second->text;
}

// If two blocks share an id, emplace keeps the first.
std::unordered_map<std::string, const TextBlock*> index_blocks(const std::vector<TextBlock>& blocks) {
  std::unordered_map<std::string, const TextBlock*> by_id;
  for (const auto& b : blocks) by_id.emplace(b.block_id, &b);
  return by_id;
}

}  // namespace

PersonEnDetector::PersonEnDetector()
    : NerDetectorBase({"person_en", TokenType::PERSON, kLang, {"PERSON"}}) {}

std::vector<Entity> PersonEnDetector::detect(const std::vector<TextBlock>& blocks,
                                             const DetectionContext& context) const {
  const auto by_id = index_blocks(blocks);
  std::vector<Entity> kept;
  // Holds exact block and code-point bounds, so the patterns below don't repeat a name already
  // kept. Spans that merely overlap count as different.
  std::set<std::tuple<std::string, int, int>> emitted;
  // A block's fallback names are found on its first one-word span, not on each.
  std::unordered_map<const std::string*, FallbackNames> fallback_names;
  auto inside_fallback_name = [&](const Entity& e, const std::string& text) {
    auto it = fallback_names.find(&text);
    if (it == fallback_names.end()) it = fallback_names.emplace(&text, FallbackNames(text)).first;
    return it->second.covers_single_word(e);
  };
  for (auto& e : detect_model_spans(blocks, context)) {
    const std::string* text = block_text(by_id, e);
    // The fallback-name test comes last, so a block is searched for those names only once a span
    // has passed the other checks.
    if (!text || !has_latin(e.text()) || is_person_false_positive_phrase(e.text()) || inside_fallback_name(e, *text))
      continue;
    emitted.emplace(e.span().block_id(), e.span().start(), e.span().end());
    kept.push_back(std::move(e));
  }
  // The name fallbacks run on every block, with or without a model.
  for (const auto& b : blocks) {
    utf8::OffsetMap offsets(b.text);
    for (const auto& m : surname_initials_pattern().find_all(b.text)) {
      int start = offsets.code_point(m.start()), end = offsets.code_point(m.end());
      // Tests and records in one step, which also keeps the inverted-name pass below from emitting
      // the same span again.
      if (!emitted.emplace(b.block_id, start, end).second) continue;
      kept.emplace_back(TokenType::PERSON, std::string(m.str()), TextSpan(b.block_id, start, end),
                        "person_en_name_fallback", kLang);
    }
    for (const auto& m : inverted_name_pattern().find_all(b.text)) {
      int start = offsets.code_point(m.start()), end = offsets.code_point(m.end());
      std::string_view text = m.str();
      // This pattern needs more evidence than the initials pattern: the match must pass three word
      // filters and has_person_name_context must accept its surroundings.
      if (emitted.count({b.block_id, start, end}) || is_person_false_positive_phrase(text) ||
          looks_like_business_name(text) || has_non_name_word(text) || !has_person_name_context(b.text, start, end))
        continue;
      kept.emplace_back(TokenType::PERSON, std::string(text), TextSpan(b.block_id, start, end),
                        "person_en_name_fallback", kLang);
    }
  }
  return kept;
}

CompanyEnDetector::CompanyEnDetector() : NerDetectorBase({"company_en", TokenType::COMPANY, kLang, {"ORG"}}) {}

std::vector<Entity> CompanyEnDetector::detect(const std::vector<TextBlock>& blocks,
                                              const DetectionContext& context) const {
  const auto by_id = index_blocks(blocks);
  // Built once per block, on the first span that passes the earlier filters, and reused for the
  // block's other spans.
  std::unordered_map<const std::string*, MarketingNames> marketing;
  std::vector<Entity> found;
  for (auto& e : detect_model_spans(blocks, context)) {
    const std::string* text = block_text(by_id, e);
    if (!text || !has_latin(e.text()) || is_short_unvalidated_company(e.text()) ||
        surname_initials_pattern().full_match(unicode::trim(e.text())) || is_company_false_positive(e.text()) ||
        marketing.try_emplace(text, *text).first->second.overlaps(e))
      continue;
    // Several legal-suffix names inside one model span are several companies.
    auto parts = trimmed_matches(legal_suffix_pattern(), e.text());
    // With no or one legal-suffix name the model's span is kept whole, with its own bounds.
    if (parts.size() < 2) {
      found.push_back(std::move(e));
      continue;
    }
    // Part offsets count from the start of the entity text, so the span's start is added. For a
    // span starting at 10, parts at 0-8 and 13-21 become 10-18 and 23-31.
    for (const auto& p : parts)
      found.emplace_back(e.type(), p.text,
                         TextSpan(e.span().block_id(), e.span().start() + p.start, e.span().start() + p.end),
                         e.detector(), e.language(), e.normalized_text(), e.confidence());
  }
  for (const auto& b : blocks) {
    for (auto& m : trimmed_matches(legal_suffix_pattern(), b.text))
      found.emplace_back(TokenType::COMPANY, m.text, TextSpan(b.block_id, m.start, m.end), "company_en_legal_form",
                         kLang);
    for (const Regex* pattern : {&business_noun_pattern(), &ampersand_business_noun_pattern()}) {
      for (auto& m : trimmed_matches(*pattern, b.text)) {
        // The block text and the match's end are passed along, so the filter can judge a business
        // noun by what surrounds it.
        if (is_business_noun_false_positive(m.text, b.text, m.end) || is_marketing_service_phrase(m.text)) continue;
        found.emplace_back(TokenType::COMPANY, m.text, TextSpan(b.block_id, m.start, m.end),
                           "company_en_business_name", kLang);
      }
    }
  }
  // Equal (block, start, end, text) collapse to the last one.
  std::vector<Entity> unique;
  std::set<std::tuple<std::string, int, int, std::string>> seen;
  // Walking backwards makes the latest find win. Model spans were added first, so when a pattern
  // finds the same span and text, the pattern's entity with its detector name is the one kept.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (seen.emplace(it->span().block_id(), it->span().start(), it->span().end(), it->text()).second)
      unique.push_back(*it);
  }
  // Restores reading order within a block after the backward walk; blocks are ordered by comparing
  // their ids, not by their place in the input. Entities with the same start stay in backward
  // order, the later find first.
  std::stable_sort(unique.begin(), unique.end(), [](const Entity& a, const Entity& b) {
    if (a.span().block_id() != b.span().block_id()) return a.span().block_id() < b.span().block_id();
    return a.span().start() < b.span().start();
  });
  return unique;
}

}  // namespace quorvel::language::english
