/*
 * Decides which of the Spanish model's spans are noise, and finds companies and street addresses
 * by pattern. The noise predicate combines word lists with tests of shape, such as capitals,
 * digits, separators and length, and a legal form at the end of a text overrules the shape tests.
 * Other functions trim a person span or locate the name behind a courtesy title. Regex matches
 * count in bytes while spans count in code points, so functions that return positions convert them
 * before handing them out.
 */
#include "core/language/packs/spanish/filters.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "core/language/common_words.h"
#include "core/language/packs/pack_support.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language::spanish {
namespace {

using WordSet = std::set<std::string, std::less<>>;

// This list and the two after it are searched with the result of normalize_es, so entries must be
// lower case and without accents: "razón social" written with its accent would match nothing.
const WordSet kLabelTerms = {
    "marco ref", "monto neto", "monto bruto", "razon social", "codigo postal", "estado / pais", "persona moral",
    "persona fisica", "correo electronico", "representante legal", "gerente de marketing", "director de marketing",
    "directora de marketing", "cp", "art", "isr", "iva", "num", "neto", "pago", "pais", "bruto", "cargo", "datos",
    "email", "firma", "legal", "marco", "monto", "orden", "pagos", "total", "centro", "ciudad", "correo", "estado",
    "firmas", "moneda", "numero", "alcance", "colonia", "empresa", "encargo", "factura", "gerente", "importe",
    "periodo", "recibir", "addendum", "anticipo", "articulo", "bancaria", "clausula", "director", "facturas",
    "proyecto", "servicio", "subtotal", "telefono", "bancarias", "condicion", "direccion", "directora", "documento",
    "domicilio", "economica", "municipio", "proyectos", "retencion", "servicios", "telefonos", "aprobacion",
    "delegacion", "documentos", "economicas", "entregable", "condiciones", "contratante", "contratista",
    "descripcion", "entregables", "observacion", "responsable", "retenciones", "autorizacion", "confidencial",
    "especialidad", "observaciones", "autorizaciones"};
const WordSet kNonOrganisationBrands = {
    "looker studio", "google analytics", "google looker studio", "google search console", "kw", "cms", "cpc", "ga4",
    "gsc", "sem", "seo", "yoast", "tiktok", "youtube", "facebook", "linkedin", "instagram"};
const WordSet kCodeAcronyms = {"dm",  "kw",  "ot",  "cpc", "cpm", "ctr", "eur", "ga4", "gsc", "isr",
                               "iva", "mkt", "mxn", "rfc", "roi", "sem", "seo", "usd", "cfdi", "curp"};
// Compared with a text's first word after case folding only, so accents count here, unlike in the
// lists above.
const WordSet kFunctionWords = {"una vez", "a",   "o",   "u",   "y",   "al",  "de",   "el",   "en",   "la",  "le",
                                "lo",      "se",  "su",  "un",  "con", "del", "las",  "les",  "los",  "por", "que",
                                "sin",     "sus", "una", "vez", "para", "unas", "unos", "entre", "sobre"};
// Shared by two checks: the lower-case words allowed inside a name that opens with an article, and
// the words dropped from the front of a company found by its legal form.
const WordSet kConnectives = {"y", "de", "el", "la", "del", "las", "los"};
const std::vector<std::string_view> kSeparators = {"|", "•", "·", "▪", "‣", "/"};

// Each letter may carry a period and letters may stand apart; "Corp.", "Inc." and "Ltd." need
// their period, which has_legal_form_suffix supplies to a text that lacks it.
constexpr const char* kLegalForms =
    R"(S\.?\s*A\.?(?:\s+de\s+C\.?\s*V\.?)?|S\.?\s*L\.?|S\.?\s*de\s*R\.?\s*L\.?|S\.?\s*A\.?\s*P\.?\s*I\.?|S\.?\s*C\.?)"
    R"(|Corp\.|Inc\.|Ltd\.|LLC|Co\.?)";

const packs::LegalForms& legal_forms() {
  static const packs::LegalForms forms(kLegalForms, /*caseless=*/true);
  return forms;
}

bool contains(const WordSet& set, std::string_view word) { return set.find(word) != set.end(); }

// Hyphens, periods and apostrophes end a token, so "García-López" counts as two words and "S.L."
// as two single letters. The word counts in the predicates below depend on this.
const Regex& word_token_pattern() {
  static const Regex r("[A-Za-zÀ-ÿ0-9]+");
  return r;
}

std::vector<std::string> word_tokens(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& m : word_token_pattern().find_all(text)) out.emplace_back(m.str());
  return out;
}

