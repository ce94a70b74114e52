#include "core/detection/legal/document_rules.h"

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/detection/legal/alternate_script_names.h"
#include "core/detection/legal/common_word_names.h"
#include "core/detection/legal/company_short_names.h"
#include "core/detection/legal/court_phrases.h"
#include "core/detection/legal/defined_terms.h"
#include "core/detection/legal/name_propagation.h"
#include "core/detection/legal/nicknames.h"
#include "core/detection/legal/party_roles.h"
#include "core/detection/legal/person_titles.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

// How far before a definition its party may end ("Northwind Data Solutions LLC, a Delaware
// limited liability company (“Northwind”)").
constexpr int kAntecedentWindow = 120;

bool is_party(const Entity& e) { return e.type() == TokenType::PERSON || e.type() == TokenType::COMPANY; }

std::vector<std::string> folded_words(std::string_view text) {
  return unicode::folded_runs(text, unicode::is_alnum);
}

// The initials of the party's capitalised words, legal forms (words in capitals or with a
// period: "LLC", "S.p.A.") left out: "NDS" for "Northwind Data Solutions LLC".
std::string acronym(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    pos = end;
    if (word.empty() || word.find('.') != std::string_view::npos || unicode::to_upper(word) == word) continue;
    std::size_t first = 0;
    char32_t cp = utf8::next(word, first);
    if (unicode::is_upper(cp)) out.append(word.substr(0, first));
  }
  return out;
}

// A short name names the party when its words are words of the party's name, or when it is
// the party's initials.
bool names_party(const std::vector<std::string>& term_words, const Entity& party,
                 const std::vector<std::string>& party_words) {
  if (term_words.empty()) return false;
  bool all_in = std::all_of(term_words.begin(), term_words.end(), [&](const std::string& w) {
    return std::find(party_words.begin(), party_words.end(), w) != party_words.end();
  });
  if (all_in) return true;
  if (term_words.size() != 1) return false;
  std::string a = acronym(party.text());
  return utf8::length(a) >= 2 && unicode::fold_case(a) == term_words[0];
}

// The parties of each block, so that a definition looks only at its own block's.
using PartiesByBlock = std::unordered_map<std::string_view, std::vector<const Entity*>>;

const Entity* antecedent(const DefinedTerm& d, const PartiesByBlock& parties) {
  auto it = parties.find(d.block_id);
  if (it == parties.end()) return nullptr;
  const Entity* best = nullptr;
  for (const Entity* e : it->second) {
    if (e->span().end() > d.marker_start || d.marker_start - e->span().end() > kAntecedentWindow) continue;
    if (!best || e->span().end() > best->span().end()) best = e;
  }
  return best;
}

// Cuts role nouns off the edges of a person ("Клиент Воронцова Ольга Петровна"); nothing
// when only role nouns were there.
std::optional<Entity> without_roles(const Entity& e, const RoleLexicon& roles) {
  if (roles.is_role_phrase(e.text())) return std::nullopt;
  if (e.type() != TokenType::PERSON) return e;
  auto [start, end] = roles.trim_roles(e.text());
  const int length = static_cast<int>(utf8::length(e.text()));
  if (start >= end) return std::nullopt;
  if (start == 0 && end == length) return e;
  std::string text = utf8::substr_cp(e.text(), start, end);
  return Entity(e.type(), std::move(text), TextSpan(e.span().block_id(), e.span().start() + start,
                                                    e.span().start() + end, e.span().bbox(), e.span().page()),
                e.detector(), e.language(), e.normalized_text(), e.confidence());
}

// No person title is longer (the longest, "господином", has 20 bytes).
constexpr std::size_t kLongestTitleBytes = 20;

// Cuts person titles off the front of a person ("Mr Carter", "Herrn Thomas Becker"): the
// title stays in clear text, as the title detector leaves it, and the name alone gives the
// key, so it is the same person as "Daniel Carter" and the lone "Carter". Titles alone
// ("Frau Dr") are no person, and a title alone no company or place either ("Sra." from an
// address model).
std::optional<Entity> without_titles(Entity e) {
  if (e.type() != TokenType::PERSON) {
    const std::string_view text = unicode::trim(e.text());
    if (text.size() <= kLongestTitleBytes && is_person_title(text)) return std::nullopt;
    return e;
  }
  const std::size_t cut = leading_person_titles(e.text(), e.language().value_or(""));
  const std::string_view rest = unicode::trim(std::string_view(e.text()).substr(cut));
  if (rest.size() <= kLongestTitleBytes && is_person_title(rest)) return std::nullopt;
  if (cut == 0) return e;
  const int shift = static_cast<int>(utf8::length(std::string_view(e.text()).substr(0, cut)));
  return Entity(e.type(), e.text().substr(cut),
                TextSpan(e.span().block_id(), e.span().start() + shift, e.span().end(), e.span().bbox(), e.span().page()),
                e.detector(), e.language(), e.normalized_text(), e.confidence());
}

