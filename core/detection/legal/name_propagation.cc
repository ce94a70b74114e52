#include "core/detection/legal/name_propagation.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/detection/legal/person_titles.h"
#include "core/detection/legal/russian_surname_forms.h"
#include "core/language/packs/english/filters.h"
#include "core/language/packs/registry.h"
#include "core/text/phrase_matcher.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

// Which source wins a surface claimed by several: a full surface or a defined short name
// over a derived surname over a one-word finding.
enum Priority { kOneWord = 1, kSurname = 2, kFull = 3 };

struct Source {
  TokenType type;
  std::string detector;
  std::optional<std::string> language;
  std::string party;  // the surface the key is computed from
};

struct Claim {
  int source = -1;  // -1: claimed by different parties at the same priority
  Priority priority = kOneWord;
  bool initials = false;
};

std::string entity_language(const Entity& e) {
  if (e.language()) return *e.language();
  const std::string& d = e.detector();
  return d.size() >= 3 && d.compare(d.size() - 3, 3, "_ru") == 0 ? "ru" : "en";
}

bool starts_upper(std::string_view s) {
  std::size_t pos = 0;
  return !s.empty() && unicode::is_upper(utf8::next(s, pos));
}

int letter_count(std::string_view s) {
  int n = 0;
  std::size_t pos = 0;
  while (pos < s.size())
    if (unicode::is_letter(utf8::next(s, pos))) ++n;
  return n;
}

const Regex& initials_shape() {
  static const Regex r(R"(^\p{Lu}\.(?:\s?\p{Lu}\.){0,2}$)");
  return r;
}

std::vector<std::string> split_words(std::string_view text) { return unicode::split_whitespace(text); }

bool has_cyrillic_letter(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (unicode::is_cyrillic(utf8::next(s, pos))) return true;
  return false;
}

// The code point that ends at byte `pos` of valid UTF-8; moves `pos` to its start.
char32_t previous(std::string_view text, std::size_t& pos) {
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t p = start;
  char32_t cp = utf8::next(text, p);
  pos = start;
  return cp;
}

// Nothing but opening punctuation, markup or white space between the start of the
// sentence and `byte` in `text`. Walks back only as far as the previous word.
bool sentence_initial(std::string_view text, std::size_t byte) {
  std::size_t pos = byte;
  while (pos > 0) {
    char32_t c = previous(text, pos);
    if (unicode::is_space(c) || std::u32string_view(U"\"'“”«„‘(*_#>[|-•–—").find(c) != std::u32string_view::npos)
      continue;
    return std::u32string_view(U".!?:;").find(c) != std::u32string_view::npos || unicode::is_digit(c);
  }
  return true;
}

// The last few code points before `byte`, enough to hold a title and a space.
std::string_view tail_before(std::string_view text, std::size_t byte) {
  std::size_t pos = byte;
  for (int i = 0; i < 12 && pos > 0; ++i) previous(text, pos);
  return text.substr(pos, byte - pos);
}

// An initial standing alone ("K.") is a person where it acts as a word of the sentence:
// followed by a lower-case word or closing punctuation, not by a capitalised word.
bool initials_in_sentence(std::string_view text, std::size_t end) {
  std::size_t pos = end;
  if (pos >= text.size()) return true;
  char32_t c = utf8::next(text, pos);
  if (std::u32string_view(U",;:)").find(c) != std::u32string_view::npos) return true;
  if (!unicode::is_space(c)) return false;
  while (pos < text.size()) {
    char32_t d = utf8::next(text, pos);
    if (unicode::is_space(d)) continue;
    return unicode::is_lower(d);
  }
  return true;
}

