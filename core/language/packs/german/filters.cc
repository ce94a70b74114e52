/*
 * Decides by word lists and regular expressions which German names, companies and addresses count,
 * and finds further ones by pattern. The predicates judge a piece of text on its own, and the
 * iter_ functions scan a whole text and return matches whose start and end count code points, not
 * bytes. The finders end in the predicates: company matches pass the noise test, name matches the
 * clean-pair test. The address filter works the other way round and runs the address finder on its
 * input. The patterns are function-local statics, built on first use and shared afterwards.
 */
#include "core/language/packs/german/filters.h"

#include <algorithm>
#include <set>

#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language::german {
namespace {

using WordSet = std::set<std::string, std::less<>>;

// Lookups pass the text through normalize_de first, so entries must stand in that form.
const WordSet kLabelTerms = {"e-mail", "name",    "datum",    "email",     "firma",        "betrag",       "adresse",
                             "telefon", "vertrag", "parteien", "anschrift", "auftraggeber", "auftragnehmer"};
const WordSet kCompanyLeadingContext = {"das", "der", "die", "zwischen"};
const WordSet kStreetSuffixDenyTerms = {"ag",   "kg",  "se",    "ug",          "gbr",
                                        "hrb",  "ohg", "gmbh",  "firma",       "ggmbh",
                                        "amtsgericht", "registergericht"};
// Searched as substrings, so "Lindenweg" is caught by "weg" without an entry of its own.
const std::vector<std::string_view> kNameDenyParts = {"straße", "str.", "weg", "platz", "allee", "gasse"};
// Lower-case words that looks_like_person_name accepts inside a name, as in "Anna von Berg".
const WordSet kNameParticles = {"zu", "der", "van", "von"};
const std::vector<std::string_view> kSeparators = {"|", "•", "·", "▪", "‣"};

// Tried in this order; "GmbH & Co. KG" first so that it is not read as "GmbH".
constexpr const char* kLegalForms = R"(GmbH\s*&\s*Co\.\s*KG|GmbH|gGmbH|UG|AG|SE|OHG|KG|GbR|e\.K\.|mbH)";

// These are macros so that the raw literals join at compile time. A company word may hold
// capitals, apostrophes and hyphens after its first letter and is at least two characters long.
#define DE_WORD R"([A-ZÄÖÜ][A-Za-zÄÖÜäöüß'-]+)"
// Stricter than DE_WORD: only lower case after a capital, and at most one hyphenated second part,
// so "Anna-Maria" is one token and "GmbH" is none.
#define DE_NAME_TOKEN R"([A-ZÄÖÜ][a-zäöüß]+(?:-[A-ZÄÖÜ][a-zäöüß]+)?)"
#define DE_NAME_PAIR DE_NAME_TOKEN R"(\s+)" DE_NAME_TOKEN

// Caseless, so "Muster gmbh" also counts as ending in a legal form.
const packs::LegalForms& legal_forms() {
  static const packs::LegalForms forms(kLegalForms, /*caseless=*/true);
  return forms;
}

bool contains(const WordSet& set, std::string_view word) { return set.find(word) != set.end(); }

bool has_separator(std::string_view text) {
  return std::any_of(kSeparators.begin(), kSeparators.end(),
                     [&](std::string_view s) { return text.find(s) != std::string_view::npos; });
}

// One to five capitalised words, a blank, then the legal form with an optional period. The
// lookarounds keep a match from starting or ending inside a word or next to an "@", as in an
// e-mail address.
const Regex& company_fallback_pattern() {
  // The legal form is matched as written here (case-sensitive), unlike the model-span tests.
  static const Regex r(std::string(R"((?<![\w@])(?:)" DE_WORD R"()(?:\s+)" DE_WORD R"(){0,4}\s+(?:)") + kLegalForms +
                       R"()\.?(?![\w@]))");
  return r;
}

// Needs a blank after the word, so the last word of a text is not matched and the stripping loop
// comes to an end.
const Regex& leading_word_pattern() {
  static const Regex r(R"(^()" DE_WORD R"()\s+)");
  return r;
}

// Has no anchors of its own and relies on full_match to cover the whole text.
const Regex& whole_block_name_pattern() {
  static const Regex r(R"(\s*()" DE_NAME_PAIR R"()\s*\.?\s*)");
  return r;
}

// Group 1 is the name alone. The lookahead demands a comma, a period, "wohnhaft", "wird" or the
// end after it, without taking that into the match.
const Regex& context_name_pattern() {
  static const Regex r(R"(\b(?:Ansprechpartner ist|Rückfragen an|und)\s+()" DE_NAME_PAIR
                       R"()(?=\s*,|\s*\.|\s+wohnhaft|\s+wird|$))");
  return r;
}

// Street, house number, comma, five-digit postcode and town. The street is tried as a separate
// type word ("Lange Straße"), as a suffix ("Hauptstraße"), then bare ("Am Markt"). The town may go
// on with a particle and a further word, up to twice ("Frankfurt am Main"). The negative
// lookaheads bar currencies and months as town words; without them "Vertrag 12, 10000 Euro" would
// read as an address.
const Regex& structured_address_pattern() {
  static const Regex r(
      R"((?<!\w))"
      R"((?:(?<typed>)" DE_WORD R"((?:\s+)" DE_WORD R"(){0,3}\s+(?:Straße|Str\.|Weg|Platz|Allee|Gasse)(?!\w)))"
      R"(|(?<suffixed>)" DE_WORD R"((?:straße|str\.|weg|platz|allee|gasse)(?!\w)))"
      R"(|(?<bare>(?:Unter|Am|An|Im|Auf)(?:\s*(?:den|der|dem|die|das|am|an|im))?\s+)" DE_WORD R"((?:\s+)" DE_WORD
      R"(){0,2}|)" DE_WORD R"((?:\s+)" DE_WORD R"(){0,3})))"
      R"(\s+\d{1,5}[A-Za-z]?)"
      R"(,\s*\d{5}\s+)"
      R"((?!(?:Euro|EUR|Januar|Februar|März|April|Mai|Juni|Juli|August|September|Oktober|November|Dezember)(?![A-Za-zÄÖÜäöüß'-])))" DE_WORD
      R"((?:\s+(?:am|an|der|den|im)\s+(?!(?:Euro|EUR|Januar|Februar|März|April|Mai|Juni|Juli|August|September|Oktober|November|Dezember)(?![A-Za-zÄÖÜäöüß'-])))" DE_WORD
      R"(){0,2})"
      R"((?=[.,;)\s]|$))");
  return r;
}

const Regex& letters_and_periods() {
  static const Regex r(R"([\p{L}.]+)");
  return r;
}

// A suffixless street that is really a company or a register entry.
bool is_denied_bare_street(std::string_view street) {
  if (has_legal_form_suffix(street)) return true;
  // The suffix test sees only the end of the street. This one finds a listed word anywhere, such
  // as the first word of "Amtsgericht Charlottenburg".
  for (const auto& m : letters_and_periods().find_all(street)) {
    std::string run = normalize_de(m.str());
    if (contains(kStreetSuffixDenyTerms, run)) return true;
  }
  return false;
}

}  // namespace

