/*
 * Decides by word lists and regular expressions which Italian spans to keep, and finds names,
 * companies and addresses by pattern. Word lists are compared with case-folded text, while the
 * name and address checks also read capital letters as evidence. The patterns are function-local
 * statics, compiled on first use and kept, so the city list read for the address pattern is fixed
 * from then on. The iter_ functions run a pattern, then tidy or filter its matches, and report
 * code-point offsets.
 */
#include "core/language/packs/italian/filters.h"

#include <algorithm>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "core/language/data_dir.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language::italian {
namespace {

using WordSet = std::set<std::string, std::less<>>;

// Looked up by the whole normalised text, so entries must be case-folded; one with a capital
// letter would never match.
const WordSet kLabelTerms = {"c.c",       "rep",        "sub",        "data",       "foro",      "nome",
                             "racc",      "email",      "firma",      "parti",      "stato",     "codice",
                             "e-mail",    "foglio",     "azienda",    "imposte",    "rendita",   "società",
                             "immobile",  "telefono",   "attestato",  "categoria",  "indirizzo", "venditore",
                             "acquirente", "contraente", "particella", "subalterno", "notaio dott", "partita iva",
                             "codice fiscale", "appartamento sito"};
// Compared with single runs of letters, so an entry containing a space, dot or apostrophe would
// never match.
const WordSet kLegalHeadingTerms = {"atto",      "vendita",   "clausole",    "premessa",      "premesse",
                                    "contratto", "scrittura", "condizioni",  "disposizioni",  "compravendita",
                                    "dichiarazioni"};
const WordSet kAddressNoiseTerms = {"l'", "l'indirizzo", "il", "la", "le", "lo", "gli"};
const std::vector<std::string_view> kAddressNoisePrefixes = {"comune di ", "ufficio del registro di "};
const WordSet kNameParticles = {"da", "de", "di", "dal", "dei", "del", "dalla", "degli", "della"};

// Dots and spaces are optional, so "srl", "S.r.l." and "S. r. l." all fit once case is ignored.
// The alternation has no group of its own: a pattern that embeds it must wrap it in one.
constexpr const char* kLegalForms =
    R"(S\.?\s*r\.?\s*l\.?\s*s\.?|S\.?\s*r\.?\s*l\.?|S\.?\s*p\.?\s*A\.?|S\.?\s*a\.?\s*s\.?|S\.?\s*n\.?\s*c\.?)"
    R"(|S\.?\s*c\.?\s*a\.?\s*r\.?\s*l\.?|Societ[àa]\s+Cooperativa)";

// These are macros so that the pieces join as adjacent string literals. The split ranges leave out
// the signs × and ÷, which lie among the accented letters.
#define IT_UPPER "[A-ZÀ-ÖØ-Þ]"
#define IT_WORD IT_UPPER "[A-Za-zÀ-ÖØ-öø-ÿ'’.-]+"
#define IT_NAME_TOKEN IT_UPPER "[a-zà-öø-ÿ]+(?:[-']" IT_UPPER "?[a-zà-öø-ÿ]+)?"
// Two name tokens with at most one particle between them, as in "Mario De Rossi". "D'" needs its
// own branch because a token requires a lower-case letter right after its first capital.
#define IT_NAME IT_NAME_TOKEN R"(\s+(?:D['’]|(?:De|Di|Del|Della)\s+)?)" IT_NAME_TOKEN

const packs::LegalForms& legal_forms() {
  static const packs::LegalForms forms(kLegalForms, /*caseless=*/true, ",.;\\s");
  return forms;
}

bool contains(const WordSet& set, std::string_view word) { return set.find(word) != set.end(); }

// City names enter the pattern as plain text: "S. Vito" becomes "S\. Vito", where a bare dot would
// match other characters too.
std::string escape_regex(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\^$.|?*+()[]{}-#").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The city names of the pack's cities.json, longest first, as one alternation.
std::string known_city_alternation() {
  std::vector<std::string> cities;
  std::ifstream in(pack_data_dir("italian") / "cities.json");
  if (in) {
    // Broken JSON gives a discarded value instead of an exception, so it ends like a missing file:
    // with no cities.
    const auto json = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (json.is_object() && json.contains("cities") && json["cities"].is_array())
      for (const auto& c : json["cities"])
        if (c.is_string() && !c.get<std::string>().empty()) cities.push_back(c.get<std::string>());
  }
  // Alternatives are tried in order, so with both names in the list "Reggio Emilia" is tried
  // before "Reggio". Length is counted in code points, not bytes.
  std::stable_sort(cities.begin(), cities.end(),
                   [](const std::string& a, const std::string& b) { return utf8::length(a) > utf8::length(b); });
  std::string alternation;
  for (const auto& c : cities) {
    if (!alternation.empty()) alternation += '|';
    alternation += escape_regex(c);
  }
  // "(?!)" never matches, so the optional city prefix simply drops out. An empty alternation would
  // match nothing at all and let a lone comma pass as a city prefix.
  return alternation.empty() ? "(?!)" : alternation;
}

// A match needs a street type, one to five street words and a house number; the city in front and
// the tail are optional. "Via Roma 12, 20121 Milano (MI)" takes the short tail: postcode, one to
// three city words, province.
const Regex& structured_address_pattern() {
  static const Regex r = [] {
    const std::string city_word = IT_WORD;
    const std::string city_words = city_word + R"((?:\s+)" + city_word + "){0,2}";
    const std::string street_word = IT_UPPER R"([\wÀ-ÖØ-öø-ÿ'’.-]*|di|del|della|dei|degli|delle|San|Santa)";
    const std::string province = R"((?:\s*\([A-Z]{2}\)))";
    // Repeated up to five times below, so floor, flat, postcode, municipality and region may come
    // in any order, each after its own comma.
    const std::string full_part = R"((?:,\s*piano\s+\w+|,\s*interno\s+\d{1,5}|,\s*CAP\s+\d{5})"
                                  R"(|,\s*Comune\s+di\s+)" + city_words + province + "?" +
                                  R"(|,\s*Regione\s+)" + city_words + ")";
    const std::string short_tail = R"(,\s*(?:\d{5}\s+)?)" + city_words + province + "?";
    return Regex(R"((?<!\w)(?:(?i:)" + known_city_alternation() + R"(),\s*)?)" +
                 R"((?i:Via|Viale|Piazza|Piazzale|Corso|Largo|Vicolo|Strada|Borgo|Calle)\s+)" + "(?:" + street_word +
                 R"()(?:\s+(?:)" + street_word + R"()){0,4})" + R"(\s+(?:n\.\s*)?\d{1,5}(?:[/-][A-Za-z0-9]{1,3})?)" +
                 "(?:" + full_part + "{1,5}|" + short_tail + ")?" + R"((?=[\s.,;)]|$))");
  }();
  return r;
}

// The legal form is mandatory and ignores case, but the words before it must start with a capital
// or be numbers of up to four digits: "Officine 2000 S.r.l." matches.
const Regex& company_fallback_pattern() {
  static const Regex r(std::string(R"((?<![\w@]))" IT_WORD R"((?:\s+(?:)" IT_WORD R"(|\d{1,4})){0,5}\s+(?i:)") +
                       kLegalForms + R"()(?!\w))");
  return r;
}

// Case is ignored throughout, so IT_UPPER accepts small letters here as well. Callers have to
// check the capitals of group 1 afterwards.
const Regex& person_context_pattern() {
  static const Regex r(R"(\b(?:firmato da|rappresentato da|referente(?:\s+è)?|contattare)\s+()" IT_NAME ")",
                       Regex::kCaseless);
  return r;
}

}  // namespace

const Regex& leading_titles() {
  // The outer repetition removes stacked titles such as "avv. dott. " in one match. The whitespace
  // after a title belongs to the match, so a cut at its end lands on the name.
  static const Regex r(
      R"(\A(?:(?:sig\.(?:ra|na)?|sig\.ra|signor[ae]?|signorina|dott\.(?:ssa)?|dottor(?:essa)?|avv\.(?:to)?|avvocato)"
      R"(|ing\.|prof\.(?:ssa)?|professor(?:e|essa)|notaio|geom\.|rag\.)\s+)+)",
      Regex::kCaseless);
  return r;
}

std::string normalize_it(std::string_view text) { return packs::normalize_trimmed(text); }

// One heading word alone is not enough: "Contratto di vendita" has three runs and counts,
// "Contratto" has one and does not.
bool is_legal_heading(std::string_view text) {
  const auto runs = packs::letter_runs(normalize_it(text));
  return runs.size() >= 2 &&
         std::any_of(runs.begin(), runs.end(), [](const std::string& r) { return contains(kLegalHeadingTerms, r); });
}

// A digit anywhere makes the span noise, so a model span "Officine 2000" is dropped. The company
// fallback does not call this check and can still find the name with its legal form.
bool is_italian_ner_noise(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (t.empty() || t.find('@') != std::string_view::npos || packs::has_any_digit(t)) return true;
  return contains(kLabelTerms, normalize_it(t)) || is_legal_heading(t);
}

// Accepts two to five words, particles included: "Maria De Rossi" counts three. A word with an
// inner apostrophe or hyphen is one token, so "D'Angelo" alone counts one and fails.
bool looks_like_person_name(std::string_view text) {
  if (packs::has_any_digit(text)) return false;
  static const Regex token(R"(\p{L}+(?:['’-]\p{L}+)?)");
  int count = 0;
  for (const auto& m : token.find_all(text)) {
    ++count;
    std::string_view word = m.str();
    std::size_t pos = 0;
    // Only the first letter is tested, so names written all in capitals pass too.
    if (!unicode::is_upper(utf8::next(word, pos)) && !contains(kNameParticles, unicode::fold_case(word))) return false;
  }
  return count >= 2 && count <= 5;
}

bool has_legal_form_suffix(std::string_view text) { return legal_forms().is_suffix_of(text); }

std::optional<int> legal_form_right_after(std::string_view block_text, int position) {
  return legal_forms().right_after(block_text, position);
}

// The pattern takes the whitespace before the dash, so the kept part has none at its end. The
// closing \b keeps "- firmatario" from matching.
std::optional<int> signature_suffix_start(std::string_view span_text) {
  static const Regex r(R"(\s*[-–—]\s*(?:timbro|firma)\b)", Regex::kCaseless);
  auto m = r.search(span_text);
  if (!m) return std::nullopt;
  // The match offset is in bytes and spans count code points: for "Nicolò Rossi - firma" byte 13
  // becomes 12.
  return static_cast<int>(utf8::length(span_text.substr(0, m->start())));
}

std::vector<SpanMatch> iter_italian_company_fallbacks(std::string_view text) {
  auto found = packs::match_spans(company_fallback_pattern(), text);
  for (auto& m : found) {
    while (!m.text.empty() && (m.text.back() == ',' || m.text.back() == ';')) m.text.pop_back();
    // The end follows the text that is left, measured in code points like the start.
    m.end = m.start + static_cast<int>(utf8::length(m.text));
  }
  return found;
}

// The pattern ignores case, so "contattare il reparto" matches it; looks_like_person_name then
// rejects "il reparto" for its small letters.
std::vector<SpanMatch> iter_italian_person_name_fallbacks(std::string_view text) {
  std::vector<SpanMatch> out;
  for (auto& m : packs::match_spans(person_context_pattern(), text, 1))
    if (looks_like_person_name(m.text)) out.push_back(std::move(m));
  return out;
}

std::vector<StructuredAddressMatch> iter_italian_structured_addresses(std::string_view text) {
  std::vector<StructuredAddressMatch> out;
  utf8::OffsetMap offsets(text);
  for (const auto& m : structured_address_pattern().find_all(text))
    if (auto found = packs::address_match(m, offsets)) out.push_back(std::move(*found));
  return out;
}

// Stricter than the general noise check: bare articles, municipality and registry office phrases,
// and text whose first letter is lower case are noise as well.
bool is_italian_address_ner_noise(std::string_view text) {
  if (is_italian_ner_noise(text)) return true;
  const std::string n = normalize_it(text);
  if (contains(kAddressNoiseTerms, n)) return true;
  if (std::any_of(kAddressNoisePrefixes.begin(), kAddressNoisePrefixes.end(),
                  [&](std::string_view p) { return n.rfind(p, 0) == 0; }))
    return true;
  // The case test needs the original text, since n is already folded. Leading marks are skipped:
  // "(presso Roma" is judged by its "p" and counts as noise, "(Roma" by its "R" and is kept.
  const std::string_view t = unicode::trim(text);
  std::size_t pos = 0;
  while (pos < t.size()) {
    const char32_t cp = utf8::next(t, pos);
    if (unicode::is_letter(cp)) return unicode::is_lower(cp);
  }
  return true;  // no letter at all
}

}  // namespace quorvel::language::italian
