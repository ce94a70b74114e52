/*
 * Decides from words and patterns alone whether a Russian span is noise, and supplies the fallback
 * patterns the detectors run beside the model. The word tests cut the text into case-folded runs
 * of accepted characters and look each run up in fixed sets, so set entries must be lower case and
 * each inflected form needs its own entry. Most of them demand that every remaining word be
 * listed, so one unknown word keeps the span; the institution test needs a single hit. No state is
 * shared apart from constant sets and patterns compiled on first use.
 */
#include "core/language/packs/russian/filters.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/language/packs/russian/address_filters.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::language::russian {
namespace {

using WordSet = std::set<std::string, std::less<>>;

const WordSet kInstitutionWords = {"служба",       "обороны",      "общество", "налоговая", "федеральная",
                                   "министерство", "ограниченной", "федерации", "российской"};

const WordSet kContractRoles = {
    "продавец",   "продавца",   "продавце",   "продавцу",    "продавцы",    "стороной",    "стороною",
    "продавцам",  "продавцах",  "продавцов",  "продавцом",   "покупателе",  "покупатели",  "покупатель",
    "покупателю", "покупателя", "продавцами", "покупателей", "покупателем", "покупателям", "покупателях",
    "покупателями", "сторон",   "сторона",    "стороне",     "сторону",     "стороны",     "сторонам",
    "сторонах",   "сторонами"};

// Dropped before the "every word is listed" tests, so that a conjunction or preposition between
// two listed words does not save the span.
const WordSet kFunctionWords = {"а",   "в",   "и",   "о",   "с",    "у",     "во",    "до",    "из",   "на",
                                "но",  "об",  "от",  "со",  "без",  "для",   "или",   "как",   "над",  "обо",
                                "под", "при", "что", "ради", "между", "около", "перед", "после", "через"};

const WordSet kContractTerms = {
    "банк", "спор", "банка", "банке", "банки", "банку", "спора", "споре", "спору", "споры", "банкам", "банках",
    "банков", "банком", "единая", "единое", "единой", "едином", "единую", "единые", "единый", "единым", "единых",
    "записи", "запись", "смерти", "смерть", "спорам", "спорах", "споров", "спором", "банками", "договор", "единого",
    "единому", "едиными", "записей", "записью", "записям", "записях", "подписи", "подпись", "смертей", "смертью",
    "смертям", "спорами", "гарантии", "гарантий", "гарантию", "гарантия", "договора", "договоре", "договору",
    "договоры", "записями", "подписей", "подписью", "подписям", "подписях", "смертями", "гарантией", "гарантиям",
    "гарантиях", "договорам", "договорах", "договоров", "договором", "подписями", "гарантиями", "договорами",
    "предприняли", "предприняты", "предпринимает", "предпринимать", "предпринимают", "государственная",
    "государственное", "государственной", "государственном", "государственную", "государственные",
    "государственный", "государственным", "государственных", "предпринимаются", "государственного",
    "государственному", "государственными", "сторон", "сторона", "стороне", "сторону", "стороны", "сторонам",
    "сторонах", "сторонами"};

const WordSet kRegulatorPhrases = {"пфр",  "сфр", "фнс", "цб рф", "минфин", "цб россии", "банк россии",
                                   "минфин россии", "hm treasury", "ofac (sdn list / ns-mda list)", "fca", "icc",
                                   "sec", "fatf", "lcia", "ofac", "ofsi", "фатф"};

// Many of these are ordinary words, so they count only together: "Совет безопасности ООН" passes
// as a regulator, while "Фонд Ромашка" does not because of its second word.
const WordSet kRegulatorWords = {
    "оон", "союз", "фонд", "совет", "союза", "союзе", "союзу", "фонда", "фонде", "фонду", "фонды", "россии",
    "совета", "совете", "совету", "советы", "союзом", "фондам", "фондах", "фондов", "фондом", "советам", "советах",
    "советов", "советом", "фондами", "советами", "пенсионная", "пенсионной", "пенсионном", "пенсионную",
    "пенсионный", "социальная", "социальной", "социальном", "социальную", "социальный", "европейская",
    "европейский", "европейским", "европейской", "европейскую", "пенсионного", "пенсионному", "социального",
    "социальному", "безопасности", "безопасность", "европейского", "европейскому", "безопасностью", "ns-mda", "eu",
    "hm", "un", "icc", "sdn", "fatf", "lcia", "list", "ofac", "ofsi", "court", "union", "london", "european",
    "treasury", "sanctions", "arbitration", "consolidated", "international", "фатф", "федерации", "российской"};

const WordSet kLocationStopWords = {
    "что", "кроме", "записи", "запись", "сторон", "включен", "договор", "записей", "записью", "записям", "записях",
    "сторона", "стороне", "сторону", "стороны", "включена", "включено", "включены", "договора", "договоре",
    "договору", "договоры", "записями", "продавец", "продавца", "продавце", "продавцу", "продавцы", "сторонам",
    "сторонах", "стороной", "стороною", "договорам", "договорах", "договоров", "договором", "исключаем",
    "продавцам", "продавцах", "продавцов", "продавцом", "сторонами", "указанная", "указанное", "указанные",
    "указанный", "указанным", "указанных", "договорами", "покупателе", "покупатели", "покупатель", "покупателю",
    "покупателя", "приложение", "приложении", "приложений", "приложению", "приложения", "продавцами",
    "указанными", "исключается", "исключаются", "покупателей", "покупателем", "покупателям", "покупателях",
    "приложением", "приложениям", "приложениях", "покупателями", "приложениями", "незамедлительно",
    "соответствующая", "соответствующее", "соответствующие", "соответствующий", "соответствующим",
    "соответствующих", "соответствующими"};

// The set's transparent comparator lets a string_view be looked up without building a std::string.
bool contains(const WordSet& set, std::string_view word) { return set.find(word) != set.end(); }

// Ё (U+0401) and ё (U+0451) lie outside the contiguous range А to я, so they are tested
// separately.
bool is_cyr_letter(char32_t cp) { return (cp >= 0x0410 && cp <= 0x044F) || cp == 0x0401 || cp == 0x0451; }
bool is_lat_letter(char32_t cp) { return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'); }

// Case-folded runs of characters accepted by `keep`.
template <typename Pred>
std::vector<std::string> word_runs(std::string_view text, Pred keep) {
  // `keep` sees the characters before folding, so it must accept capitals too. Rejected characters
  // only separate runs, and text without an accepted character gives an empty vector, which
  // callers must handle because std::all_of is true on an empty range.
  std::vector<std::string> runs;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = utf8::next(text, pos);
    if (keep(cp)) {
      current.append(text.substr(start, pos - start));
    } else if (!current.empty()) {
      runs.push_back(unicode::fold_case(current));
      current.clear();
    }
  }
  if (!current.empty()) runs.push_back(unicode::fold_case(current));
  return runs;
}

// Works on code points because the stripped characters include multi-byte ones such as « and the
// em dash, which a byte-wise strip could cut in half. The result is empty when everything is
// stripped.
std::string strip_code_points(std::string_view text, std::u32string_view chars, bool front = true, bool back = true) {
  std::u32string u = utf8::to_u32(text);
  std::size_t b = 0, e = u.size();
  if (front)
    while (b < e && chars.find(u[b]) != std::u32string_view::npos) ++b;
  if (back)
    while (e > b && chars.find(u[e - 1]) != std::u32string_view::npos) --e;
  return utf8::from_u32(std::u32string_view(u).substr(b, e - b));
}

// White space must follow the marker, so a marker standing alone is not matched here but by the
// pattern below.
const Regex& farm_marker_at_start() {
  static const Regex r(R"(^(?:К\(Ф\)Х|КФХ|Ф\)Х|КХ)\s+)");
  return r;
}

// The lookarounds keep the marker from matching inside a longer Cyrillic or Latin word.
const Regex& farm_marker_inside() {
  static const Regex r(R"((?<![А-ЯЁа-яёA-Za-z])(?:К\(Ф\)Х|КФХ|Ф\)Х|КХ)(?![А-ЯЁа-яёA-Za-z]))");
  return r;
}

const Regex& division_code_pattern() {
  static const Regex r(R"(^\s*\d{3}-\d{3}\s*$)");
  return r;
}

}  // namespace