std::vector<std::string> alphabetic_tokens(std::string_view text) {
  static const Regex r("[A-Za-zÀ-ÿ]+");
  std::vector<std::string> out;
  for (const auto& m : r.find_all(text)) out.emplace_back(m.str());
  return out;
}

// all_digits starts true and is cleared by the first character that isn't a digit, so an empty
// word would report it; the token patterns need at least one character and yield no empty words.
struct Case {
  bool has_letter = false;
  bool has_upper = false;
  bool has_lower = false;
  bool has_digit = false;
  bool all_digits = true;
};

Case case_of(std::string_view word) {
  Case c;
  std::size_t pos = 0;
  while (pos < word.size()) {
    const char32_t cp = utf8::next(word, pos);
    if (unicode::is_letter(cp)) {
      c.has_letter = true;
      c.has_upper = c.has_upper || unicode::is_upper(cp);
      c.has_lower = c.has_lower || unicode::is_lower(cp);
    }
    if (unicode::is_digit(cp)) c.has_digit = true;
    else c.all_digits = false;
  }
  return c;
}

// Digits don't count against capitals, so "B2B" passes, but at least one letter is required and
// "123" fails.
bool is_all_capitals(std::string_view word) {
  const Case c = case_of(word);
  return c.has_letter && !c.has_lower;
}

bool is_lower_case(std::string_view word) {
  const Case c = case_of(word);
  return c.has_lower && !c.has_upper;
}

bool starts_with_capital(std::string_view word) {
  std::size_t pos = 0;
  return !word.empty() && unicode::is_upper(utf8::next(word, pos));
}

bool is_alphabetic(std::string_view word) {
  std::size_t pos = 0;
  while (pos < word.size())
    if (!unicode::is_letter(utf8::next(word, pos))) return false;
  return !word.empty();
}

bool has_separator(std::string_view text) {
  return std::any_of(kSeparators.begin(), kSeparators.end(),
                     [&](std::string_view s) { return text.find(s) != std::string_view::npos; });
}

// Rescues names that open with a function word. "Las Palmas de Gran Canaria" passes with four
// capitalised words and one connective; "la Rioja" fails with only one capital, and "La Empresa"
// fails because "empresa" is a form label.
bool is_article_led_proper_noun(const std::vector<std::string>& tokens) {
  if (tokens.size() < 2) return false;
  int capitalised = 0;
  for (const auto& t : tokens) {
    if (!is_alphabetic(t) || contains(kLabelTerms, normalize_es(t))) return false;
    if (starts_with_capital(t)) ++capitalised;
    else if (!contains(kConnectives, unicode::fold_case(t))) return false;
  }
  return capitalised >= 2;
}

// Replaces the non-breaking hyphen, the en and em dashes and the curly apostrophe with their ASCII
// forms and copies other characters byte for byte.
std::string map_dashes_and_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next(text, pos);
    if (cp == 0x2011 || cp == 0x2013 || cp == 0x2014) out.push_back('-');
    else if (cp == 0x2019) out.push_back('\'');
    else out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

// The group repeats, so stacked titles such as "Sr. D. " go in one match. Matching is
// case-sensitive, and each title must be followed by white space.
const Regex& leading_titles() {
  static const Regex r(R"(\A(?:(?:D\.|Dña\.|Dª|Don|Doña|Sr\.|Sra\.|Srta\.|Lic\.|Licda\.|Dr\.|Dra\.|Ing\.)\s+)+)");
  return r;
}