// The outer repetition takes a chain of titles in one match, as in "Herrn Prof. Dr. med. ". Each
// title needs a blank after it, so "Frau" alone does not match.
const Regex& leading_titles() {
  static const Regex r(
      R"(\A(?:(?:Herrn?|Frau|Prof\.|Professor(?:in)?|Dr\.(?:-Ing\.)?(?:\s*(?:med|jur|rer\.\s*nat|phil|h\.\s*c)\.)*)"
      R"(|Dipl\.-[A-Za-zÄÖÜäöü]+\.?|Mag\.)\s+)+)");
  return r;
}

std::string normalize_de(std::string_view text) { return packs::normalize_trimmed(text); }

// Text that is empty after trimming counts as noise. Digits alone do not, but digits together with
// a hyphen do: "AB-12" is noise, "Muster 24" is not.
bool is_german_ner_noise(std::string_view text) {
  std::string_view t = unicode::trim(text);
  if (t.empty() || t.find('@') != std::string_view::npos) return true;
  if (contains(kLabelTerms, normalize_de(t)) || has_separator(t)) return true;
  return packs::has_any_digit(t) && t.find('-') != std::string_view::npos;
}

// Looks only at runs of letters and needs at least two. "Anna von Berg" has three and passes,
// "von" through the particle list; "Anna geht" fails on the lower-case word, and "Anna" alone on
// the count. A hyphenated name is one run, judged by its first letter.
bool looks_like_person_name(std::string_view text) {
  std::string_view t = unicode::trim(text);
  if (packs::has_any_digit(t)) return false;
  static const Regex token(R"(\p{L}+(?:-\p{L}+)?)");
  int count = 0;
  for (const auto& m : token.find_all(t)) {
    ++count;
    std::string_view word = m.str();
    std::size_t pos = 0;
    if (!unicode::is_upper(utf8::next(word, pos)) && !contains(kNameParticles, unicode::fold_case(word))) return false;
  }
  return count >= 2;
}