// The returned offset counts the code points removed from the front only; the caller adds it to
// the span's start and derives the end from the cleaned length. "КФХ Иванов КФХ" gives "Иванов"
// with offset 4. A second marker directly after the first leaves nothing, hence nullopt.
std::optional<CleanedSpan> clean_farm_markers(std::string_view text) {
  std::string rest(text);
  int front = 0;
  if (auto m = farm_marker_at_start().search(rest)) {
    // Match positions are bytes while spans count code points, so the removed prefix is measured
    // before it is cut off.
    front = static_cast<int>(utf8::length(std::string_view(rest).substr(0, m->end())));
    rest = rest.substr(m->end());
  }
  if (auto m = farm_marker_inside().search(rest)) {
    // Drops the marker and all that follows it, then the separators before it. The front is left
    // alone here, since a cut there would not be added to `front`.
    rest = strip_code_points(std::string_view(rest).substr(0, m->start()), U" ,;-\u2014", false, true);
  }
  std::string_view trimmed = unicode::trim(rest);
  if (trimmed.empty()) return std::nullopt;
  // Leading white space trimmed here moves the start too.
  std::size_t lead = static_cast<std::size_t>(trimmed.data() - rest.data());
  // `trimmed` is a view into `rest`, which makes the pointer difference a byte offset; `rest` must
  // not change between the trim and this line.
  front += static_cast<int>(utf8::length(std::string_view(rest).substr(0, lead)));
  return CleanedSpan{std::string(trimmed), front};
}