std::optional<int> name_after_inner_title(std::string_view span_text) {
  // The capital is only looked ahead at, so the match ends exactly where the name begins. In
  // "Comparecen la Sra. Lucía Fernández" it ends after 19 code points, which is the value
  // returned.
  static const Regex inner_title(R"(\s(?:D\.|Dña\.|Dª|Don|Doña|Sr\.|Sra\.|Srta\.|Lic\.|Licda\.|Dr\.|Dra\.|Ing\.)\s+(?=\p{Lu}))");
  const auto m = inner_title.search(span_text);
  if (!m) return std::nullopt;
  // Only words the sentence opens with or lower-case ones before it ("Comparecen la"): a
  // name before the title ("Juan Pérez y Sra. Ana Gil") keeps the span whole.
  const auto words = word_tokens(span_text.substr(0, m->start()));
  // Starts at the second word, because the first may be capitalised merely for opening the
  // sentence.
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::size_t pos = 0;
    if (unicode::is_upper(utf8::next(words[i], pos))) return std::nullopt;
  }
  return static_cast<int>(utf8::length(span_text.substr(0, m->end())));
}

bool ends_with_title(std::string_view block_text, int end, std::string_view span_text) {
  // The span's last word, and a period right after the span in the block.
  static const Regex last_title(R"((?:^|\s)(?:D|Dña|Dª|Sr|Sra|Srta|Lic|Licda|Dr|Dra|Ing)\.?$)");
  if (!last_title.contains(span_text)) return false;
  const utf8::OffsetMap offsets(block_text);
  // A span that reaches the end of the block has no text after it for the title to introduce.
  if (end >= offsets.size()) return false;
  // The model may leave the period outside the span or include it, so both places are checked. The
  // pattern matched at least one letter, so span_text has a last character.
  return block_text[offsets.byte_offset(end)] == '.' || span_text.back() == '.';
}

std::string normalize_es(std::string_view text) {
  // Mapping comes before trimming, so a typographic dash or quote at the edge is already ASCII
  // when strip_ascii looks at it. As a whole, "Razón  Social" becomes "razon social".
  const std::string mapped = map_dashes_and_quote(text);
  return unicode::fold_case(unicode::strip_accents(
      unicode::collapse_whitespace(packs::strip_ascii(mapped, packs::kTrimChars))));
}

bool is_reference_code(std::string_view text) {
  static const Regex prefixed(R"(^[A-Za-z]{1,5}(?:-[A-Za-z0-9]+){1,}$)");
  static const Regex capitals_then_digit(R"(^[A-Z]{2,}-?\d)");
  const std::string_view t = unicode::trim(text);
  // Without a digit nothing is a code, which protects hyphenated surnames. With one, any hyphen is
  // enough ("F-2024"); without a hyphen the text must open with at least two capitals and then a
  // digit ("AB12").
  if (!packs::has_any_digit(t)) return false;
  if (prefixed.contains(t) || t.find('-') != std::string_view::npos) return true;
  return capitals_then_digit.contains(t);
}

bool is_short_acronym(std::string_view text) {
  // Listed acronyms count whatever their case or length. Others must be a single token of at most
  // four characters, all capitals with a digit: "B2B" is one, while an unlisted "ABC" is left
  // alone as a possible name.
  if (contains(kCodeAcronyms, normalize_es(text))) return true;
  const std::string_view t = unicode::trim(text);
  const auto tokens = word_tokens(t);
  if (tokens.size() != 1 || tokens[0] != t || utf8::length(t) > 4) return false;
  return is_all_capitals(t) && packs::has_any_digit(t);
}

bool is_fragment(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (t.empty() || has_separator(t)) return true;
  const auto tokens = word_tokens(t);
  if (tokens.empty()) return true;
  // "en la ciudad" ends here as a fragment, while "La Rioja" goes on to the remaining tests
  // because both its words are capitalised.
  if (contains(kFunctionWords, unicode::fold_case(tokens.front())) && !is_article_led_proper_noun(tokens)) return true;
  if (tokens.size() > 6 || utf8::length(t) > 50) return true;
  // A number is not a lower-case word, so "pago 30" is not a fragment by this test.
  return std::all_of(tokens.begin(), tokens.end(), [](const std::string& w) { return is_lower_case(w); });
}