// Words that only join a defined term to the rest of a finding ("Confidential Information
// of the Disclosing Party"); cut together with the term.
bool is_joining_word(std::string_view folded) {
  static const std::set<std::string, std::less<>> kWords = {
      "of", "the", "a", "an", "and", "or", "for", "to", "by", "s", "de", "del", "della", "dello", "di", "da", "des",
      "der", "die", "das", "dem", "den", "von", "vom", "du", "la", "le", "el", "il", "lo", "y", "e", "und", "и",
      "или", "для"};
  return kWords.count(folded) > 0;
}

struct Word {
  std::string folded;
  int start, end;  // code points
};

std::vector<Word> words_with_spans(std::string_view text) {
  std::vector<Word> words;
  std::string current;
  int index = 0, start = 0;
  std::size_t pos = 0;
  auto flush = [&] {
    if (!current.empty()) words.push_back({unicode::fold_case(current), start, index});
    current.clear();
  };
  while (pos < text.size()) {
    std::size_t begin = pos;
    char32_t cp = utf8::next(text, pos);
    if (unicode::is_alnum(cp)) {
      if (current.empty()) start = index;
      current.append(text.substr(begin, pos - begin));
    } else {
      flush();
    }
    ++index;
  }
  flush();
  return words;
}

// A finding that holds a term the document defines for a role ("Confidential Information of
// the Disclosing Party") is cut before the term, or after it when the term starts it, so the
// term stays in clear text; nothing is left when the rest is only joining words.
std::optional<Entity> without_terms(const Entity& e, const std::vector<std::vector<std::string>>& terms) {
  auto words = words_with_spans(e.text());
  for (const auto& term : terms) {
    if (term.empty() || term.size() > words.size()) continue;
    for (std::size_t i = 0; i + term.size() <= words.size(); ++i) {
      bool equal = true;
      for (std::size_t k = 0; k < term.size() && equal; ++k) equal = words[i + k].folded == term[k];
      if (!equal) continue;
      std::size_t lo = 0, hi = i;
      if (i == 0) {
        lo = term.size();
        hi = words.size();
        while (lo < hi && is_joining_word(words[lo].folded)) ++lo;
      } else {
        while (hi > lo && is_joining_word(words[hi - 1].folded)) --hi;
      }
      if (lo >= hi) return std::nullopt;
      const int length = static_cast<int>(utf8::length(e.text()));
      const int start = lo == 0 ? 0 : words[lo].start;
      const int end = hi == words.size() ? length : words[hi - 1].end;
      Entity cut(e.type(), utf8::substr_cp(e.text(), start, end),
                 TextSpan(e.span().block_id(), e.span().start() + start, e.span().start() + end, e.span().bbox(),
                          e.span().page()),
                 e.detector(), e.language(), e.normalized_text(), e.confidence());
      return without_terms(cut, terms);
    }
  }
  return e;
}

const RoleLexicon& pack_roles() {
  static const RoleLexicon lexicon;
  return lexicon;
}

}  // namespace

