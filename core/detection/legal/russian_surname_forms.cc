/*
 * Builds the other case forms of a Russian surname by matching its ending in lower case and
 * joining new endings to a stem cut from the surname as written. Possessive endings are tried
 * first, then one branch of a chain: adjectival, -а/-я, soft sign, consonant. Two of those
 * branches act only while the list is still empty, so the possessive loop must stay ahead of them.
 * Gender is read separately from a patronymic's ending and can be passed in to narrow the forms.
 */
#include "core/detection/legal/russian_surname_forms.h"

#include <algorithm>
#include <initializer_list>

#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Cuts whole code points: a Cyrillic letter takes two bytes in UTF-8, so a cut by bytes could
// split one. A string no longer than the cut gives an empty stem.
std::string drop(std::string_view s, int code_points) {
  std::u32string u = utf8::to_u32(s);
  u.resize(u.size() > static_cast<std::size_t>(code_points) ? u.size() - code_points : 0);
  return utf8::from_u32(u);
}

void add(std::vector<std::string>& out, const std::string& stem, std::initializer_list<const char*> endings) {
  for (const char* e : endings) out.push_back(stem + e);
}

}  // namespace

Gender russian_gender(std::string_view word) {
  std::string w = unicode::to_lower(word);
  // Declined patronymics count too: "Ивановичу" ends in "вичу" and is male, "Ильиничной" ends in
  // "чной" and is female.
  for (const char* m : {"вич", "вича", "вичу", "вичем", "виче", "ьич", "ьича", "ьичу", "ьичем"})
    if (ends_with(w, m)) return Gender::kMale;
  for (const char* f : {"вна", "вны", "вне", "вну", "вной", "чна", "чны", "чне", "чну", "чной"})
    if (ends_with(w, f)) return Gender::kFemale;
  return Gender::kUnknown;
}

std::vector<std::string> russian_surname_forms(std::string_view surname, Gender gender) {
  std::vector<std::string> out;
  const std::string s(surname);
  const std::string lower = unicode::to_lower(s);
  // An unknown gender sets both flags, so the result joins the male and female forms.
  const bool male = gender != Gender::kFemale, female = gender != Gender::kMale;
  // Possessive type: Иванов, Петрин; female Иванова.
  for (const char* suffix : {"ов", "ев", "ёв", "ин", "ын"}) {
    if (ends_with(lower, suffix)) {
      if (male) add(out, s, {"а", "у", "ым", "е"});
      if (female) add(out, s, {"а", "ой", "у"});
      add(out, s, {"ы", "ых", "ыми"});
    }
    if (ends_with(lower, std::string(suffix) + "а")) {
      const std::string stem = drop(s, 1);
      if (female) add(out, stem, {"ой", "у"});
      // Also the genitive of a man's surname: Иванова Ивана → Иванов.
      if (male) add(out, stem, {"", "у", "ым", "е"});
    }
  }
  // Adjectival: Вяземский, Толстой; female Вяземская.
  if (ends_with(lower, "ский") || ends_with(lower, "цкий") || ends_with(lower, "ой") || ends_with(lower, "ый")) {
    const std::string stem = drop(s, 2);
    // "Вяземский" gives "Вяземск" + "им", while "Толстой" gives "Толст" + "ым".
    const bool soft = ends_with(lower, "ий");
    if (male) add(out, stem, {"ого", "ому", soft ? "им" : "ым", "ом"});
    if (female && soft) add(out, stem, {"ая", "ой", "ую"});
  } else if (ends_with(lower, "ская") || ends_with(lower, "цкая")) {
    const std::string stem = drop(s, 2);
    if (female) add(out, stem, {"ой", "ую"});
    if (male) add(out, stem, {"ий", "ого", "ому", "им", "ом"});
  } else if (ends_with(lower, "а") || ends_with(lower, "я")) {
    // Глинка, Зося: declined for both genders unless the possessive rule already applied.
    if (out.empty()) {
      const std::string stem = drop(s, 1);
      const bool soft = ends_with(lower, "я");
      // After к, г, х and the hushing consonants the genitive takes -и (Глинки).
      std::u32string u = utf8::to_u32(unicode::to_lower(stem));
      const bool velar = !u.empty() && std::u32string_view(U"кгхжшчщ").find(u.back()) != std::u32string_view::npos;
      // "Глинка" gives Глинки, Глинке, Глинку, Глинкой; "Зося" gives Зоси, Зосе, Зосю, Зосей.
      add(out, stem, {soft || velar ? "и" : "ы", "е", soft ? "ю" : "у", soft ? "ей" : "ой"});
    }
  } else if (ends_with(lower, "ь")) {
    if (male) add(out, drop(s, 1), {"я", "ю", "ем", "е"});
  } else if (out.empty() && !ends_with(lower, "ых") && !ends_with(lower, "их") && !ends_with(lower, "ко") &&
             !lower.empty()) {
    // A consonant ending (Шмидт, Гусак): declined for men only.
    std::u32string u = utf8::to_u32(lower);
    char32_t last = u.back();
    // The -ых exclusion above is needed because х passes this test: "Черных" would otherwise gain
    // "Черныха".
    bool consonant = unicode::is_cyrillic(last) &&
                     std::u32string_view(U"аеёиоуыэюяйь").find(last) == std::u32string_view::npos;
    if (consonant && male) add(out, s, {"а", "у", "ом", "е"});
  }
  // Sorting comes first because unique drops only neighbouring duplicates; "Иванов" of unknown
  // gender collects "Иванова" and "Иванову" twice.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  out.erase(std::remove(out.begin(), out.end(), s), out.end());
  return out;
}

}  // namespace quorvel::legal