// A bare capital after a capitalised word inside a sentence names a thing ("Annex K",
// "Schedule K", "Vitamin K"), not the party introduced as "K.".
bool labels_a_thing(std::string_view text, std::size_t start) {
  std::size_t pos = start;
  while (pos > 0) {
    std::size_t p = pos;
    if (!unicode::is_space(previous(text, p))) break;
    pos = p;
  }
  std::size_t word_end = pos, word_start = pos;
  while (word_start > 0) {
    std::size_t p = word_start;
    if (!unicode::is_letter(previous(text, p))) break;
    word_start = p;
  }
  if (word_start == word_end) return false;
  return starts_upper(text.substr(word_start, word_end - word_start)) && !sentence_initial(text, word_start);
}

// The identity of a found person, for telling whether two findings are one person:
// surname (folded), initials of the given names, gender shown by a Russian patronymic.
struct PersonIdentity {
  std::string surname;
  std::optional<std::string> initial1, initial2;
  std::optional<std::string> given1;  // folded, when written out in full
  Gender gender = Gender::kUnknown;
};

std::optional<std::string> first_letter(const std::optional<std::string>& given) {
  if (!given || given->empty()) return std::nullopt;
  std::size_t pos = 0;
  utf8::next(*given, pos);
  return unicode::fold_case(given->substr(0, pos));
}

PersonIdentity identity_of(const Source& src) {
  PersonIdentity id;
  const auto* pack = language::default_registry().for_code(src.language.value_or("en"));
  if (pack && pack->name_parser) {
    auto name = pack->name_parser->parse(src.party);
    id.surname = unicode::fold_case(name.surname);
    id.initial1 = first_letter(name.given1);
    id.initial2 = first_letter(name.given2);
    if (name.given1 && letter_count(*name.given1) >= 2) id.given1 = unicode::fold_case(*name.given1);
    if (name.given2) id.gender = russian_gender(*name.given2);
  } else {
    id.surname = unicode::fold_case(src.party);
  }
  return id;
}

bool compatible(const std::optional<std::string>& a, const std::optional<std::string>& b) { return !a || !b || *a == *b; }

// Two given names written out in full name two people unless one is a declined form of the
// other ("Алексей", "Алексея"): they may differ only in their last two letters. "John" and
// "Jane" share an initial and are still two people.
bool same_given_name(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b || *a == *b) return true;
  if (has_cyrillic_letter(*a) != has_cyrillic_letter(*b)) return true;  // transliterations: the initials decide
  const std::u32string x = utf8::to_u32(*a), y = utf8::to_u32(*b);
  std::size_t common = 0;
  while (common < x.size() && common < y.size() && x[common] == y[common]) ++common;
  return common + 2 >= std::max(x.size(), y.size()) && common >= 3;
}

// One person written two ways: the same surname (or a declined form of it), no conflicting
// initial or gender. "Смирнова Алексея Петровича" and "Смирнов А.П." are one person.
bool same_person(const PersonIdentity& a, const PersonIdentity& b) {
  if (a.surname.empty() || b.surname.empty()) return false;
  if (!compatible(a.initial1, b.initial1) || !compatible(a.initial2, b.initial2)) return false;
  if (!same_given_name(a.given1, b.given1)) return false;
  if (a.gender != Gender::kUnknown && b.gender != Gender::kUnknown && a.gender != b.gender) return false;
  if (a.surname == b.surname) return true;
  if (!has_cyrillic_letter(a.surname)) return false;
  auto forms = russian_surname_forms(a.surname);
  return std::find(forms.begin(), forms.end(), b.surname) != forms.end();
}

// The name a company is written with in quotes ("Вектор" of "ООО «Вектор»", of "Обществом с
// ограниченной ответственностью «Вектор»"); empty when it has none.
std::string quoted_name(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kQuotes[] = {
      {"«", "»"}, {"„", "“"}, {"“", "”"}, {"\"", "\""}};
  for (const auto& [open, close] : kQuotes) {
    std::size_t a = text.find(open);
    if (a == std::string_view::npos) continue;
    a += open.size();
    std::size_t b = text.find(close, a);
    if (b == std::string_view::npos) continue;
    return std::string(unicode::trim(text.substr(a, b - a)));
  }
  return {};
}