std::vector<Entity> apply_document_rules(const std::vector<TextBlock>& blocks, std::vector<Entity> entities,
                                         const std::vector<KnownName>& known) {
  RoleLexicon roles = pack_roles();
  const auto defined = find_defined_terms(blocks);
  // Courts, headings and signature roles go first: no name is linked to them or spread.
  drop_court_phrases(blocks, entities);
  drop_common_word_names(blocks, entities);
  retype_company_short_names(entities);

  std::unordered_map<std::string_view, std::size_t> block_index;
  for (std::size_t i = 0; i < blocks.size(); ++i) block_index.emplace(blocks[i].block_id, i);
  auto before = [&](const Entity& e, const DefinedTerm& d) {
    auto a = block_index.find(e.span().block_id()), b = block_index.find(d.block_id);
    if (a == block_index.end() || b == block_index.end()) return false;
    return a->second < b->second || (a->second == b->second && e.span().end() <= d.marker_start);
  };

  // Roles first: a role noun is never the party a short name is linked to.
  std::vector<Entity> kept;
  kept.reserve(entities.size());
  // A name recurs throughout a document: each written form (type, language, text) is
  // cleaned once, as the code points [start, end) it keeps, or none.
  std::unordered_map<std::string, std::optional<std::pair<int, int>>> cleaned_forms;
  for (auto& e : entities) {
    const bool maskable = is_party(e) || e.type() == TokenType::ADDRESS;
    if (!maskable) {
      kept.push_back(std::move(e));
      continue;
    }
    std::string form = std::string(member_name(e.type())) + '\x1f' + e.language().value_or("") + '\x1f' + e.text();
    auto [it, inserted] = cleaned_forms.try_emplace(std::move(form));
    if (inserted) {
      std::optional<Entity> cleaned = without_roles(e, roles);
      if (cleaned) cleaned = without_titles(std::move(*cleaned));
      if (cleaned)
        it->second = std::pair(cleaned->span().start() - e.span().start(), cleaned->span().end() - e.span().start());
    }
    if (!it->second) continue;
    const auto [start, end] = *it->second;
    if (start == 0 && end == e.span().length()) {
      kept.push_back(std::move(e));
      continue;
    }
    kept.emplace_back(e.type(), utf8::substr_cp(e.text(), start, end),
                      TextSpan(e.span().block_id(), e.span().start() + start, e.span().start() + end, e.span().bbox(),
                               e.span().page()),
                      e.detector(), e.language(), e.normalized_text(), e.confidence());
  }
  // Everything worth keeping was moved out; a large document's findings are not held twice.
  entities.clear();
  entities.shrink_to_fit();

  // A defined term is a party's short name, or a role that is never masked by itself.
  // Each party's folded words, computed once: every definition may compare against all.
  std::unordered_map<const Entity*, std::vector<std::string>> party_words;
  auto words_of = [&](const Entity& e) -> const std::vector<std::string>& {
    auto [it, inserted] = party_words.try_emplace(&e);
    if (inserted) it->second = folded_words(e.text());
    return it->second;
  };
  PartiesByBlock parties;
  if (!defined.empty())
    for (const auto& e : kept)
      if (is_party(e)) parties[e.span().block_id()].push_back(&e);
  // A quoted nickname after a person is that person, even where its quotes read as a
  // definition.
  std::vector<PartyAlias> aliases = find_nicknames(blocks, kept, roles);
  std::unordered_map<std::string, const Entity*> nicknames;
  for (const auto& a : aliases) nicknames.emplace(a.surface, &a.party);
  // A model that read the nickname alone as a company or place read it wrong.
  for (auto& e : kept) {
    if (e.type() != TokenType::COMPANY && e.type() != TokenType::ADDRESS) continue;
    auto it = nicknames.find(std::string(unicode::trim(e.text())));
    if (it == nicknames.end()) continue;
    const Entity& person = *it->second;
    e = Entity(TokenType::PERSON, e.text(), e.span(), e.detector(), person.language(),
               person.normalized_text().value_or(person.text()), e.confidence());
  }
  std::vector<std::string> terms;
  for (const auto& d : defined) {
    if (nicknames.count(d.term)) continue;
    if (roles.is_role_phrase(d.term)) {
      terms.push_back(d.term);
      continue;
    }
    const Entity* party = d.follows_party ? antecedent(d, parties) : nullptr;
    const auto term_words = folded_words(d.term);
    if (!party || !names_party(term_words, *party, words_of(*party))) {
      // A short name defined after a party names a party written before it; one written
      // later that holds the term's words ("Confidential Information of the Disclosing
      // Party") is not what the term was defined for.
      party = nullptr;
      for (const auto& e : kept) {
        if (!is_party(e) || e.text() == d.term || (d.follows_party && !before(e, d))) continue;
        const auto& words = words_of(e);
        if (term_words.size() < words.size() && names_party(term_words, e, words)) {
          party = &e;
          break;
        }
      }
    }
    if (party)
      aliases.push_back({d.term, *party});
    else
      terms.push_back(d.term);
  }
  if (!terms.empty()) {
    std::vector<std::vector<std::string>> term_words;
    for (const auto& t : terms) {
      roles.add_term(t);
      term_words.push_back(folded_words(t));
    }
    std::vector<Entity> cut;
    cut.reserve(kept.size());
    for (auto& e : kept) {
      if (!is_party(e) && e.type() != TokenType::ADDRESS) {
        cut.push_back(std::move(e));
      } else if (!roles.is_role_phrase(e.text())) {
        if (auto rest = without_terms(e, term_words)) cut.push_back(std::move(*rest));
      }
    }
    kept = std::move(cut);
  }

  propagate_names(blocks, kept, roles, aliases, known);
  add_alternate_script_names(blocks, kept);
  return kept;
}

void add_known_names(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities,
                     const std::vector<KnownName>& known) {
  if (known.empty()) return;
  // Every term the document defines stays out of it: a party's short name was linked to its
  // party when the document was read, and a role is never a name.
  RoleLexicon roles = pack_roles();
  for (const auto& d : find_defined_terms(blocks)) roles.add_term(d.term);
  propagate_names(blocks, entities, roles, {}, known);
}

}  // namespace quorvel::legal
