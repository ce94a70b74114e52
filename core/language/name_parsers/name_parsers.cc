/*
 * Splits a person's full name into a surname and up to two given names, with different rules for
 * each language. The parsers cut the text at whitespace, decide which tokens form the surname, and
 * mostly hand the rest to make_name, which keeps the first two as given names. They differ in how
 * they find the surname: by comma or last token, by a particle, by token length, or by a default
 * of the last two tokens. Text that yields no usable tokens gives an empty name or comes back
 * whole as the surname. No state outlives a call except constant word lists.
 */
#include "core/language/name_parsers/name_parsers.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language {
namespace {

using Tokens = std::vector<std::string>;

Tokens split_ws(std::string_view text) { return unicode::split_whitespace(text); }

// The range is half-open, so to == tokens.size() joins through the last token and from == to gives
// an empty string.
std::string join(const Tokens& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += tokens[i];
  }
  return out;
}

// Only periods at the end go: "Q." becomes "Q", while "J.R." becomes "J.R". A token of nothing but
// periods ends up empty, so callers test for that before keeping it.
std::string strip_trailing_periods(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Given names are the tokens before the surname: the first two, if present.
PersonName make_name(std::string surname, const Tokens& given) {
  PersonName name{std::move(surname), std::nullopt, std::nullopt};
  if (!given.empty()) name.given1 = given[0];
  if (given.size() > 1) name.given2 = given[1];
  return name;
}

// Tokens before given_end are the given names and the surname is passed ready-made. given_end must
// not exceed tokens.size(), or the iterator range is invalid.
PersonName make_name(std::string surname, const Tokens& tokens, std::size_t given_end) {
  return make_name(std::move(surname), Tokens(tokens.begin(), tokens.begin() + given_end));
}

// The comparison is exact and the lists are lower-case, so callers fold or lower the word first.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Stops at the first token that is not a title, so a title word later in the name stays. Input
// made only of titles comes back empty, which the callers check before they touch tokens[0].
Tokens drop_leading_titles(Tokens tokens, bool (*is_title)(std::string_view)) {
  std::size_t i = 0;
  while (i < tokens.size() && is_title(tokens[i])) ++i;
  tokens.erase(tokens.begin(), tokens.begin() + i);
  return tokens;
}

bool has_lower(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (unicode::is_lower(utf8::next(s, pos))) return true;
  return false;
}

}  // namespace

PersonName EnglishNameParser::parse(std::string_view text) const {
  std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return PersonName{};
  // The first comma divides the text. "Smith, John Q." gives surname "Smith" and given names
  // "John" and "Q".
  if (auto comma = trimmed.find(','); comma != std::string_view::npos) {
    Tokens given;
    for (auto& t : split_ws(trimmed.substr(comma + 1))) {
      std::string g = strip_trailing_periods(t);
      if (!g.empty()) given.push_back(std::move(g));
    }
    return make_name(std::string(unicode::trim(trimmed.substr(0, comma))), given);
  }
  Tokens tokens;
  for (auto& t : split_ws(trimmed)) {
    std::string s = strip_trailing_periods(t);
    if (!s.empty()) tokens.push_back(std::move(s));
  }
  // Text such as "..." loses all its tokens to the stripping, so it is kept unchanged as the
  // surname.
  if (tokens.empty()) return PersonName{std::string(trimmed), std::nullopt, std::nullopt};
  return make_name(tokens.back(), tokens, tokens.size() - 1);
}

PersonName GermanNameParser::parse(std::string_view text) const {
  // A token must equal an entry in full, so forms with and without the final period are both
  // listed.
  static constexpr std::array<std::string_view, 6> kTitles = {"dr.", "prof.", "dipl.-ing", "dipl.-ing.", "dr", "prof"};
  static const std::vector<std::vector<std::string_view>> kParticles = {{"von", "der"}, {"von"}, {"zu"}, {"van"}};
  Tokens tokens = drop_leading_titles(split_ws(text), [](std::string_view t) {
    return contains(kTitles, unicode::fold_case(unicode::trim(t)));
  });
  if (tokens.empty()) return PersonName{};
  if (tokens.size() == 1) return PersonName{tokens[0], std::nullopt, std::nullopt};
  Tokens folded;
  for (const auto& t : tokens) folded.push_back(unicode::fold_case(t));
  // List order counts before position: a particle is searched through the whole name before the
  // next one is tried. "Anna von der Heide" matches the first entry at p = 1, giving surname "von
  // der Heide" and given name "Anna". Matching uses the folded copy, while the result is built
  // from the original spelling.
  for (const auto& particle : kParticles) {
    for (std::size_t p = 0; p + particle.size() <= folded.size(); ++p) {
      if (!std::equal(particle.begin(), particle.end(), folded.begin() + p)) continue;
      if (p == 0) return PersonName{join(tokens, 0, tokens.size()), std::nullopt, std::nullopt};
      return make_name(join(tokens, p, tokens.size()), tokens, p);
    }
  }
  return make_name(tokens.back(), tokens, tokens.size() - 1);
}

