#include "core/detection/legal/court_phrases.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "court_phrases_data.h"

namespace quorvel::legal {
namespace {

// "W" in an entry: one capitalised word, whatever the case rule of the rest ("Pankow",
// "MILANO", "Москвы"), so a place joins its court but a lower-case word does not.
constexpr std::string_view kPlaceWord = R"((?-i:\p{Lu}[\p{L}'’-]*))";

std::string expand_places(std::string_view entry) {
  std::string out;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    const bool escaped = i > 0 && entry[i - 1] == '\\';
    if (entry[i] == 'W' && !escaped && (i == 0 || !unicode::is_letter(static_cast<unsigned char>(entry[i - 1]))) &&
        (i + 1 == entry.size() || !unicode::is_letter(static_cast<unsigned char>(entry[i + 1]))))
      out += kPlaceWord;
    else
      out += entry[i];
  }
  return out;
}

// All entries in one alternation: courts and authorities first, so that at one position the
// whole "Giudice di Pace di Milano" wins over the role word "Giudice"; then headings, longest
// first.
const Regex& phrases() {
  static const Regex pattern = [] {
    const auto json = nlohmann::json::parse(kCourtPhrasesJson);
    std::vector<std::string> bodies, headings;
    for (const auto& [code, list] : json.at("bodies").items())
      for (const auto& entry : list) bodies.push_back(expand_places(entry.get<std::string>()));
    for (const auto& [code, list] : json.at("headings").items())
      for (const auto& entry : list) headings.push_back(expand_places(entry.get<std::string>()));
    std::stable_sort(headings.begin(), headings.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string all = R"((?<![\p{L}\p{N}])(?:)";
    bool first = true;
    for (const auto* list : {&bodies, &headings})
      for (const auto& entry : *list) {
        if (!first) all += '|';
        first = false;
        all += "(?:" + entry + ")";
      }
    all += R"()(?![\p{L}\p{N}]))";
    return Regex(all, Regex::kCaseless);
  }();
  return pattern;
}

bool maskable(const Entity& e) {
  return e.type() == TokenType::PERSON || e.type() == TokenType::COMPANY || e.type() == TokenType::ADDRESS;
}

bool has_letter(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (unicode::is_letter(utf8::next(text, pos))) return true;
  return false;
}

// The finding cut to [start, end) of its own code points, white space and joining
// punctuation trimmed off both ends (a trailing full stop stays: "D. P. Ortega S.").
std::optional<Entity> cut(const Entity& e, int start, int end) {
  const std::u32string text = utf8::to_u32(e.text());
  auto loose = [](char32_t c) { return unicode::is_space(c) || c == U',' || c == U';' || c == U':' || c == U'-'; };
  while (start < end && (loose(text[start]) || text[start] == U'.')) ++start;
  while (end > start && loose(text[end - 1])) --end;
  if (start >= end) return std::nullopt;
  std::string kept = utf8::substr_cp(e.text(), start, end);
  if (!has_letter(kept)) return std::nullopt;
  return Entity(e.type(), std::move(kept),
                TextSpan(e.span().block_id(), e.span().start() + start, e.span().start() + end, e.span().bbox(),
                         e.span().page()),
                e.detector(), e.language(), e.normalized_text(), e.confidence());
}

}  // namespace

std::vector<std::pair<int, int>> court_phrase_spans(std::string_view text) {
  std::vector<std::pair<int, int>> spans;
  const auto matches = phrases().find_all(text);
  if (matches.empty()) return spans;
  utf8::OffsetMap offsets(text);
  for (const auto& m : matches)
    if (m.end() > m.start()) spans.emplace_back(offsets.code_point(m.start()), offsets.code_point(m.end()));
  return spans;
}

void drop_court_phrases(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities) {
  if (std::none_of(entities.begin(), entities.end(), maskable)) return;
  // Keyed by the blocks' own ids: the findings are moved out below.
  std::unordered_map<std::string_view, const TextBlock*> by_id;
  by_id.reserve(blocks.size());
  for (const auto& b : blocks) by_id.emplace(b.block_id, &b);
  std::unordered_map<const TextBlock*, std::vector<std::pair<int, int>>> spans;
  std::vector<Entity> kept;
  kept.reserve(entities.size());
  for (auto& e : entities) {
    const auto found = maskable(e) ? by_id.find(e.span().block_id()) : by_id.end();
    const TextBlock* block = found == by_id.end() ? nullptr : found->second;
    if (!block) {
      kept.push_back(std::move(e));
      continue;
    }
    auto [it, inserted] = spans.try_emplace(block);
    if (inserted) it->second = court_phrase_spans(block->text);
    // The finding's code points outside every phrase, as one stretch at one edge or whole.
    int start = e.span().start(), end = e.span().end();
    bool inner = false;
    for (const auto& [s, t] : it->second) {
      if (t <= start || s >= end) continue;
      if (s <= start && t >= end) {
        start = end;
        break;
      }
      if (s <= start) {
        start = t;
      } else if (t >= end) {
        end = s;
      } else {
        inner = true;
      }
    }
    if (inner || (start == e.span().start() && end == e.span().end())) {
      kept.push_back(std::move(e));
      continue;
    }
    if (start >= end) continue;
    if (auto rest = cut(e, start - e.span().start(), end - e.span().start())) kept.push_back(std::move(*rest));
  }
  entities = std::move(kept);
}

}  // namespace quorvel::legal