// Every token must be a number or in capitals. "DATOS 2024" is then a header through its label
// word and "SEO SEM" through its acronyms, while "SEGUROS DELTA" has neither and stays a possible
// name. Numbers alone give false because any_letters remains unset.
bool is_all_capitals_header(std::string_view text) {
  const auto tokens = word_tokens(text);
  if (tokens.size() < 2) return false;
  bool any_letters = false, all_acronyms = true, any_label = false;
  for (const auto& t : tokens) {
    const Case c = case_of(t);
    if (!(c.all_digits || (c.has_letter && !c.has_lower))) return false;
    const std::string n = normalize_es(t);
    if (contains(kLabelTerms, n)) any_label = true;
    if (c.has_letter) {
      any_letters = true;
      if (!contains(kCodeAcronyms, n)) all_acronyms = false;
    }
  }
  return any_label || (any_letters && all_acronyms);
}

bool is_spanish_ner_noise(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (t.empty()) return true;
  const std::string n = normalize_es(t);
  if (contains(kLabelTerms, n) || contains(kNonOrganisationBrands, n) || contains(kCodeAcronyms, n)) return true;
  // Stands between the lists and the shape tests on purpose: "DATOS DELTA S.L." would otherwise be
  // removed as a header because of its first word. An exact match with a list entry is still
  // noise.
  if (has_legal_form_suffix(t)) return false;
  return is_reference_code(t) || is_fragment(t) || is_all_capitals_header(t);
}

bool looks_like_person_name(std::string_view text) {
  if (packs::has_any_digit(text)) return false;
  const auto tokens = alphabetic_tokens(text);
  // Particles may stand in between, so "Juan de la Cruz" passes on its two capitalised words.
  return std::count_if(tokens.begin(), tokens.end(), [](const std::string& w) { return starts_with_capital(w); }) >= 2;
}

std::string trim_trailing_junk(std::string_view text) {
  std::size_t cut = text.size();
  // A separator that isn't found gives npos, which min ignores. "Ana Gil | Gerente" becomes "Ana
  // Gil"; a text that opens with a separator becomes empty, and callers must expect that.
  for (std::string_view s : kSeparators) cut = std::min(cut, text.find(s));
  return std::string(packs::strip_ascii(text.substr(0, cut), " \t\n\r.,;:-"));
}

std::vector<std::pair<int, int>> legal_form_companies(std::string_view block_text) {
  // Case-sensitive and with the periods: "sa" and "sl" inside running text are no forms.
  static const Regex pattern(
      R"(\b\p{Lu}[\p{L}\p{N}&'’.-]*(?:\s+(?:\p{Lu}[\p{L}\p{N}&'’.-]*|de|del|y)){0,5}?\s*,?\s+)"
      R"((?:S\.\s?A\.(?:\s?[BU]\.|\s?P\.\s?I\.)?(?:\s+de\s+C\.\s?V\.)?|S\.\s?L\.(?:\s?[UL]\.)?|SA\s+de\s+CV)"
      R"(|S\.\s+de\s+R\.\s?L\.(?:\s+de\s+C\.\s?V\.)?|S\.\s?R\.\s?L\.|S\.\s?C\.)(?!\w))");
  const CommonWords& common = common_words("es");
  std::vector<std::pair<int, int>> out;
  std::optional<utf8::OffsetMap> offsets;
  for (const auto& m : pattern.find_all(block_text)) {
    std::size_t start = m.start();
    // Drop leading joining words, and a common word that is capitalised only because it opens
    // a sentence ("Comparece", "Según"): the name starts at its first own word.
    while (start < m.end()) {
      // Words are cut at white space only, so punctuation stays attached and a word with a comma
      // after it equals no connective.
      std::size_t end = start;
      while (end < m.end() && !unicode::is_space(static_cast<unsigned char>(block_text[end]))) ++end;
      const std::string word = unicode::fold_case(block_text.substr(start, end - start));
      std::size_t before = start;
      while (before > 0 && block_text[before - 1] == ' ') --before;
      // Looks at the nearest character before the word that isn't a blank. Once a word has been
      // dropped, that character is usually its last letter, so the next word no longer opens a
      // sentence and only a connective can still go: in "Según La Delta S.L.", "La" goes as a
      // connective and "Delta" stops the loop.
      const bool opens_sentence = before == 0 || std::string_view(".!?:;\n").find(block_text[before - 1]) !=
                                                     std::string_view::npos;
      if (!contains(kConnectives, word) && !(opens_sentence && common.contains(word))) break;
      start = end;
      while (start < m.end() && block_text[start] == ' ') ++start;
    }
    // What is left must still hold a word before the form ("S.A." alone is no company).
    const std::string_view rest = block_text.substr(start, m.end() - start);
    if (rest.empty() || !std::any_of(rest.begin(), rest.end(), [](char c) { return c == ' ' || c == ','; })) continue;
    // The offset table is built at the first accepted match, so a block without companies doesn't
    // pay for it.
    if (!offsets) offsets.emplace(block_text);
    out.emplace_back(offsets->code_point(start), offsets->code_point(m.end()));
  }
  return out;
}

