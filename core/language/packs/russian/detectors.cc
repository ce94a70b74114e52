#include "core/language/packs/russian/detectors.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/language/packs/russian/filters.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language::russian {
namespace {

const std::string kLang = "ru";
using SpanKey = std::tuple<std::string, int, int>;

SpanKey key_of(const Entity& e) { return {e.span().block_id(), e.span().start(), e.span().end()}; }

// Full-name matches, searched so that a rejected match does not hide a name that starts
// inside it: "гражданин Российской Федерации Иванов Иван Иванович" first matches
// "Российской Федерации Иванов" (an institution word), then the search resumes at its
// second word and finds the person.
// Three capitalised words are a full name when one of the last two is a patronymic ("Иванов
// Иван Иванович", "Ивана Ивановича Иванова"); otherwise they are as often a title, a country
// and a given name ("Президент России Владимир"), which the model reads better.
bool has_patronymic(std::string_view name) {
  static const Regex r(
      R"(\s(?:\p{Lu}\p{Ll}+(?:ович|евич|ьич)(?:а|у|ем|е)?|Ильич|Кузьмич|Лукич|Фомич|Никитич|Саввич|\p{Lu}\p{Ll}+(?:овн|евн|ичн)(?:а|ы|е|у|ой))(?:\s|$))");
  return r.contains(name);
}

template <typename Emit>
void scan_full_names(std::string_view text, Emit emit) {
  const Regex& pattern = full_name_pattern();
  std::size_t pos = 0;
  while (auto m = pattern.search(text, pos)) {
    if (!has_institution_word(m->str()) && has_patronymic(m->str())) {
      emit(*m);
      pos = m->end();
      continue;
    }
    // Resume after the first word of the rejected match.
    std::size_t next = m->start();
    while (next < m->end()) {
      std::size_t after = next;
      if (unicode::is_space(utf8::next(text, after))) break;
      next = after;
    }
    pos = next;
  }
}

// The model often tags a surname-first full name as two persons ("ИВАНОВ" + "ИВАН ИВАНОВИЧ");
// one person must get one token, so model persons separated by a single space are joined.
std::vector<Entity> join_adjacent_persons(std::vector<Entity> found, const std::vector<TextBlock>& blocks) {
  std::unordered_map<std::string, const TextBlock*> block_of;
  for (const auto& b : blocks) block_of.emplace(b.block_id, &b);
  std::stable_sort(found.begin(), found.end(), [](const Entity& a, const Entity& b) {
    return a.span().block_id() != b.span().block_id() ? a.span().block_id() < b.span().block_id()
                                                      : a.span().start() < b.span().start();
  });
  std::vector<Entity> out;
  for (auto& e : found) {
    if (!out.empty()) {
      Entity& last = out.back();
      auto it = block_of.find(e.span().block_id());
      if (it != block_of.end() && last.span().block_id() == e.span().block_id() &&
          e.span().start() == last.span().end() + 1) {
        utf8::OffsetMap offsets(it->second->text);
        if (offsets.slice(last.span().end(), e.span().start()) == " ") {
          last = Entity(last.type(), std::string(offsets.slice(last.span().start(), e.span().end())),
                        TextSpan(last.span().block_id(), last.span().start(), e.span().end()), last.detector(),
                        last.language());
          continue;
        }
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

PersonRuDetector::PersonRuDetector() : NerDetectorBase({"person_ru", TokenType::PERSON, kLang, {"PER"}}) {}

std::vector<Entity> PersonRuDetector::detect(const std::vector<TextBlock>& blocks,
                                             const DetectionContext& context) const {
  std::vector<Entity> out;
  if (!passes_language_gate(context.language_hint, requires_language())) return out;
  std::set<SpanKey> emitted;
  for (auto& e : join_adjacent_persons(detect_model_spans(blocks, context), blocks)) {
    auto cleaned = clean_farm_markers(e.text());
    if (!cleaned || is_only_contract_roles(cleaned->text)) continue;
    if (cleaned->text != e.text()) {
      int start = e.span().start() + cleaned->front_offset;
      int end = start + static_cast<int>(utf8::length(cleaned->text));
      e = Entity(e.type(), cleaned->text, TextSpan(e.span().block_id(), start, end), e.detector(), e.language(),
                 e.normalized_text(), e.confidence());
    }
    emitted.insert(key_of(e));
    out.push_back(std::move(e));
  }
  for (const auto& b : blocks) {
    if (!has_cyrillic(b.text)) continue;
    utf8::OffsetMap offsets(b.text);
    auto consider = [&](const Regex::Match& m) {
      SpanKey key{b.block_id, offsets.code_point(m.start()), offsets.code_point(m.end())};
      if (emitted.count(key) || has_institution_word(m.str())) return;
      emitted.insert(key);
      out.emplace_back(TokenType::PERSON, std::string(m.str()), TextSpan(b.block_id, std::get<1>(key), std::get<2>(key)),
                       "person_ru", kLang);
    };
    scan_full_names(b.text, consider);
    for (const auto& m : initials_pattern().find_all(b.text)) consider(m);
  }
  return out;
}

CompanyRuDetector::CompanyRuDetector() : NerDetectorBase({"company_ru", TokenType::COMPANY, kLang, {"ORG"}}) {}

std::vector<Entity> CompanyRuDetector::detect(const std::vector<TextBlock>& blocks,
                                              const DetectionContext& context) const {
  std::vector<Entity> out;
  std::set<SpanKey> emitted;
  for (auto& e : detect_model_spans(blocks, context)) {
    const std::string& t = e.text();
    if (is_short_unvalidated_company(t) || is_only_contract_terms(t) || is_division_code(t) || is_public_regulator(t))
      continue;
    emitted.insert(key_of(e));
    out.push_back(std::move(e));
  }
  // Legal-form patterns run on every block, whatever the document's language.
  for (const auto& b : blocks) {
    utf8::OffsetMap offsets(b.text);
    for (const Regex* pattern : {&quoted_legal_form_pattern(), &sole_proprietor_pattern()}) {
      for (const auto& m : pattern->find_all(b.text)) {
        SpanKey key{b.block_id, offsets.code_point(m.start()), offsets.code_point(m.end())};
        if (!emitted.insert(key).second) continue;
        out.emplace_back(TokenType::COMPANY, std::string(m.str()),
                         TextSpan(b.block_id, std::get<1>(key), std::get<2>(key)), "company_ru_legal_form", kLang);
      }
    }
  }
  return out;
}

}  // namespace quorvel::language::russian