// Whether a name is written in the script of the language whose parser reads it: Cyrillic
// for Russian, no Cyrillic for the others.
bool fits_script(const std::string& party, const std::optional<std::string>& language) {
  return has_cyrillic_letter(party) == (language.value_or("en") == "ru");
}

class SurfaceTable {
 public:
  int add_source(const Entity& e) {
    std::string party = e.normalized_text() && !e.normalized_text()->empty() ? *e.normalized_text() : e.text();
    party = std::string(unicode::trim(party));
    std::string key = std::string(member_name(e.type())) + "\x1f" + unicode::fold_case(party);
    auto [it, inserted] = by_party_.try_emplace(key, static_cast<int>(sources_.size()));
    std::optional<std::string> language = e.language() ? e.language() : std::optional(entity_language(e));
    if (inserted) {
      sources_.push_back({e.type(), e.detector(), language, party});
      representative_.push_back(it->second);
    } else if (fits_script(party, language) && !fits_script(party, sources_[it->second].language)) {
      // Found by detectors of two languages: the name is read by the one of its own script
      // ("John Smith" inside a Russian sentence is parsed as English, surname last).
      sources_[it->second].language = language;
    }
    return it->second;
  }

  // Groups the persons that are one person and points each at the longest written form of
  // its group ("Смирнова Алексея Петровича" over "Смирнов А.П."). Groups are found through an
  // index by surname, so the cost follows the number of persons, not its square.
  void group_persons() {
    std::vector<int> persons;
    for (std::size_t i = 0; i < sources_.size(); ++i)
      if (sources_[i].type == TokenType::PERSON) persons.push_back(static_cast<int>(i));
    std::vector<PersonIdentity> ids;
    ids.reserve(persons.size());
    for (int i : persons) ids.push_back(identity_of(source(i)));
    // Fuller written forms first, so that a short form ("García López", "Hale") meets the
    // full names it could stand for; it joins a group only when it fits every member and no
    // other group fits it (a surname of two people stays its own).
    std::vector<std::size_t> word_counts(persons.size());
    for (std::size_t i = 0; i < persons.size(); ++i) word_counts[i] = split_words(source(persons[i]).party).size();
    std::vector<std::size_t> order(persons.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return word_counts[x] > word_counts[y]; });
    std::vector<std::size_t> group(persons.size());
    std::vector<std::vector<std::size_t>> members;  // by group: its persons
    std::vector<std::size_t> group_id;              // by group: the index that names it
    // Folded surname -> the groups with a member of that surname. A person can only be one
    // with members whose surname is its own or one of its declined forms.
    std::unordered_map<std::string, std::vector<std::size_t>> by_surname;
    std::vector<std::size_t> candidates;
    for (std::size_t a : order) {
      candidates.clear();
      auto collect = [&](const std::string& surname) {
        auto it = by_surname.find(surname);
        if (it != by_surname.end()) candidates.insert(candidates.end(), it->second.begin(), it->second.end());
      };
      if (!ids[a].surname.empty()) {
        collect(ids[a].surname);
        if (has_cyrillic_letter(ids[a].surname))
          for (const auto& form : russian_surname_forms(ids[a].surname))
            if (form != ids[a].surname) collect(form);
      }
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      std::optional<std::size_t> fit;
      bool ambiguous = false;
      for (std::size_t g : candidates) {
        const bool fits = std::all_of(members[g].begin(), members[g].end(),
                                      [&](std::size_t m) { return same_person(ids[a], ids[m]); });
        if (!fits) continue;
        if (fit) {
          ambiguous = true;
          break;
        }
        fit = g;
      }
      std::size_t g;
      if (fit && !ambiguous) {
        g = *fit;
        members[g].push_back(a);
        group[a] = group_id[g];
      } else {
        g = members.size();
        members.push_back({a});
        group_id.push_back(a);
        group[a] = a;
      }
      if (!ids[a].surname.empty()) {
        auto& list = by_surname[ids[a].surname];
        if (list.empty() || list.back() != g) list.push_back(g);
      }
    }
    join_trailing_names(persons, group);
    std::unordered_map<std::size_t, std::size_t> longest;
    for (std::size_t a = 0; a < persons.size(); ++a) {
      auto [it, inserted] = longest.try_emplace(group[a], a);
      if (!inserted && utf8::length(source(persons[a]).party) > utf8::length(source(persons[it->second]).party))
        it->second = a;
    }
    for (std::size_t a = 0; a < persons.size(); ++a) representative_[persons[a]] = persons[longest[group[a]]];
  }

  // Companies written with one quoted name ("ООО «Вектор»", "Общество с ограниченной
  // ответственностью «Вектор»") are one company, under its longest written form.
  void group_companies() {
    std::unordered_map<std::string, int> longest;
    std::vector<std::pair<int, std::string>> named;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (sources_[i].type != TokenType::COMPANY) continue;
      std::string name = quoted_name(sources_[i].party);
      if (name.empty()) continue;
      name = unicode::fold_case(name);
      auto [it, inserted] = longest.try_emplace(name, static_cast<int>(i));
      if (!inserted && utf8::length(sources_[i].party) > utf8::length(source(it->second).party))
        it->second = static_cast<int>(i);
      named.emplace_back(static_cast<int>(i), std::move(name));
    }
    for (const auto& [i, name] : named) representative_[static_cast<std::size_t>(i)] = longest[name];
  }

  int representative(int i) const { return representative_[static_cast<std::size_t>(i)]; }

 private:
  // A person written as the last words of exactly one other person's name is that person:
  // a double surname ("Rossi Bianchi" of "Maria Rossi Bianchi"), a surname with its particle
  // ("Della Valle", "von Trotha") or the surnames of a Spanish name ("Cruz Fernández" of
  // "María de la Cruz Fernández"), whatever the name parser takes for the surname.
  void join_trailing_names(const std::vector<int>& persons, std::vector<std::size_t>& group) const {
    std::vector<std::vector<std::string>> words(persons.size());
    // Folded last word -> the persons whose name ends with it: only they can hold another's
    // trailing words.
    std::unordered_map<std::string, std::vector<std::size_t>> by_last_word;
    std::unordered_map<std::size_t, std::size_t> group_size;
    for (std::size_t a = 0; a < persons.size(); ++a) {
      for (auto& w : split_words(source(persons[a]).party)) words[a].push_back(unicode::fold_case(w));
      if (!words[a].empty()) by_last_word[words[a].back()].push_back(a);
      ++group_size[group[a]];
    }
    for (std::size_t b = 0; b < persons.size(); ++b) {
      if (words[b].size() < 2) continue;  // one word: the surname claims decide
      if (group_size[group[b]] > 1) continue;  // already someone's form
      std::optional<std::size_t> target;
      bool ambiguous = false;
      for (std::size_t a : by_last_word[words[b].back()]) {
        if (words[a].size() <= words[b].size() || group[a] == group[b]) continue;
        if (!std::equal(words[b].rbegin(), words[b].rend(), words[a].rbegin())) continue;
        if (!target) target = group[a];
        else if (*target != group[a]) ambiguous = true;
        if (ambiguous) break;
      }
      if (!target || ambiguous) continue;
      const std::size_t from = group[b];
      std::size_t moved = 0;
      for (auto& g : group)
        if (g == from) {
          g = *target;
          ++moved;
        }
      group_size[*target] += moved;
      group_size[from] = 0;
    }
  }

 public:

  void claim(const std::string& surface, int source, Priority priority, bool initials = false) {
    source = representative(source);
    auto [it, inserted] = claims_.try_emplace(surface, Claim{source, priority, initials});
    if (inserted) return;
    Claim& c = it->second;
    if (c.source == source) {
      c.priority = std::max(c.priority, priority);
      return;
    }
    if (priority > c.priority) {
      c = Claim{source, priority, initials};
    } else if (priority == c.priority) {
      c.source = -1;
    }
  }

  const Source& source(int i) const { return sources_[static_cast<std::size_t>(i)]; }
  std::unordered_map<std::string, Claim>& claims() { return claims_; }

 private:
  std::vector<Source> sources_;
  std::vector<int> representative_;
  std::unordered_map<std::string, int> by_party_;
  std::unordered_map<std::string, Claim> claims_;
};