bool has_legal_form_suffix(std::string_view text) {
  std::string_view t = unicode::trim(text);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  // Stripping the periods and adding one back makes "Delta Corp", "Delta Corp." and "Delta Corp.."
  // the same text for the test. A text of nothing but periods is empty by now and has no form.
  if (t.empty()) return false;
  return legal_forms().is_suffix_of(std::string(t) + ".");
}

// CompanyEsDetector takes the returned position as the new end of its span, so it must be a
// code-point offset in the block, like `position`.
std::optional<int> legal_form_right_after(std::string_view block_text, int position) {
  return legal_forms().right_after(block_text, position);
}

// Follows the token rule above, so a hyphenated name is not a single word.
bool is_single_word_company(std::string_view text) { return word_tokens(text).size() == 1; }

std::vector<StructuredAddressMatch> iter_spanish_structured_addresses(std::string_view text) {
  // Only the street type ignores case; the name must open with a capital or a number. In "Calle 5
  // de Mayo 123" the name grows word by word from "5" until "123" fits as the house number. Floor,
  // door, postcode and town are optional, but a town is taken only after a five-digit postcode.
  // The closing lookahead keeps a match from ending inside a word.
  static const Regex pattern = [] {
    const std::string word = R"([A-ZÁÉÍÓÚÑÜ][A-Za-zÁÉÍÓÚÑÜáéíóúñü'’.-]*)";
    const std::string name_part = "(?:" + word + R"(|\d{1,3}|de|del|la|las|los|y))";
    // A town is one capitalised word and up to three more words, each a particle or capitalised.
    const std::string town = word + R"((?:\s+(?:de|del|la|las|los|y|)" + word + ")){0,3}";
    return Regex(
        std::string(R"((?<![\w/]))")
        + R"((?:(?i:calle|c/|avenida|avda\.|av\.|plaza|pza\.|paseo|carrer|ronda|camino|carretera|ctra\.|travesía|glorieta)))"
        + R"(\s*(?:de\s+|del\s+|de\s+la\s+|de\s+los\s+|de\s+las\s+)?)" +
        R"((?:)" + word + R"(|\d{1,3}))" + R"((?:\s+)" + name_part + R"(){0,5}?)" +
        R"((?:,?\s+(?:(?:n[º°o]\.?|núm\.?|número)\s*)?\d{1,5}[A-Za-z]?\b|\s+s/n\b))" +
        R"((?:,\s*(?:\d{1,2}\s*[º°ª]\s*[A-Za-z]?|(?:piso|planta|puerta|bajo|escalera)\b[^,\n]{0,12}))*)" +
        R"((?:,\s*(?:C\.?\s*P\.?\s*)?\d{5}\s+)" + town + R"((?:\s*\((?:)" + word + R"()\))?)?)" +
        R"((?=[\s.,;)]|$))");
  }();
  std::vector<StructuredAddressMatch> out;
  // One table serves all matches, so the text is not measured again for each address.
  utf8::OffsetMap offsets(text);
  for (const auto& m : pattern.find_all(text))
    if (auto found = packs::address_match(m, offsets)) out.push_back(std::move(*found));
  return out;
}

}  // namespace quorvel::language::spanish
