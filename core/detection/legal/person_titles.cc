#include "core/detection/legal/person_titles.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "core/language/packs/english/filters.h"
#include "core/text/regex.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

// Titles by language. Abbreviations are listed with and without their period where both
// are written; the pattern adds the optional period for the English ones.
struct TitleSet {
  const char* language;
  const char* titles;  // a regex alternation
};

// Longer alternatives first so that "sig.ra" is not read as "sig.".
const TitleSet kTitles[] = {
    {"en", R"((?:Mrs|Mr|Ms|Miss|Mx|Dr|Prof|Judge|Sir|Dame|Lord|Lady|Justice)\.?)"},
    {"ru", R"((?:г-жа|г-ну|г-на|г-ном|г-не|г-н|господину|господина|господином|господин|госпоже|госпожой|госпожа))"},
    {"de", R"((?:Herrn|Herr|Frau|Dr\.|Prof\.|Richterin|Richter))"},
    {"es", R"((?:Sra\.|Srta\.|Sr\.|Dña\.|Doña|Don|D\.|Dra\.))"},
    {"it", R"((?:[Ss]ig\.ra|[Ss]ig\.na|[Ss]ig\.|[Ss]igg\.|[Aa]vv\.|[Dd]ott\.ssa|[Dd]ott\.|[Pp]rof\.ssa|[Ii]ng\.|[Gg]eom\.|[Rr]ag\.))"},
};

// Party and witness words after which initials stand for a person.
const TitleSet kContexts[] = {
    {"en", R"((?:[Tt]he\s+)?(?:applicants?|witness(?:es)?|claimants?|defendants?|accused|victims?|plaintiffs?|appellants?|respondents?|complainants?|petitioners?))"},
    {"ru", R"((?:[Гг]р-н|[Гг]р-ка|[Гг]р\.|[Гг]ражданин[ауе]?|[Гг]ражданином|[Гг]ражданк[аиеуой]|[Гг]ражданкой|[Сс]видетел[ьяюеи]|[Сс]видетелем|[Пп]отерпевш(?:ий|ая|его|ей|ему|им)|[Ии]ст(?:ец|ца|цу)|[Оо]тветчик[ау]?|[Зз]аявител[ьяю]|[Оо]бвиняем(?:ый|ая|ого|ому)|[Оо]сужденн(?:ый|ая|ого|ому)))"},
    {"de", R"((?:[Dd]ie\s+|[Dd]er\s+|[Dd]es\s+|[Dd]em\s+)?(?:Zeugin|Zeugen|Zeuge|Klägerin|Kläger|Beklagten|Beklagte|Beklagter|Angeklagten|Angeklagte|Angeklagter|Antragstellerin|Antragsteller|Geschädigten|Geschädigte))"},
    {"es", R"((?:[Ee]l\s+|[Ll]a\s+)?(?:testigo|demandante|demandad[oa]|acusad[oa]|víctima|recurrente|denunciante))"},
    {"it", R"((?:[Ii]l\s+|[Ll]a\s+)?(?:testimone|ricorrente|imputat[oa]|attore|attrice|convenut[oa]|persona\s+offesa))"},
};

// A surname (or given name) word: a capital, then letters with inner hyphens or apostrophes.
// A name word: a capital, then letters with inner hyphens or apostrophes ("O'Neill-Brown").
// Title abbreviations are not names ("Frau Dr. Schmidt": the name follows "Dr.").
const std::string kNameWord =
    R"((?!(?:Dr|Dra|Prof|Mr|Mrs|Ms|Sr|Sra|Srta|Dott|Avv|Sig|Ing)\.)\p{Lu}(?:\p{Ll}+|(?=['’]\p{Lu}))(?:[-'’]\p{Lu}?\p{Ll}+)*)";
const std::string kParticle = R"((?:von|van|der|den|de|del|della|di|da|la|le|du|zu)\s+)";
const std::string kInitials = R"(\p{Lu}\.(?:\s?\p{Lu}\.){0,2})";

const std::string& name_group() {
  // One to three name words (particles allowed before the last ones), optionally followed by
  // initials ("г-н Иванов И.И."), or initials alone ("Mr W.").
  static const std::string g = "(?<name>(?:" + kInitials + R"(\s?)?(?:)" + kParticle + ")?" + kNameWord +
                               R"((?:\s+(?:)" + kParticle + ")?" + kNameWord + R"(){0,2}(?:\s+)" + kInitials +
                               ")?|" + kInitials + R"((?![\p{L}])))";
  return g;
}

struct Rule {
  std::string language;
  Regex regex;
};

const std::vector<Rule>& title_rules() {
  static const std::vector<Rule>* list = [] {
    auto* out = new std::vector<Rule>();
    for (const auto& t : kTitles)
      out->push_back({t.language, Regex(std::string(R"((?<![\p{L}\p{N}.-])(?<title>)") + t.titles + R"()\s+)" +
                                        name_group())});
    return out;
  }();
  return *list;
}

