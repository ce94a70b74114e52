/*
 * Cuts UTF-8 text into word and punctuation tokens by rules and marks where lines and sentences
 * begin. tokenize() decodes the text into code points with their byte offsets, scans them into
 * half-open index ranges, and in a last pass turns the ranges into tokens. Sentence starts are
 * decided in that last pass because they depend on the previous token and the gap after it. The
 * language code picks the abbreviation list and the clitic or elision rules.
 */
#include "core/nlp/tokenizer.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::nlp {
namespace {

struct Cp {
  char32_t c;
  std::size_t byte;
};

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }
bool is_hyphen(char32_t c) { return c == U'-' || c == U'\u2010' || c == U'\u2011'; }
bool is_alnum(char32_t c) { return unicode::is_word_char(c) && c != U'_'; }
bool is_final_punct(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026'; }
bool is_quote(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'\u00ab' || c == U'\u00bb' || c == U'\u201c' ||
         c == U'\u201d' || c == U'\u201e' || c == U'\u2018' || c == U'\u2019' || c == U'(';
}

std::string lower_utf8(const std::vector<Cp>& cps, std::size_t a, std::size_t b) {
  std::string out;
  for (std::size_t i = a; i < b; ++i) {
    char32_t c = cps[i].c;
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 32;
      out.push_back(static_cast<char>(c));
    } else {
      utf8::append(out, c);
    }
  }
  return unicode::to_lower(out);
}

}  // namespace

// Entries with inner dots, such as "e.g", are listed whole because the lookup uses the full word
// before its final period. A language without its own list, "fr" included, gets the last one.
std::vector<std::string> default_abbreviations(std::string_view lang) {
  if (lang == "en")
    return {"mr", "mrs", "ms", "dr", "prof", "st", "jr", "sr", "inc", "ltd", "co", "corp", "no",
            "vs", "etc", "mt", "gen", "col", "lt", "sgt", "gov", "sen", "rep", "rev", "jan", "feb",
            "mar", "apr", "aug", "sep", "sept", "oct", "nov", "dec", "messrs", "esq", "plc", "llc",
            "cf", "e.g", "i.e", "fig", "art", "sec", "para", "approx", "dept"};
  if (lang == "de")
    return {"hr", "hrn", "fr", "dr", "prof", "nr", "str", "bzw", "vgl", "ca", "usw", "abs", "art",
            "ggf", "inkl", "evtl", "geb", "gem", "jan", "feb", "okt", "dez", "st", "z.b", "u.a",
            "d.h", "s", "bd", "aufl", "rn", "rdnr", "az", "ziff", "lit", "anm", "tel"};
  if (lang == "es")
    return {"sr", "sra", "srta", "dr", "dra", "d", "dña", "av", "avda", "c", "núm", "pág", "art",
            "arts", "ud", "uds", "lic", "ing", "prof", "etc", "tel", "s.a", "s.l", "ee.uu", "apdo",
            "dto", "pza", "sto", "sta"};
  if (lang == "it")
    return {"sig", "sigg", "sig.ra", "dott", "dr", "prof", "avv", "ing", "geom", "rag", "on",
            "sen", "art", "artt", "pag", "n", "s", "ss", "ecc", "tel", "s.p.a", "s.r.l", "spett",
            "egr", "gent", "c.so", "p.za", "v.le"};
  if (lang == "ru")
    return {"г", "гг", "ул", "д", "кв", "им", "т", "тел", "проф", "акад", "руб", "коп", "стр", "ст",
            "пр", "обл", "р", "см", "др", "млн", "млрд", "тыс", "пер", "пл", "просп", "корп", "каб",
            "изд", "т.е", "т.к", "т.д", "т.п", "ген", "гр", "род", "зам", "нач", "рис", "п", "ч"};
  return {"mr", "mrs", "dr", "prof", "st"};
}

Tokenizer::Tokenizer(std::string lang) : Tokenizer(lang, default_abbreviations(lang)) {}

// The list keeps the given order for to_json() while the set serves lookups. The loop reads the
// member, since the parameter has been moved from by then.
Tokenizer::Tokenizer(std::string lang, std::vector<std::string> abbreviations)
    : lang_(std::move(lang)), abbreviation_list_(std::move(abbreviations)) {
  for (const auto& a : abbreviation_list_) abbreviations_.insert(a);
}

