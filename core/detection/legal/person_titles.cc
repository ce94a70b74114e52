#include "core/detection/legal/person_titles.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "core/language/common_words.h"
#include "core/language/packs/english/filters.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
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
    {"en", R"((?:(?:Lord|Lady|Mrs|Mr)\s+Justice|Lord\s+Chief\s+Justice|Mrs|Mr|Ms|Miss|Mx|Dr|Prof|Judge|Sir|Dame|Lord|Lady|Justice)\.?)"},
    {"ru", R"((?:г-жа|г-ну|г-на|г-ном|г-не|г-н|господину|господина|господином|господин|госпоже|госпожой|госпожа))"},
    {"de", R"((?:Herrn|Herr|Frau|Dr\.|Prof\.|Richterin|Richter))"},
    {"es", R"((?:Sra\.|Srta\.|Sr\.|Dña\.|Doña|Don|D\.|Dra\.))"},
    {"it", R"((?:[Ss]ig\.ra|[Ss]ig\.na|[Ss]ig\.|[Ss]igg\.|[Aa]vv\.|[Dd]ott\.ssa|[Dd]ott\.|[Pp]rof\.ssa|[Ii]ng\.|[Gg]eom\.|[Rr]ag\.))"},
};

// Party, witness and court-officer words after which initials, or a name that is no common
// word, stand for a person ("the witness Patel", "der Zeuge Trepplin", "Судья И.О. Фамилия").
const TitleSet kContexts[] = {
    {"en", R"((?:[Tt]he\s+)?(?:applicants?|witness(?:es)?|claimants?|defendants?|accused|victims?|plaintiffs?|appellants?|respondents?|complainants?|petitioners?))"},
    {"ru", R"((?:[Гг]р-н|[Гг]р-ка|[Гг]р\.|[Гг]ражданин[ауе]?|[Гг]ражданином|[Гг]ражданк[аиеуой]|[Гг]ражданкой|[Сс]видетел[ьяюеи]|[Сс]видетелем|[Пп]отерпевш(?:ий|ая|его|ей|ему|им)|[Ии]ст(?:ец|ца|цу)|[Оо]тветчик[ау]?|[Зз]аявител[ьяю]|[Оо]бвиняем(?:ый|ая|ого|ому)|[Оо]сужденн(?:ый|ая|ого|ому)))"},
    {"de", R"((?:[Dd]ie\s+|[Dd]er\s+|[Dd]es\s+|[Dd]em\s+)?(?:Zeugin|Zeugen|Zeuge|Klägerin|Kläger|Beklagten|Beklagte|Beklagter|Angeklagten|Angeklagte|Angeklagter|Antragstellerin|Antragsteller|Geschädigten|Geschädigte|Sachverständigen|Sachverständige|Sachverständiger))"},
    {"es", R"((?:[Ee]l\s+|[Ll]a\s+)?(?:testigo|demandante|demandad[oa]|acusad[oa]|víctima|recurrente|denunciante|[Mm]agistrad[oa]|[Jj]ueza|[Jj]uez))"},
    {"it", R"((?:[Ii]l\s+|[Ll]a\s+)?(?:testimone|ricorrente|imputat[oa]|attore|attrice|convenut[oa]|persona\s+offesa|[Gg]iudice|[Cc]ancelliere))"},
};

// Court officers named on signature lines: only with initials ("Судья И.О. Фамилия",
// "Секретарь Фамилия И.О."), as running text says "судья Российской Федерации".
const TitleSet kOfficerContexts[] = {
    {"ru", R"((?:[Сс]удь[яи]|[Сс]екретар[ьяю](?:\s+судебного\s+заседания)?|[Пп]редседательствующ(?:ий|его)(?:\s+судья)?|[Пп]рокурор[ау]?))"},
};

// Court officers' job titles written after a name ("Wolkenhauer, Justizbeschäftigte", under
// the date of pronouncement).
const TitleSet kTrailingRoles[] = {
    {"de", R"((?:Justizbeschäftigte[r]?|Justizangestellte[r]?|Urkundsbeamt(?:in|er)|Justiz(?:ober|haupt)?sekretär(?:in)?|Rechtspfleger(?:in)?|Protokollführer(?:in)?))"},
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
      out->push_back({c.language, Regex(std::string(R"((?<![\p{L}\p{N}]))") + c.titles + R"([,:]?\s+(?<name>)" +
                                        kInitials + R"((?:\s+)" + kNameWord + R"()?|)" + kNameWord + R"((?:\s+)" +
                                        kNameWord + R"(){0,2}(?:\s+)" + kInitials + R"()?)(?![\p{L}]))")});
    return out;
  }();
  return *list;
}