bool has_legal_form_suffix(std::string_view text) { return legal_forms().is_suffix_of(text); }

std::optional<int> legal_form_right_after(std::string_view block_text, int position) {
  return legal_forms().right_after(block_text, position);
}

bool is_single_word_company(std::string_view text) { return packs::letter_runs(unicode::trim(text)).size() == 1; }

// Adds to the name test what a pattern match can still be: a company such as "Muster GmbH", a
// label, or a street such as "Alter Lindenweg".
bool is_clean_name_pair(std::string_view text) {
  if (!looks_like_person_name(text) || has_legal_form_suffix(text)) return false;
  const std::string n = normalize_de(text);
  if (contains(kLabelTerms, n)) return false;
  return std::none_of(kNameDenyParts.begin(), kNameDenyParts.end(),
                      [&](std::string_view part) { return n.find(part) != std::string::npos; });
}

std::vector<SpanMatch> iter_german_company_fallbacks(std::string_view text) {
  std::vector<SpanMatch> out;
  std::set<std::pair<int, int>> seen;
  for (auto m : packs::match_spans(company_fallback_pattern(), text)) {
    // Drop leading context words ("Die", "Zwischen") one at a time.
    while (auto lead = leading_word_pattern().search(m.text)) {
      if (!contains(kCompanyLeadingContext, normalize_de(lead->group(1)))) break;
      // The offset moves by code points while the erase below counts bytes. The length is taken
      // first because the match may refer into the text being changed. "Die Muster GmbH" at 10
      // loses four characters and becomes 14 to 25.
      m.start += static_cast<int>(utf8::length(lead->str()));
      m.text.erase(0, lead->end());
    }
    while (!m.text.empty() && (m.text.back() == ',' || m.text.back() == ';')) m.text.pop_back();
    // Computed anew from what is left, since both ends may have been trimmed.
    m.end = m.start + static_cast<int>(utf8::length(m.text));
    if (m.text.empty() || is_german_ner_noise(m.text) || !seen.emplace(m.start, m.end).second) continue;
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<SpanMatch> iter_german_person_name_fallbacks(std::string_view text) {
  std::vector<SpanMatch> found;
  // A text that holds nothing but a name, as in a signature line: " Anna Weber" gives 1 to 11,
  // without the leading blank.
  if (auto m = whole_block_name_pattern().full_match(text)) {
    utf8::OffsetMap offsets(text);
    const auto& g = m->span(1);
    found.push_back({offsets.code_point(g.start), offsets.code_point(g.end), std::string(m->group(1))});
  }
  for (auto& m : packs::match_spans(context_name_pattern(), text, 1)) found.push_back(std::move(m));
  std::vector<SpanMatch> out;
  std::set<std::pair<int, int>> seen;
  for (auto& m : found)
    if (seen.emplace(m.start, m.end).second && is_clean_name_pair(m.text)) out.push_back(std::move(m));
  return out;
}

std::vector<StructuredAddressMatch> iter_german_structured_addresses(std::string_view text) {
  std::vector<StructuredAddressMatch> out;
  utf8::OffsetMap offsets(text);
  for (const auto& m : structured_address_pattern().find_all(text)) {
    // Only the bare shape is tested, because the other two carry a street word of their own.
    if (m.matched("bare") && is_denied_bare_street(m.group("bare"))) continue;
    if (auto found = packs::address_match(m, offsets)) out.push_back(std::move(*found));
  }
  return out;
}

bool is_german_address_ner_noise(std::string_view text) {
  if (is_german_ner_noise(text)) return true;
  std::string_view t = unicode::trim(text);
  // Runs on the trimmed text, so a match over the whole of it starts at 0 and ends at its length.
  // That length must be in code points like the match: "Hauptstraße 5, 10115 Berlin" has 27,
  // though "ß" takes two bytes. "Berlin" alone has no match and is noise.
  const auto matches = iter_german_structured_addresses(t);
  const int length = static_cast<int>(utf8::length(t));
  return !std::any_of(matches.begin(), matches.end(),
                      [&](const StructuredAddressMatch& m) { return m.start == 0 && m.end == length; });
}

}  // namespace quorvel::language::german