// The surnames of a full name as written in it, through the entity's pack name parser: the
// parsed surname when it is one word of the name; for two surnames ("Morales Ruiz") both
// together and the first alone; the last word when the parser kept the whole name.
std::vector<std::string> surnames_of(const Entity& e, const std::vector<std::string>& words) {
  const auto* pack = language::default_registry().for_code(entity_language(e));
  std::string surname = words.back();
  if (pack && pack->name_parser) surname = std::string(unicode::trim(pack->name_parser->parse(e.text()).surname));
  auto parts = split_words(surname);
  auto in_name = [&](const std::string& w) { return std::find(words.begin(), words.end(), w) != words.end(); };
  if (parts.empty() || !std::all_of(parts.begin(), parts.end(), in_name)) return {};
  if (parts.size() == 1) return {parts[0]};
  if (parts.size() == words.size()) return {words.back()};
  return {surname, parts[0]};
}

// Words that are never a name on their own, whatever finding they came from: a title
// ("Mr" of a finding "Honourable Mr") or a function word ("No" of "Ia No", "The" of "The
// Hon"). Spread through the document, each would mask hundreds of words.
bool never_a_name_alone(const std::string& word) {
  static const std::unordered_set<std::string> kFunctionWords = {
      "a",   "an",  "and", "at",  "by",  "for", "in",  "its",  "no",  "nos", "of",  "on",  "or",
      "the", "to",  "with", "this", "that", "der", "die", "das", "und", "den", "dem", "des", "el",
      "la",  "los", "las", "y",   "il",  "lo",  "le",  "e",    "di",  "de",  "del", "da",  "и",
      "в",   "с",   "по",  "на"};
  return is_person_title(word) || kFunctionWords.count(unicode::fold_case(word)) > 0 ||
         language::english::has_non_name_word(word);
}

