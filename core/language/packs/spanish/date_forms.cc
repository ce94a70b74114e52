/*
 * Recognises Spanish dates written with a month name and holds back those that belong to a street
 * address. The patterns propose candidates; the veto then reads the matched text and a short
 * stretch of the block on either side, and a true result means the candidate is no date. The
 * extension object at the end hands both over under the language code es.
 */
#include "core/language/packs/spanish/date_forms.h"

#include <array>

#include "core/text/regex.h"

namespace quorvel::language {
namespace {

#define QV_ES_FULL "(?:enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|setiembre|octubre|noviembre|diciembre)"
#define QV_ES_ABBR "(?:ene|feb|mar|abr|may|jun|jul|ago|sept|sep|oct|nov|dic)"

constexpr std::array<std::string_view, 3> kPatterns = {
    // 5 de mayo de 2024, 5 mayo 2024, 5 de mayo
    R"(\b\d{1,2}\s+(?:de\s+)?)" QV_ES_FULL R"((?:\s+(?:de\s+)?\d{4})?\b)",
    // 5 may. 2024
    R"(\b\d{1,2}\s+)" QV_ES_ABBR R"(\.?\s+\d{4}\b)",
    // mayo de 2024
    R"(\b)" QV_ES_FULL R"(\s+(?:de\s+)?\d{4}\b)",
};
constexpr std::array<std::string_view, 1> kLanguages = {"es"};

// Keeps street names such as "Calle 5 de Mayo 123" from being masked as dates.
bool street_name_veto(const DateCandidate& c) {
  static const Regex year_less_start(R"(^\d{1,2}\s+(?:de\s+)?)" QV_ES_FULL R"(\b)", Regex::kCaseless);
  static const Regex street_before(
      R"(\b(?:calle|av\.?|avenida\.?|calz\.?|calzada\.?|blvd\.?|boulevard|paseo|carretera|camino|privada|andador|eje)\s*\z)",
      Regex::kCaseless);
  static const Regex year_less_with_year(R"(^\d{1,2}\s+(?:de\s+)?)" QV_ES_FULL R"(\s+(\d{4})\z)", Regex::kCaseless);
  static const Regex year_less(R"(^\d{1,2}\s+(?:de\s+)?)" QV_ES_FULL R"(\z)", Regex::kCaseless);
  static const Regex house_number(
      R"(^(?:\s+(?:(?:no|n°|nº)\.?\s*)?\d{1,4}\b(?!\s*de\b)|\s+s/n\b))", Regex::kCaseless);

  // Matches with an abbreviated month ("5 may. 2024") leave here, so the street tests below don't
  // touch them.
  if (!year_less_start.search(c.matched)) return false;
  if (street_before.search(context_before(c.text, c.byte_start, 24))) return true;
  // Without "de" before them, four digits may be a house number: "5 de Mayo 1234" is vetoed
  // because its first two digits are neither 19 nor 20, while "5 de mayo 2024" stays a date.
  if (auto m = year_less_with_year.search(c.matched)) {
    std::string_view year = m->group(1);
    return !(year.substr(0, 2) == "19" || year.substr(0, 2) == "20");
  }
  if (!year_less.search(c.matched)) return false;
  // Only day and month are left here, so a number or "s/n" right after decides; a number followed
  // by "de" does not count as a house number.
  return house_number.search(context_after(c.text, c.byte_end, 12)).has_value();
}

#undef QV_ES_FULL
#undef QV_ES_ABBR

}  // namespace

const DateLanguageExtension SPANISH_DATE_EXTENSION{kPatterns, kLanguages, &street_name_veto};

}  // namespace quorvel::language
