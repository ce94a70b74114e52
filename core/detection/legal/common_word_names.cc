#include "core/detection/legal/common_word_names.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "common_word_names_data.h"
#include "core/detection/legal/person_titles.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

// How much of the text before a finding is read for a title, an initial or a determiner.
constexpr int kContextBefore = 40;

using WordSets = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

struct WordClasses {
  WordSets pronouns, determiners, not_in_names;
};

const WordClasses& word_classes() {
  static const WordClasses classes = [] {
    WordClasses c;
    const auto json = nlohmann::json::parse(kCommonWordNamesJson);
    for (const auto& [code, list] : json.at("pronouns").items())
      for (const auto& w : list) c.pronouns[code].insert(w.get<std::string>());
    for (const auto& [code, list] : json.at("determiners").items())
      for (const auto& w : list) c.determiners[code].insert(w.get<std::string>());
    for (const auto& [code, list] : json.at("not_in_names").items())
      if (list.is_array())
        for (const auto& w : list) c.not_in_names[code].insert(w.get<std::string>());
    return c;
  }();
  return classes;
}

bool listed(const WordSets& sets, std::string_view code, std::string_view word) {
  auto it = sets.find(code);
  return it != sets.end() && it->second.count(word) > 0;
}

std::vector<std::string> folded_words(std::string_view text) {
  return unicode::folded_runs(text, unicode::is_letter);
}

// Whether one of the finding's blank-separated words, punctuation aside, is a word that never
// stands in a name ("In" of "Stockholders In"; never the "in" of "In-soo").
bool holds_a_word_not_in_names(std::string_view text, const WordSets& not_in_names, std::string_view code) {
  auto it = not_in_names.find(code);
  if (it == not_in_names.end()) return false;
  const auto tokens = unicode::split_whitespace(text);
  if (tokens.size() < 2) return false;
  return std::any_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
    const auto runs = folded_words(token);
    return runs.size() == 1 && it->second.count(runs[0]) > 0;
  });
}

// "J. " or "J " right before the finding.
bool initial_before(std::string_view before) {
  static const Regex initial(R"((?<!\p{L})\p{Lu}\.?\s+$)");
  return initial.contains(before);
}

// The word right before the finding, case-folded, when only white space (or an elision's
// apostrophe: "l'Avvocato") stands between them.
std::string word_before(std::string_view before) {
  static const Regex last(R"((\p{L}+)(?:\s+|['’])$)");
  auto m = last.search(before);
  return m ? unicode::fold_case(m->group(1)) : std::string();
}

enum class Kind { kName, kPronoun, kCommonWord, kCommonWords, kNotAName };

}  // namespace

void drop_common_word_names(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities,
                            const CommonWordsOf& common_words) {
  const WordClasses& classes = word_classes();
  std::vector<Kind> kinds(entities.size(), Kind::kName);
  std::unordered_set<std::string> name_words;
  bool any = false;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const Entity& e = entities[i];
    if (e.type() != TokenType::PERSON) continue;
    const std::string code = e.language().value_or("");
    const auto words = folded_words(e.text());
    const language::CommonWords& lexicon = common_words(code);
    if (words.size() == 1 && listed(classes.pronouns, code, words[0])) {
      kinds[i] = Kind::kPronoun;
    } else if (holds_a_word_not_in_names(e.text(), classes.not_in_names, code)) {
      kinds[i] = Kind::kNotAName;
    } else if (!words.empty() && !lexicon.empty() &&
               std::all_of(words.begin(), words.end(), [&](const std::string& w) { return lexicon.contains(w); })) {
      kinds[i] = words.size() == 1 ? Kind::kCommonWord : Kind::kCommonWords;
    } else {
      // A full name's surname vouches for the lone word; a capitalised pair that only a name
      // pattern found ("Trust Olympia", "Wiley Mid") vouches for nothing.
      if (words.size() > 1 && !e.detector().ends_with("_name_fallback")) name_words.insert(words.back());
      continue;
    }
    any = true;
  }
  if (!any) return;

  std::unordered_map<std::string_view, const std::string*> text_of;
  text_of.reserve(blocks.size());
  for (const auto& b : blocks) text_of.emplace(b.block_id, &b.text);
  auto dropped = [&](const Entity& e, Kind kind) {
    if (kind == Kind::kName || e.detector() == "person_title") return false;
    const auto words = folded_words(e.text());
    if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return name_words.count(w) > 0; }))
      return false;
    auto it = text_of.find(e.span().block_id());
    if (it == text_of.end()) return false;  // nothing to read: keep it
    const std::string before =
        utf8::substr_cp(*it->second, std::max(0, e.span().start() - kContextBefore), e.span().start());
    if (ends_with_person_title(before) || initial_before(before)) return false;
    if (kind == Kind::kCommonWord)
      return listed(classes.determiners, e.language().value_or(""), word_before(before));
    return true;
  };
  std::vector<Entity> kept;
  kept.reserve(entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i)
    if (!dropped(entities[i], kinds[i])) kept.push_back(std::move(entities[i]));
  entities = std::move(kept);
}

}  // namespace quorvel::legal