void claim_person(SurfaceTable& table, const Entity& e, int src, const RoleLexicon& roles) {
  const std::string text(unicode::trim(e.text()));
  auto words = split_words(text);
  std::vector<std::string> name_words;
  for (const auto& w : words)
    if (!initials_shape().contains(w) && letter_count(w) >= 2) name_words.push_back(w);
  if (initials_shape().contains(text)) {
    table.claim(text, src, kOneWord, /*initials=*/true);
    // A party introduced as "K." is often written "K" afterwards ("In 1999 K moved"). Not a
    // letter that is a word of its own ("I", "A", "y") nor a Cyrillic one ("К", "В", "С").
    if (text.size() == 2 && text[0] >= 'B' && text[0] <= 'Z' && std::string_view("EIOUY").find(text[0]) == std::string_view::npos)
      table.claim(text.substr(0, 1), src, kOneWord, /*initials=*/true);
    return;
  }
  if (words.size() < 2 || name_words.empty()) {
    if (!never_a_name_alone(text)) table.claim(text, src, kOneWord);
    return;
  }
  table.claim(text, src, kFull);
  for (const auto& surname : surnames_of(e, words)) {
    if (letter_count(surname) < 2 || roles.is_role_phrase(surname) || never_a_name_alone(surname)) continue;
    table.claim(surname, src, kSurname);
    if (!has_cyrillic_letter(surname)) continue;
    Gender gender = Gender::kUnknown;
    for (const auto& w : name_words)
      if (w != surname && (gender = russian_gender(w)) != Gender::kUnknown) break;
    for (const auto& form : russian_surname_forms(surname, gender)) table.claim(form, src, kSurname);
  }
}

