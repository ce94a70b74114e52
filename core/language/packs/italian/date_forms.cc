/*
 * Offers Italian date wordings as a table of regular expressions, together with a veto for text
 * that only looks like a date. The veto judges a candidate by its own text and, for some shapes,
 * by what stands directly before it; true means it is no date. One extension record at the end
 * ties patterns, language code and veto together.
 */
#include "core/language/packs/italian/date_forms.h"

#include <array>

#include "core/text/regex.h"
#include "core/text/unicode.h"

namespace quorvel::language {
namespace {

// The word lists are macros so that they join the raw literals at compile time; they are undefined
// again after the table.
#define QV_IT_FULL "(?:gennaio|febbraio|marzo|aprile|maggio|giugno|luglio|agosto|settembre|ottobre|novembre|dicembre)"
#define QV_IT_ABBR "(?:gen|feb|mar|apr|mag|giu|lug|ago|set|ott|nov|dic)"
#define QV_IT_DAY                                                                                        \
  "(?:primo|uno|due|tre|quattro|cinque|sei|sette|otto|nove|dieci|undici|dodici|tredici|quattordici|"     \
  "quindici|sedici|diciassette|diciotto|diciannove|venti|ventuno|ventidue|ventitre|ventitré|ventiquattro|" \
  "venticinque|ventisei|ventisette|ventotto|ventinove|trenta|trentuno)"
// Numbers from twenty up are put together from a stem: "vent" + "i" + "quattro", "quarant" + "a" +
// "due". The stem drops its vowel before "uno" and "otto", so these two join it directly, as in
// "ventuno" and "ventotto".
#define QV_IT_TWO                                                                                        \
  "(?:uno|due|tre|tré|quattro|cinque|sei|sette|otto|nove|dieci|undici|dodici|tredici|quattordici|"       \
  "quindici|sedici|diciassette|diciotto|diciannove|"                                                     \
  "(?:vent|trent|quarant|cinquant|sessant|settant|ottant|novant)"                                        \
  "(?:[ai](?:due|tre|tré|quattro|cinque|sei|sette|nove)?|uno|otto))"
// "millenovecentonovantotto" is read as "mille", "novecento", then "novant" + "otto". The parts
// after "mille" and "duemila" are optional, so round years match too.
#define QV_IT_YEAR                                                                                       \
  "(?:duemila" QV_IT_TWO "?|mille(?:cento|duecento|trecento|quattrocento|cinquecento|seicento|settecento|" \
  "ottocento|novecento)?" QV_IT_TWO "?)"

// Adjacent literals join, so only the comma after an entry separates two patterns. The array size
// has to change with the number of entries.
constexpr std::array<std::string_view, 5> kPatterns = {
    // L'anno duemilaventiquattro, il giorno dieci del mese di marzo
    R"(\bL['’]anno\s+\w+,\s*il\s+giorno\s+\w+\s+del\s+mese\s+di\s+)" QV_IT_FULL R"(\b)",
    // 10 marzo 2024, 10 marzo
    R"(\b\d{1,2}\s+)" QV_IT_FULL R"((?:\s+\d{4})?\b)",
    // 10 mar. 2024
    R"(\b\d{1,2}\s+)" QV_IT_ABBR R"(\.?\s+\d{4}\b)",
    // marzo 2024
    R"(\b)" QV_IT_FULL R"(\s+\d{4}\b)",
    // il giorno dieci del mese di marzo duemilaventiquattro; addì dieci marzo duemilaventiquattro
    R"(\b(?:il(?:\s+giorno)?|addì|addi)\s+)" QV_IT_DAY R"(\s+(?:(?:del\s+mese\s+di|di)\s+)?)" QV_IT_FULL
    R"(\s+)" QV_IT_YEAR R"(\b)",
};
constexpr std::array<std::string_view, 1> kLanguages = {"it"};

#undef QV_IT_FULL
#undef QV_IT_ABBR
#undef QV_IT_DAY
#undef QV_IT_TWO
#undef QV_IT_YEAR

// Date-shaped text of Italian legal documents that is no date: cadastral categories, article,
// decree and deed numbers, durations.
bool italian_veto(const DateCandidate& c) {
  // The value patterns are in lower case because the candidate is case-folded first. The left
  // context is not folded, so its patterns with letters are caseless, and their \z makes them end
  // right where the candidate begins.
  static const Regex cadastral_value(R"(^[a-f]/\d{1,2}\z)");
  static const Regex cadastral_left(R"(categoria\s+catastale\s*:\s*\z)", Regex::kCaseless);
  static const Regex two_digits_a(R"(^\d{2}\s+a\z)");
  static const Regex number_left(R"(\d{1,3}[.,]\s*\z)");
  static const Regex duration(R"(^\d+\s+giorn[oi]\z)");
  static const Regex article_value(R"(^\d{3,4}\s+e\z)");
  static const Regex article_left(R"(\bartt?\.[ \t]*\z)", Regex::kCaseless);
  static const Regex decree_left(R"(D\.Lgs\.[ \t]*\z)", Regex::kCaseless);
  static const Regex all_digits(R"(^\d+\z)");
  static const Regex deed_left(R"((?:Rep|Racc)\.[ \t]*n\.?[ \t]*\z)", Regex::kCaseless);

  std::string candidate = unicode::fold_case(unicode::trim(c.matched));
  std::string_view left = context_before(c.text, c.byte_start, 40);
  // "A/2" after "categoria catastale:" is a cadastral category.
  if (cadastral_value.search(candidate) && cadastral_left.search(left)) return true;
  if (candidate == "su") return true;
  // The tail of an amount: in "1.500,00 a" the candidate "00 a" follows "500,".
  if (two_digits_a.search(candidate) && number_left.search(left)) return true;
  // "30 giorni" is a length of time, whatever stands before it.
  if (duration.search(candidate)) return true;
  // "1341 e" after "artt." belongs to a list of articles.
  if (article_value.search(candidate) && article_left.search(left)) return true;
  // A number with a slash right after "D.Lgs.", as in "D.Lgs. 50/2016", names a decree.
  if (candidate.find('/') != std::string::npos && decree_left.search(left)) return true;
  // "1234" after "Rep. n." is a deed number.
  if (all_digits.search(candidate) && deed_left.search(left)) return true;
  return false;
}

}  // namespace

const DateLanguageExtension ITALIAN_DATE_EXTENSION{kPatterns, kLanguages, &italian_veto};

}  // namespace quorvel::language