const std::vector<Rule>& officer_rules() {
  static const std::vector<Rule>* list = [] {
    auto* out = new std::vector<Rule>();
    for (const auto& c : kOfficerContexts)
      out->push_back({c.language, Regex(std::string(R"((?<![\p{L}\p{N}]))") + c.titles + R"([,:]?\s+(?<name>)" +
                                        kInitials + R"((?:\s+)" + kNameWord + R"()?|)" + kNameWord + R"(\s+)" +
                                        kInitials + R"()(?![\p{L}]))")});
    return out;
  }();
  return *list;
}

const std::vector<Rule>& trailing_role_rules() {
  static const std::vector<Rule>* list = [] {
    auto* out = new std::vector<Rule>();
    for (const auto& r : kTrailingRoles)
      out->push_back({r.language, Regex(R"((?<![\p{L}\p{N}])(?<name>)" + kNameWord + R"((?:\s+)" + kNameWord +
                                        R"()?),\s+)" + r.titles + R"((?![\p{L}]))")});
    return out;
  }();
  return *list;
}

// German writes its nouns in capitals and makes new ones by compounding, so no word list
// holds them all ("die Klägerin Schadensersatz verlangt"); their endings tell most of them.
// Surnames seldom end so ("Jung" is shorter than any -ung noun taken here).
bool german_noun_shape(std::string_view word) {
  static const Regex r(
      R"(^\p{Lu}\p{Ll}{2,}(?:ung|heit|keit|schaft|tion|tät|nis|ismus|ersatz|klage|vertrag|recht|anspruch|kosten|zahlung|gericht|urteil|antrag|frist|gebühr|miete|summe|betrag|verfahren|erklärung)$)");
  return utf8::length(word) >= 7 && r.contains(word);
}

// The words of a name after a context word, up to the first that is a common word of the
// context's language ("die Klägerin Schadensersatz verlangt": none); initials always stay.
std::string_view without_common_words(std::string_view name, const std::string& language) {
  const auto& common = language::common_words(language);
  std::size_t pos = 0, keep = 0;
  while (pos < name.size()) {
    while (pos < name.size() && (name[pos] == ' ' || name[pos] == '\t' || name[pos] == '\n')) ++pos;
    std::size_t end = pos;
    while (end < name.size() && name[end] != ' ' && name[end] != '\t' && name[end] != '\n') ++end;
    if (end == pos) break;
    const std::string_view word = name.substr(pos, end - pos);
    const bool initials = word.find('.') != std::string_view::npos;
    if (!initials && (common.contains(unicode::fold_case(word)) ||
                      (language == "en" && language::english::has_non_name_word(word)) ||
                      (language == "de" && german_noun_shape(word))))
      break;
    keep = end;
    pos = end;
  }
  return name.substr(0, keep);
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
    for (const auto& r : kTrailingRoles) alternation += "|" + std::string(r.titles);
    for (const auto& o : kOfficerContexts) alternation += "|" + std::string(o.titles);
    return Regex(R"((?<![\p{L}\p{N}])(?:)" + alternation + R"()(?:[,:]?\s+\p{L}|(?![\p{L}])))");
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
    for (const auto& rule : context_rules()) {
      for (const auto& m : rule.regex.find_all(b.text)) {
        auto g = m.span("name");
        if (!g || !g->matched) continue;
        const std::string_view kept = without_common_words(m.group("name"), rule.language);
        if (kept.empty()) continue;
        if (!offsets) offsets.emplace(b.text);
        const int start = offsets->code_point(g->start), end = offsets->code_point(g->start + kept.size());
        out.emplace_back(TokenType::PERSON, std::string(kept), TextSpan(b.block_id, start, end), "person_title",
                         rule.language);
      }
    }
    for (const auto& rule : officer_rules())
      for (const auto& m : rule.regex.find_all(b.text)) emit(rule, m);
    for (const auto& rule : trailing_role_rules()) {
      for (const auto& m : rule.regex.find_all(b.text))
        if (without_common_words(m.group("name"), rule.language).size() == m.group("name").size()) emit(rule, m);
    }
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