// A company's full surface, and its quoted name alone as its short name.
void claim_company(SurfaceTable& table, const Entity& e, int src) {
  const std::string text(unicode::trim(e.text()));
  table.claim(text, src, kFull);
  std::string name = quoted_name(text);
  if (!name.empty() && name != text) table.claim(name, src, kSurname);
}

}  // namespace

void propagate_names(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities, const RoleLexicon& roles,
                     const std::vector<PartyAlias>& aliases, const std::vector<KnownName>& known) {
  // A company or place finding that is exactly a person's full name, found as a person here
  // or in the session, is that person, read otherwise where the context misled a model
  // ("Thanks, Halvard Ostrowe Lease Team"): one name, one token.
  // The other way round, a written form the document's findings read as a place at least
  // twice as often as a person ("Sao Paulo", once a person among ten places) is that place;
  // masked either way, it stops being spread as a person's name.
  {
    struct Reading {
      int persons = 0, companies = 0, places = 0;
      std::optional<std::string> person_language;
    };
    std::unordered_map<std::string, Reading> readings;
    for (const auto& e : entities) {
      const TokenType type = e.type();
      if (e.normalized_text() || (type != TokenType::PERSON && type != TokenType::COMPANY && type != TokenType::ADDRESS))
        continue;
      Reading& r = readings[std::string(unicode::trim(e.text()))];
      if (type == TokenType::PERSON && !r.persons++) r.person_language = e.language();
      if (type == TokenType::COMPANY) ++r.companies;
      if (type == TokenType::ADDRESS) ++r.places;
    }
    // The last words of a longer person found here are that person's surname ("Suu Kyi" of
    // "Aung San Suu Kyi"), whatever the other readings say.
    std::unordered_set<std::string> surnames_of_persons;
    for (const auto& e : entities) {
      if (e.type() != TokenType::PERSON) continue;
      const auto words = split_words(std::string(unicode::trim(e.text())));
      std::string tail;
      for (std::size_t i = words.size(); i-- > 1;) {
        tail = tail.empty() ? words[i] : words[i] + " " + tail;
        surnames_of_persons.insert(tail);
      }
    }
    // Twice as many place readings as person readings make a place. Company readings do not:
    // the English model reads a person quoted in the news as a company ("Suu Kyi said").
    auto other_reading = [](const Reading& r) { return r.places >= 2 * r.persons; };
    std::unordered_map<std::string, std::optional<std::string>> full_persons;  // text -> language
    auto note = [&](const std::string& text, const std::optional<std::string>& language) {
      if (split_words(text).size() >= 2) full_persons.try_emplace(std::string(unicode::trim(text)), language);
    };
    for (const auto& [text, r] : readings)
      if (r.persons && !other_reading(r)) note(text, r.person_language);
    for (const auto& name : known)
      if (name.type == TokenType::PERSON && name.text == name.party) note(name.text, name.language);
    for (auto& e : entities) {
      if (e.normalized_text()) continue;
      const std::string text(unicode::trim(e.text()));
      if (e.type() == TokenType::PERSON) {
        auto r = readings.find(text);
        if (r == readings.end() || !other_reading(r->second) || full_persons.count(text) ||
            surnames_of_persons.count(text))
          continue;
        e = Entity(TokenType::ADDRESS, e.text(), e.span(), e.detector(), e.language(), std::nullopt, e.confidence());
        continue;
      }
      if (e.type() != TokenType::COMPANY && e.type() != TokenType::ADDRESS) continue;
      auto it = full_persons.find(text);
      if (it == full_persons.end()) continue;
      e = Entity(TokenType::PERSON, e.text(), e.span(), e.detector(), it->second, std::nullopt, e.confidence());
    }
  }
  SurfaceTable table;
  std::vector<int> source_of(entities.size(), -1);
  for (std::size_t i = 0; i < entities.size(); ++i)
    if (entities[i].type() == TokenType::PERSON || entities[i].type() == TokenType::COMPANY)
      source_of[i] = table.add_source(entities[i]);
  std::vector<int> alias_sources;
  for (const auto& a : aliases) alias_sources.push_back(table.add_source(a.party));
  // The session's names from its other documents: sources like this document's own
  // findings, under the party their token was issued for. Role nouns and defined terms of
  // this document are not taken from them.
  std::vector<std::pair<Entity, int>> known_sources;
  for (const auto& name : known) {
    if (name.text.empty() || roles.is_role_phrase(name.text)) continue;
    Entity e(name.type, name.text, TextSpan("", 0, static_cast<int>(utf8::length(name.text)) + 1), kKnownNameDetector,
             name.language, name.party);
    const int src = table.add_source(e);
    known_sources.emplace_back(std::move(e), src);
  }
  table.group_persons();
  table.group_companies();
  // Each written form is claimed once, however often it was found.
  std::unordered_set<std::string> claimed;
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (source_of[i] < 0) continue;
    if (!claimed.insert(std::to_string(source_of[i]) + "\x1f" + entities[i].text()).second) continue;
    if (entities[i].type() == TokenType::PERSON)
      claim_person(table, entities[i], source_of[i], roles);
    else
      claim_company(table, entities[i], source_of[i]);
  }
  for (std::size_t i = 0; i < aliases.size(); ++i) table.claim(aliases[i].surface, alias_sources[i], kFull);
  for (const auto& [e, src] : known_sources) {
    if (!claimed.insert(std::to_string(src) + "\x1f" + e.text()).second) continue;
    if (e.type() == TokenType::PERSON)
      claim_person(table, e, src, roles);
    else
      claim_company(table, e, src);
  }

  std::vector<std::string> surfaces;
  std::unordered_set<std::string> lower_forms;  // one-word surfaces written in lower case
  std::unordered_map<std::string, std::string> upper_forms;  // a person's surface in capitals -> the surface
  for (auto it = table.claims().begin(); it != table.claims().end();) {
    const std::string& s = it->first;
    const bool keep = it->second.initials ? true
                                          : starts_upper(s) && letter_count(s) >= 2 && s.size() <= 200 &&
                                                !roles.is_role_phrase(s);
    if (!keep) {
      it = table.claims().erase(it);
      continue;
    }
    surfaces.push_back(s);
    if (s.find(' ') == std::string::npos && !it->second.initials) {
      std::string l = unicode::to_lower(s);
      if (l != s) lower_forms.insert(std::move(l));
    }
    // Headings and case titles write names in capitals ("CASE OF VORONTSEV AND OTHERS").
    const bool person = it->second.source < 0 || table.source(it->second.source).type == TokenType::PERSON;
    if (person && !it->second.initials && letter_count(s) >= 3) {
      std::string u = unicode::to_upper(s);
      if (u != s) upper_forms.emplace(std::move(u), s);
    }
    ++it;
  }
  for (auto it = upper_forms.begin(); it != upper_forms.end();)
    it = table.claims().count(it->first) ? upper_forms.erase(it) : std::next(it);
  if (surfaces.empty()) return;

  // A finding that is another written form of a found person (a declined full name, a
  // surname), or a party's short name, stands for that party: it takes the party's type,
  // language and surface, and so its token.
  for (std::size_t i = 0; i < entities.size(); ++i) {
    Entity& e = entities[i];
    if (source_of[i] < 0 || e.normalized_text()) continue;
    int rep = table.representative(source_of[i]);
    auto it = table.claims().find(std::string(unicode::trim(e.text())));
    if (it != table.claims().end() && it->second.priority >= kSurname) {
      if (it->second.source < 0) continue;  // a surname of two people stays its own
      rep = it->second.source;
    }
    const Source& src = table.source(rep);
    // The same written form found by detectors of two languages ("Hans von Trotha" by the
    // title rule and by the German model) takes the party's language too, so its key.
    if (unicode::fold_case(src.party) == unicode::fold_case(std::string(unicode::trim(e.text()))) &&
        e.language() == src.language)
      continue;
    e = Entity(src.type, e.text(), e.span(), e.detector(), src.language, src.party, e.confidence());
  }
  // A place the model read in a found person's surname ("Washington" beside "MaliVai
  // Washington") is that person: masked either way, it takes the person's token.
  for (Entity& e : entities) {
    if (e.type() != TokenType::ADDRESS || e.detector() != "address_ner") continue;
    auto it = table.claims().find(std::string(unicode::trim(e.text())));
    if (it == table.claims().end() || it->second.priority < kSurname || it->second.source < 0) continue;
    const Source& src = table.source(it->second.source);
    if (src.type != TokenType::PERSON) continue;
    e = Entity(TokenType::PERSON, e.text(), e.span(), src.detector, src.language, src.party, e.confidence());
  }

  // Longest first among equals at one position is the matcher's rule; the lower-case forms
  // are looked for only to learn that the document writes them as common words.
  std::vector<std::string> phrases = surfaces;
  phrases.insert(phrases.end(), lower_forms.begin(), lower_forms.end());
  for (const auto& [upper, surface] : upper_forms) phrases.push_back(upper);
  const PhraseMatcher matcher(phrases);
  // Spans already taken, per block, to skip occurrences inside an existing finding.
  std::unordered_map<std::string, std::vector<std::pair<int, int>>> taken;
  for (const auto& e : entities) taken[e.span().block_id()].emplace_back(e.span().start(), e.span().end());

  struct Hit {
    const TextBlock* block;
    std::size_t start, end;  // bytes
    std::string surface;
  };
  std::vector<Hit> hits;
  std::unordered_set<std::string> seen_lower;
  for (const auto& b : blocks) {
    for (const auto& m : matcher.find_all(b.text)) {
      std::string surface = unicode::collapse_whitespace(std::string_view(b.text).substr(m.start, m.end - m.start));
      if (lower_forms.count(surface)) {
        seen_lower.insert(surface);
        continue;
      }
      hits.push_back({&b, m.start, m.end, std::move(surface)});
    }
  }

  // Hits come block by block, so one block's offset map is held at a time.
  const TextBlock* mapped = nullptr;
  std::optional<utf8::OffsetMap> offsets;
  std::vector<Entity> added;
  for (const auto& h : hits) {
    auto it = table.claims().find(h.surface);
    if (it == table.claims().end()) {
      auto upper = upper_forms.find(h.surface);
      if (upper == upper_forms.end()) continue;
      it = table.claims().find(upper->second);
      if (it == table.claims().end()) continue;
    }
    const Claim& claim = it->second;
    const std::string_view text = h.block->text;
    if (claim.initials && !initials_in_sentence(text, h.end)) continue;
    if (h.surface.size() == 1 && labels_a_thing(text, h.start)) continue;
    if (seen_lower.count(unicode::to_lower(h.surface)) && sentence_initial(text, h.start) &&
        !ends_with_person_title(tail_before(text, h.start)))
      continue;
    if (mapped != h.block) {
      offsets.emplace(text);
      mapped = h.block;
    }
    int start = offsets->code_point(h.start), end = offsets->code_point(h.end);
    auto& spans = taken[h.block->block_id];
    if (std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return s.first <= start && end <= s.second; }))
      continue;
    std::optional<std::string> party;
    std::optional<std::string> language;
    TokenType type = TokenType::PERSON;
    std::string detector = "person_title";
    if (claim.source >= 0) {
      const Source& src = table.source(claim.source);
      type = src.type;
      detector = src.detector;
      language = src.language;
      party = src.party;
    } else {
      // Claimed by two parties: masked, under a token of its own.
      language = std::nullopt;
    }
    added.emplace_back(type, std::string(text.substr(h.start, h.end - h.start)),
                       TextSpan(h.block->block_id, start, end), detector, language, party);
  }
  entities.reserve(entities.size() + added.size());  // exactly: growth would double a large list
  entities.insert(entities.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
}

}  // namespace quorvel::legal