const std::vector<Rule>& context_rules() {
  static const std::vector<Rule>* list = [] {
    auto* out = new std::vector<Rule>();
    for (const auto& c : kContexts)
      out->push_back({c.language, Regex(std::string(R"((?<![\p{L}\p{N}]))") + c.titles +
                                        R"([,:]?\s+(?<name>)" + kInitials + R"((?:\s+)" + kNameWord + R"()?)(?![\p{L}]))")});
    return out;
  }();
  return *list;
}

const Regex& trailing_title() {
  static const Regex r = [] {
    std::string alternation;
    for (const auto& t : kTitles) alternation += (alternation.empty() ? "" : "|") + std::string(t.titles);
    return Regex(R"((?<![\p{L}\p{N}.-])(?:)" + alternation + R"()\s+\z)");
  }();
  return r;
}

// One title of `language` (of every language for an unknown one) and the white space after
// it, at the start offset (\G).
const Regex& leading_title(std::string_view language) {
  static const auto* rules = [] {
    auto* out = new std::vector<std::pair<std::string, Regex>>();
    std::string all;
    for (const auto& t : kTitles) {
      out->emplace_back(t.language, Regex(R"(\G(?<title>)" + std::string(t.titles) + R"()\s+(?=\p{Lu}))"));
      all += (all.empty() ? "" : "|") + std::string(t.titles);
    }
    out->emplace_back("", Regex(R"(\G(?<title>(?:)" + all + R"())\s+(?=\p{Lu}))"));
    return out;
  }();
  for (const auto& [code, regex] : *rules)
    if (code == language) return regex;
  return rules->back().second;
}

// Any title or party word of any language followed by a word ("Herr von Weizsäcker"): one pass
// over a block instead of one per rule, and most blocks have none.
const Regex& any_rule() {
  static const Regex r = [] {
    std::string alternation;
    for (const auto& t : kTitles) alternation += (alternation.empty() ? "" : "|") + std::string(t.titles);
    for (const auto& c : kContexts) alternation += "|" + std::string(c.titles);
    return Regex(R"((?<![\p{L}\p{N}])(?:)" + alternation + R"()[,:]?\s+\p{L})");
  }();
  return r;
}

int word_count(std::string_view name) {
  int words = 0;
  bool in_word = false;
  for (char c : name) {
    bool space = c == ' ' || c == '\t' || c == '\n';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

}  // namespace

const std::string& PersonTitleDetector::name() const {
  static const std::string n = "person_title";
  return n;
}

std::vector<Entity> PersonTitleDetector::detect(const std::vector<TextBlock>& blocks,
                                                const DetectionContext& /*context*/) const {
  std::vector<Entity> out;
  for (const auto& b : blocks) {
    if (!any_rule().contains(b.text)) continue;
    std::optional<utf8::OffsetMap> offsets;
    auto emit = [&](const Rule& rule, const Regex::Match& m) {
      auto g = m.span("name");
      if (!g || !g->matched || g->end <= g->start) return;
      if (!offsets) offsets.emplace(b.text);
      int start = offsets->code_point(g->start), end = offsets->code_point(g->end);
      out.emplace_back(TokenType::PERSON, std::string(m.group("name")), TextSpan(b.block_id, start, end),
                       "person_title", rule.language);
    };
    for (const auto& rule : title_rules()) {
      for (const auto& m : rule.regex.find_all(b.text)) {
        // Spanish "D." is also a middle initial ("John D. Rockefeller"): only before a full name.
        if (m.group("title") == "D." && word_count(m.group("name")) < 2) continue;
        // "Justice Criminal Appellate Jurisdiction" in a court heading is no name.
        if (rule.language == "en" && language::english::has_non_name_word(m.group("name"))) continue;
        emit(rule, m);
      }
    }
    for (const auto& rule : context_rules())
      for (const auto& m : rule.regex.find_all(b.text)) emit(rule, m);
  }
  // Two titles of one name ("Frau Dr. Schmidt" read as English and German) give one finding.
  std::stable_sort(out.begin(), out.end(), [](const Entity& a, const Entity& b) {
    if (a.span().block_id() != b.span().block_id()) return a.span().block_id() < b.span().block_id();
    return a.span().start() < b.span().start();
  });
  std::set<std::tuple<std::string, int, int>> seen;
  std::erase_if(out, [&](const Entity& e) {
    return !seen.emplace(e.span().block_id(), e.span().start(), e.span().end()).second;
  });
  return out;
}

bool ends_with_person_title(std::string_view before) { return trailing_title().contains(before); }

bool is_person_title(std::string_view text) {
  static const Regex r = [] {
    std::string alternation;
    for (const auto& t : kTitles) alternation += (alternation.empty() ? "" : "|") + std::string(t.titles);
    return Regex(R"((?:)" + alternation + R"()\.?)");
  }();
  return r.full_match(text).has_value();
}

std::size_t leading_person_titles(std::string_view text, std::string_view language) {
  const Regex& title = leading_title(language);
  std::size_t end = 0;
  while (auto m = title.search(text, end)) {
    if (m->start() != end) break;
    // Spanish "D." is also an initial ("D. Rockefeller"): a title only before a full name.
    if (m->group("title") == "D." && word_count(text.substr(m->end())) < 2) break;
    end = m->end();
  }
  return end;
}

}  // namespace quorvel::legal