PersonName ItalianNameParser::parse(std::string_view text) const {
  static constexpr std::array<std::string_view, 10> kTitles = {"avv.", "ing.", "dott.", "prof.", "dott.ssa",
                                                               "prof.ssa", "avv", "ing", "dott", "prof"};
  static constexpr std::array<std::string_view, 10> kParticles = {"da", "de", "di", "lo", "dal",
                                                                  "dei", "del", "dalla", "degli", "della"};
  Tokens tokens = drop_leading_titles(split_ws(text), [](std::string_view t) {
    return contains(kTitles, unicode::fold_case(t));
  });
  if (tokens.empty()) return PersonName{};
  if (tokens.size() == 1) return PersonName{tokens[0], std::nullopt, std::nullopt};
  // Without a particle the last token alone is the surname. The search starts at 1, so the first
  // token can't start the surname here, and the earliest particle wins: "Maria della Valle" gives
  // start = 1 and surname "della Valle".
  std::size_t start = tokens.size() - 1;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (contains(kParticles, unicode::fold_case(tokens[i]))) {
      start = i;
      break;
    }
  }
  return make_name(join(tokens, start, tokens.size()), tokens, start);
}

PersonName RussianNameParser::parse(std::string_view text) const {
  std::string trimmed(unicode::trim(text));
  Tokens pieces;
  for (auto& t : split_ws(trimmed)) {
    if (t.find('.') == std::string::npos || t == ".") {
      pieces.push_back(t);
      continue;
    }
    // Cuts at each period and skips empty stretches, so "И.И." gives two pieces. At the end dot
    // becomes t.size() and pos passes it, which ends the loop.
    std::size_t pos = 0;
    while (pos <= t.size()) {
      std::size_t dot = t.find('.', pos);
      if (dot == std::string::npos) dot = t.size();
      if (dot > pos) pieces.push_back(t.substr(pos, dot - pos));
      pos = dot + 1;
    }
  }
  Tokens tokens;
  for (auto& p : pieces) {
    // A piece without lower-case letters is title-cased so that "ИВАНОВ" and "Иванов" give one
    // surname; single letters are initials and stay as written.
    std::string token = has_lower(p) || utf8::length(p) == 1 ? p : unicode::to_title(p);
    token = strip_trailing_periods(std::move(token));
    if (!token.empty()) tokens.push_back(std::move(token));
  }
  if (tokens.empty()) return PersonName{trimmed, std::nullopt, std::nullopt};
  // The remaining tokens keep their order, so "Иванов И.И." and "И. И. Иванов" both give the
  // surname "Иванов" with "И" and "И".
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (utf8::length(tokens[i]) > 1) {
      Tokens given;
      for (std::size_t j = 0; j < tokens.size(); ++j)
        if (j != i) given.push_back(tokens[j]);
      return make_name(tokens[i], given);
    }
  }
  return PersonName{trimmed, std::nullopt, std::nullopt};
}

PersonName SpanishNameParser::parse(std::string_view text) const {
  static constexpr std::array<std::string_view, 5> kPrepositions = {"de", "la", "del", "las", "los"};
  static constexpr std::array<std::string_view, 2> kConjunctions = {"y", "i"};
  Tokens tokens = split_ws(text);
  if (tokens.empty()) return PersonName{};
  if (tokens.size() == 1) return PersonName{tokens[0], std::nullopt, std::nullopt};
  if (contains(kPrepositions, unicode::to_lower(tokens[0])))
    return PersonName{join(tokens, 0, tokens.size()), std::nullopt, std::nullopt};
  // By default the last two tokens are the surname, so a two-token name without a listed word has
  // start = 0 and no given name. The loop replaces this at the first preposition or conjunction.
  std::size_t start = tokens.size() - 2;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    std::string lower = unicode::to_lower(tokens[i]);
    if (contains(kPrepositions, lower)) {
      start = i;
      break;
    }
    if (contains(kConjunctions, lower)) {
      // The conjunction links two surnames, so the surname begins one token earlier: "Ana Ruiz y
      // Soler" has "y" at i = 2, start = 1 and surname "Ruiz y Soler". i is at least 1, so this
      // can't underflow.
      start = i - 1;
      break;
    }
  }
  return make_name(join(tokens, start, tokens.size()), tokens, start);
}

}  // namespace quorvel::language