bool is_only_contract_roles(std::string_view text) {
  auto words = word_runs(text, is_cyr_letter);
  return !words.empty() &&
         std::all_of(words.begin(), words.end(), [](const auto& w) { return contains(kContractRoles, w); });
}

// A hyphen belongs to the word, so a hyphenated compound is compared as a whole and a listed word
// forming just one half of it does not count.
bool has_institution_word(std::string_view text) {
  auto words = word_runs(text, [](char32_t cp) { return is_cyr_letter(cp) || cp == U'-'; });
  return std::any_of(words.begin(), words.end(), [](const auto& w) { return contains(kInstitutionWords, w); });
}

bool is_short_unvalidated_company(std::string_view text) {
  std::string stripped = unicode::fold_case(strip_code_points(text, U" \t\n\r.,;:\"\u00AB\u00BB"));
  auto words = word_runs(stripped, [](char32_t cp) { return is_cyr_letter(cp) || is_lat_letter(cp) || unicode::is_digit(cp); });
  // Length is in code points, not bytes: "АБВ" takes 6 bytes but has length 3 and is rejected as
  // too short. "АБВ 24" splits into two words and is kept.
  return words.size() == 1 && utf8::length(words[0]) <= 3;
}

bool is_only_contract_terms(std::string_view text) {
  auto words = word_runs(text, is_cyr_letter);
  if (words.empty()) return false;
  std::vector<std::string> rest;
  for (auto& w : words)
    if (!contains(kFunctionWords, w)) rest.push_back(w);
  // "договор и гарантия" is noise once "и" is dropped. A span of function words alone leaves
  // `rest` empty and is not reported here.
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](const auto& w) { return contains(kContractTerms, w); });
}

bool is_division_code(std::string_view text) { return division_code_pattern().contains(text); }

bool is_public_regulator(std::string_view text) {
  std::string s = unicode::fold_case(strip_code_points(text, U" \t\n\r.,;:!?\"\u00AB\u00BB()"));
  if (s.empty()) return false;
  s = std::string(unicode::trim(strip_code_points(s, U" (", false, true)));
  // The whole phrase goes first because its parts may be unlisted: "банк россии" matches here,
  // although "банк" by itself is not a regulator word.
  if (contains(kRegulatorPhrases, s)) return true;
  auto words = word_runs(s, [](char32_t cp) { return is_cyr_letter(cp) || is_lat_letter(cp) || cp == U'-'; });
  if (words.empty()) return false;
  std::vector<std::string> content;
  for (auto& w : words)
    if (!contains(kFunctionWords, w)) content.push_back(w);
  if (content.empty()) return false;
  // Single words may also come from the phrase set, so "ФНС и ФАТФ" passes: "и" is dropped and
  // both names are found there. Keeping the hyphen in a word lets "ns-mda" match as one entry.
  return std::all_of(content.begin(), content.end(),
                     [](const auto& w) { return contains(kRegulatorWords, w) || contains(kRegulatorPhrases, w); });
}