std::vector<Token> Tokenizer::tokenize(std::string_view text) const {
  std::vector<Cp> cps;
  cps.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    char32_t c = utf8::next(text, pos);
    cps.push_back({c, at});
  }
  const std::size_t n = cps.size();
  auto byte_at = [&](std::size_t i) { return i < n ? cps[i].byte : text.size(); };
  auto cp = [&](std::size_t i) -> char32_t { return i < n ? cps[i].c : 0; };

  struct Raw {
    std::size_t a, b;
  };
  std::vector<Raw> raw;
  const bool english = lang_ == "en";
  const bool elision = lang_ == "it" || lang_ == "fr";
  std::size_t i = 0;
  while (i < n) {
    char32_t c = cps[i].c;
    if (unicode::is_space(c) || c == 0xFEFF || c == 0x200B) {
      ++i;
      continue;
    }
    if (!is_alnum(c)) {
      std::size_t j = i + 1;
      // Runs of these marks stay together, so "..." or "--" is one token, while "?!" gives two.
      if (c == U'.' || c == U'-' || c == U'*' || c == U'=' || c == U'_')
        while (j < n && cps[j].c == c) ++j;
      raw.push_back({i, j});
      i = j;
      continue;
    }
    // A word: letters/digits with inner hyphens, apostrophes, dots and digit separators.
    std::size_t j = i + 1;
    // Start of the part after the last inner hyphen, apostrophe, ampersand or dot; the dot rule
    // below measures its length from here.
    std::size_t segment_start = i;
    while (j < n) {
      char32_t d = cps[j].c;
      if (is_alnum(d)) {
        ++j;
        continue;
      }
      char32_t next = cp(j + 1);
      // A joiner needs a letter or digit right after it, so the comma in "word, next" or a
      // trailing hyphen stays outside the word.
      if (!is_alnum(next)) break;
      char32_t prev = cps[j - 1].c;
      if (is_hyphen(d) || is_apostrophe(d) || d == U'&') {
        ++j;
        segment_start = j;
        continue;
      }
      bool digits = unicode::is_digit(prev) && unicode::is_digit(next);
      // Keeps "1,000", "3/4" and "12:30" whole.
      if ((d == U',' || d == U'/' || d == U':') && digits) {
        j += 1;
        continue;
      }
      // Dots join digits ("1.5") and short letter groups ("U.S.A", "т.е"), but not an
      // initial and a surname ("А.Лукашенко" is "А." + "Лукашенко").
      std::size_t next_len = 0;
      while (j + 1 + next_len < n && unicode::is_letter(cps[j + 1 + next_len].c)) ++next_len;
      // In "U.S" the part before the dot and the letters after it are one long each, within the
      // limit of three, so the dot joins. In "А.Лукашенко" nine letters follow and the word ends
      // at the dot.
      if (d == U'.' && (digits || (j - segment_start <= 3 && next_len <= 3 && !unicode::is_digit(prev) &&
                                   !unicode::is_digit(next)))) {
        ++j;
        segment_start = j;
        continue;
      }
      break;
    }
    // Period of an abbreviation, an initial or a dotted acronym.
    if (j < n && cps[j].c == U'.') {
      bool inner_dot = false;
      for (std::size_t k = i; k < j; ++k) inner_dot |= cps[k].c == U'.';
      bool initial = j - i == 1 && unicode::is_upper(cps[i].c);
      // The period joins "J." as an initial, "U.S." through its inner dot and "Mr." through the
      // list. "1.5." has an inner dot but ends in a digit, so its last period stays a separate
      // token.
      if (initial || (inner_dot && !unicode::is_digit(cps[j - 1].c)) ||
          abbreviations_.count(lower_utf8(cps, i, j)))
        ++j;
    }
    // English clitics ("John's", "don't") and Italian elisions ("dell'Italia").
    std::size_t split = j;
    if (english && j - i > 2) {
      std::size_t k = j - (cps[j - 1].c == U'.' ? 1 : 0);
      auto low = [&](std::size_t x) { return x < k ? static_cast<char32_t>(std::tolower(cps[x].c < 128 ? static_cast<int>(cps[x].c) : 0)) : 0; };
      // The length tests leave at least one character before the clitic: "John's" gives "John" and
      // "'s", "don't" gives "do" and "n't".
      if (k - i > 2 && is_apostrophe(cps[k - 2].c) &&
          (low(k - 1) == 's' || low(k - 1) == 'd' || low(k - 1) == 'm'))
        split = k - 2;
      else if (k - i > 3 && is_apostrophe(cps[k - 3].c) &&
               ((low(k - 2) == 'l' && low(k - 1) == 'l') || (low(k - 2) == 'r' && low(k - 1) == 'e') ||
                (low(k - 2) == 'v' && low(k - 1) == 'e')))
        split = k - 3;
      else if (k - i > 3 && low(k - 3) == 'n' && is_apostrophe(cps[k - 2].c) && low(k - 1) == 't')
        split = k - 3;
      if (split != j && split > i) {
        raw.push_back({i, split});
        raw.push_back({split, k});
        // Resuming at k rather than j hands an attached period back to the main loop, which makes
        // it a token of its own.
        i = k;
        continue;
      }
    }
    if (elision) {
      std::size_t start = i;
      // Looks for an apostrophe among the first six characters, with nothing but letters before
      // it. In "dell'Italia" it is at index 4, giving "dell'" and "Italia".
      for (std::size_t k = i; k + 1 < j && k < i + 6; ++k) {
        if (is_apostrophe(cps[k].c) && k > start && unicode::is_letter(cps[k + 1].c)) {
          raw.push_back({start, k + 1});
          start = k + 1;
          break;
        }
        if (!unicode::is_letter(cps[k].c)) break;
      }
      raw.push_back({start, j});
      i = j;
      continue;
    }
    raw.push_back({i, j});
    i = j;
  }

  std::vector<Token> out;
  out.reserve(raw.size());
  int in_sentence = 0;
  bool next_starts = true;
  for (std::size_t t = 0; t < raw.size(); ++t) {
    Token tok;
    tok.start = static_cast<int>(raw[t].a);
    tok.end = static_cast<int>(raw[t].b);
    tok.byte_start = byte_at(raw[t].a);
    tok.byte_end = byte_at(raw[t].b);
    if (t > 0) {
      // Two line breaks in the gap mean a blank line and start a sentence whatever the previous
      // token was; one is enough for line_start.
      int newlines = 0;
      for (std::size_t k = raw[t - 1].b; k < raw[t].a; ++k) newlines += cps[k].c == U'\n';
      if (newlines >= 2) next_starts = true;
      tok.line_start = newlines > 0;
      // The whole previous token must be final punctuation. "Dr." contains letters, so "Dr. Smith"
      // goes on in the same sentence, while "..." before a capital ends one.
      bool final_punct = true;
      for (std::size_t k = raw[t - 1].a; k < raw[t - 1].b; ++k) final_punct &= is_final_punct(cps[k].c);
      if (final_punct) {
        char32_t first = cps[raw[t].a].c;
        if (unicode::is_upper(first) || unicode::is_digit(first) || is_quote(first) || newlines > 0)
          next_starts = true;
      }
    }
    // After the 200th token of a sentence the count reaches kMaxSentence and the next token is
    // made a start.
    if (in_sentence >= kMaxSentence) next_starts = true;
    tok.sentence_start = next_starts;
    in_sentence = next_starts ? 1 : in_sentence + 1;
    next_starts = false;
    out.push_back(tok);
  }
  return out;
}

std::string Tokenizer::to_json() const {
  nlohmann::json j;
  j["lang"] = lang_;
  j["abbreviations"] = abbreviation_list_;
  j["kind"] = "quorvel-rule-tokenizer";
  j["version"] = 1;
  return j.dump(2) + "\n";
}

// Parsing with exceptions off turns bad JSON into a discarded value, which fails the is_object()
// test and raises the same QuorvelError as a missing "lang". Without an "abbreviations" array the
// list is empty, not the language default.
Tokenizer Tokenizer::from_json(std::string_view json) {
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object() || !j.contains("lang") || !j["lang"].is_string())
    throw QuorvelError("tokenizer settings are not a JSON object with a \"lang\"");
  std::vector<std::string> abbreviations;
  if (j.contains("abbreviations") && j["abbreviations"].is_array())
    for (const auto& a : j["abbreviations"])
      if (a.is_string()) abbreviations.push_back(a.get<std::string>());
  return Tokenizer(j["lang"].get<std::string>(), std::move(abbreviations));
}

}  // namespace quorvel::nlp