bool is_location_noise(std::string_view text) {
  auto words = word_runs(text, [](char32_t cp) { return is_cyr_letter(cp) || cp == U'-'; });
  if (words.empty()) return false;
  // "е" takes two bytes in UTF-8, hence the comparison of the last two bytes. A lone "Москве" is
  // noise by its ending, but "в Москве" has two words and goes on to the list test, where it is
  // kept.
  if (words.size() == 1 && words[0].size() >= 2 && words[0].compare(words[0].size() - 2, 2, "е") == 0) return true;
  std::vector<std::string> content;
  // "как" and "что" stay as content here. "что" is a stop word, so alone it is noise; "как" is
  // not, so its presence keeps the span.
  for (auto& w : words)
    if (!contains(kFunctionWords, w) || w == "как" || w == "что") content.push_back(w);
  if (content.empty()) return false;
  return std::all_of(content.begin(), content.end(), [](const auto& w) { return contains(kLocationStopWords, w); });
}

// Only the shape is tested: three capitalised words with lower-case tails, each possibly
// hyphenated. Any three such words match, so the caller still has to check for a patronymic and
// for institution words.
const Regex& full_name_pattern() {
  static const Regex r(
      R"(\b[А-ЯЁ][а-яё]+(?:-[А-ЯЁ]?[а-яё]+)*\s+[А-ЯЁ][а-яё]+(?:-[А-ЯЁ]?[а-яё]+)*\s+[А-ЯЁ][а-яё]+(?:-[А-ЯЁ]?[а-яё]+)*\b)");
  return r;
}

const Regex& initials_pattern() {
  // Covers "И. И. Иванов" and "Иванов И.И.". The second form ends in a lookahead instead of \b,
  // because after a period \b would demand a word character next.
  static const Regex r(R"(\b[А-ЯЁ]\.\s?[А-ЯЁ]\.\s+[А-ЯЁ][а-яё-]+|\b[А-ЯЁ][а-яё-]+\s+[А-ЯЁ]\.\s?[А-ЯЁ]\.(?!\w))");
  return r;
}

// A legal form, short ("ООО") or written out in any case ("Обществом с ограниченной
// ответственностью", "Закрытого акционерного общества"), then a quoted name.
const Regex& quoted_legal_form_pattern() {
  // The literals join into one pattern whose outer group closes just before the quoted name. Case
  // endings are spelled out, and both quotes must be of the same kind. The name is 2 to 80
  // characters without a line break, so an unclosed quote cannot run through the block.
  static const Regex r(
      R"((?:\b(?:АНО|АО|ЗАО|ПАО|ОАО|НАО|ООО|ИП)|)"
      R"((?<![\p{L}\p{N}])(?:[Оо]бществ(?:о|а|у|ом|е)\s+с\s+ограниченной\s+ответственностью|)"
      R"((?:(?:[Пп]убличн|[Нн]епубличн|[Зз]акрыт|[Оо]ткрыт)(?:ое|ого|ому|ым|ом)\s+[Аа]|[Аа])кционерн(?:ое|ого|ому|ым|ом)\s+обществ(?:о|а|у|ом|е)|)"
      R"([Аа]втономн(?:ая|ой|ую|ою)\s+некоммерческ(?:ая|ой|ую|ою)\s+организаци(?:я|и|ю|ей|ею)|)"
      R"([Ии]ндивидуальн(?:ый|ого|ому|ым|ом)\s+предпринимател(?:ь|я|ю|ем|е))))"
      R"(\s+(?:"[^"\n]{2,80}"|«[^»\n]{2,80}»))");
  return r;
}

const Regex& sole_proprietor_pattern() {
  // One or two initials are required: "ИП Иванов И.И." matches, with "ИП" as part of the span,
  // while "ИП Иванов" does not.
  static const Regex r(R"(\bИП\s+[А-ЯЁ][а-яё-]+(?:\s*[А-ЯЁ]\.){1,2})");
  return r;
}

}  // namespace quorvel::language::russian
