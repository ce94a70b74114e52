/*
 * Builds the one shared table that maps a lower-cased word to what it can mean inside a date, and
 * reads Italian years written as a single word. A word passes through lower_word before
 * DateWords::find, because the table holds lower-case spellings and matches them exactly. The
 * constructor merges all meanings of one spelling into a single WordInfo, whose language masks
 * tell in which languages a month, weekday or preposition reading holds. italian_year_word works
 * apart from the table, cutting known prefixes off the word. The table does not change after
 * construction, so lookups need no lock.
 */
#include "core/dates/date_words.h"

#include <initializer_list>

#include "core/text/utf8.h"

namespace quorvel::dates {

std::uint8_t language_bit(std::string_view code) {
  if (code == "ru") return kRu;
  if (code == "en") return kEn;
  if (code == "es") return kEs;
  if (code == "de") return kDe;
  if (code == "it") return kIt;
  return 0;
}

// The bits are OR-ed, so order and duplicates do not matter: "ru" and "en" give 1 | 2 = 3. Only an
// empty list stands for all languages; a list holding nothing but unknown codes gives 0, which
// overlaps no word's language mask.
std::uint8_t language_mask(const std::vector<std::string>& codes) {
  if (codes.empty()) return kAllLanguages;
  std::uint8_t mask = 0;
  for (const auto& c : codes) mask |= language_bit(c);
  return mask;
}

void lower_word(std::string_view word, std::string& out) {
  // The old content goes first, so `word` must not be a view into `out`.
  out.clear();
  std::size_t pos = 0;
  while (pos < word.size()) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and pass
    // the ASCII test below.
    unsigned char c = static_cast<unsigned char>(word[pos]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
      ++pos;
      continue;
    }
    // This moves `pos` past the whole multi-byte character, which is why there is no increment in
    // this branch.
    char32_t cp = utf8::next(word, pos);
    // Each range lies at a fixed distance from its small letters: Ä (U+00C4) becomes ä (U+00E4),
    // so "MÄRZ" finds "märz", and Ё (U+0401) becomes ё (U+0451). U+00D7 is the multiplication
    // sign, which sits among the capitals but has no small form.
    if (cp >= 0x00C0 && cp <= 0x00DE && cp != 0x00D7) cp += 0x20;            // Latin-1 capitals
    else if (cp >= 0x0410 && cp <= 0x042F) cp += 0x20;                         // А-Я
    else if (cp >= 0x0400 && cp <= 0x040F) cp += 0x50;                         // Ѐ-Џ (Ё)
    utf8::append(out, cp);
  }
}

namespace {

// One row of the month table below. `langs` and `abbrev` hold for every form in the row, so a
// spelling that is a full name in one language and an abbreviation in another needs two rows.
struct Month {
  int month;
  std::uint8_t langs;
  bool abbrev;
  std::vector<const char*> forms;
};

// Russian month stems with their case endings. Soft stems (январь) take ь я ю ём ем е; hard
// stems (март) take nothing, а у ом е.
const char* const kSoftEndings[] = {"ь", "я", "ю", "ём", "ем", "е"};
const char* const kHardEndings[] = {"", "а", "у", "ом", "е"};

}  // namespace

// Fills words_ first and derives leads_ from it at the very end. Entries are created on first use
// by operator[], and later calls add to them, so a spelling may appear in several lists.
DateWords::DateWords() {
  // The language masks accumulate but `month` is overwritten, so a spelling must name the same
  // month in every language. "may" is added as an English name and as a Spanish abbreviation:
  // month 5, month_langs kEn | kEs, abbrev_langs kEs alone.
  auto add_month = [this](int month, std::uint8_t langs, bool abbrev, std::string form) {
    WordInfo& w = words_[form];
    w.month = static_cast<std::uint8_t>(month);
    w.month_langs |= langs;
    if (abbrev) w.abbrev_langs |= langs;
  };
  auto add_flag = [this](std::uint32_t flag, std::initializer_list<const char*> forms) {
    for (const char* f : forms) words_[f].flags |= flag;
  };

  // Russian: every case of every month, with е and ё spellings, and the abbreviations.
  const char* const soft[][2] = {{"январ", "1"}, {"феврал", "2"}, {"апрел", "4"}, {"июн", "6"}, {"июл", "7"},
                           {"сентябр", "9"}, {"октябр", "10"}, {"ноябр", "11"}, {"декабр", "12"}};
  // The stems never enter the table bare here, since no soft ending is empty. "июн" and "июл"
  // without an ending come only from the abbreviation list, and so carry the abbreviation bit.
  for (auto& s : soft)
    for (const char* e : kSoftEndings) add_month(std::stoi(s[1]), kRu, false, std::string(s[0]) + e);
  for (const char* e : kHardEndings) {
    add_month(3, kRu, false, std::string("март") + e);
    add_month(8, kRu, false, std::string("август") + e);
  }
  // The stem of this month itself changes (май, мая), so its cases are listed whole and not built
  // from endings.
  for (const char* f : {"май", "мая", "маю", "маем", "мае"}) add_month(5, kRu, false, f);
  const char* ru_abbrev[][2] = {{"янв", "1"},  {"фев", "2"},  {"февр", "2"}, {"мар", "3"},  {"апр", "4"},
                                {"июн", "6"},  {"июл", "7"},  {"авг", "8"},  {"сен", "9"},  {"сент", "9"},
                                {"окт", "10"}, {"ноя", "11"}, {"нояб", "11"}, {"дек", "12"}};
  for (auto& a : ru_abbrev) add_month(std::stoi(a[1]), kRu, true, a[0]);

  const Month others[] = {
      {1, kEn, false, {"january"}},   {2, kEn, false, {"february"}}, {3, kEn, false, {"march"}},
      {4, kEn | kDe, false, {"april"}}, {5, kEn, false, {"may"}},    {6, kEn, false, {"june"}},
      {7, kEn, false, {"july"}},      {8, kEn | kDe, false, {"august"}}, {9, kEn | kDe, false, {"september"}},
      {10, kEn, false, {"october"}},  {11, kEn | kDe, false, {"november"}}, {12, kEn, false, {"december"}},
      {1, kEn | kDe, true, {"jan"}},  {2, kEn | kDe | kEs | kIt, true, {"feb"}}, {3, kEn | kEs | kIt, true, {"mar"}},
      {4, kEn | kDe | kIt, true, {"apr"}}, {6, kEn | kDe | kEs, true, {"jun"}}, {7, kEn | kDe | kEs, true, {"jul"}},
      {8, kEn | kDe, true, {"aug"}},  {9, kEn | kDe | kEs, true, {"sep", "sept"}}, {10, kEn | kEs, true, {"oct"}},
      {11, kEn | kDe | kEs | kIt, true, {"nov"}}, {12, kEn, true, {"dec"}},
      // German
      {1, kDe, false, {"januar", "jänner"}}, {2, kDe, false, {"februar"}}, {3, kDe, false, {"märz", "maerz"}},
      {5, kDe, false, {"mai"}}, {6, kDe, false, {"juni"}}, {7, kDe, false, {"juli"}}, {10, kDe, false, {"oktober"}},
      {12, kDe, false, {"dezember"}}, {3, kDe, true, {"mär", "mrz"}}, {10, kDe, true, {"okt"}}, {12, kDe, true, {"dez"}},
      // Spanish
      {1, kEs, false, {"enero"}}, {2, kEs, false, {"febrero"}}, {3, kEs | kIt, false, {"marzo"}},
      {4, kEs, false, {"abril"}}, {5, kEs, false, {"mayo"}}, {6, kEs, false, {"junio"}}, {7, kEs, false, {"julio"}},
      {8, kEs | kIt, false, {"agosto"}}, {9, kEs, false, {"septiembre", "setiembre"}}, {10, kEs, false, {"octubre"}},
      {11, kEs, false, {"noviembre"}}, {12, kEs, false, {"diciembre"}},
      {1, kEs, true, {"ene"}}, {4, kEs, true, {"abr"}}, {5, kEs, true, {"may"}}, {8, kEs | kIt, true, {"ago"}},
      {12, kEs | kIt, true, {"dic"}},
      // Italian
      {1, kIt, false, {"gennaio"}}, {2, kIt, false, {"febbraio"}}, {4, kIt, false, {"aprile"}},
      {5, kIt, false, {"maggio"}}, {6, kIt, false, {"giugno"}}, {7, kIt, false, {"luglio"}},
      {9, kIt, false, {"settembre"}}, {10, kIt, false, {"ottobre"}}, {11, kIt, false, {"novembre"}},
      {12, kIt, false, {"dicembre"}},
      {1, kIt, true, {"gen"}}, {5, kIt, true, {"mag"}}, {6, kIt, true, {"giu"}}, {7, kIt, true, {"lug"}},
      {9, kIt, true, {"set"}}, {10, kIt, true, {"ott"}},
  };
  for (const auto& m : others)
    for (const char* f : m.forms) add_month(m.month, m.langs, m.abbrev, f);

  // Weekdays (English and Russian, every case of the Russian ones).
  const std::pair<int, std::vector<const char*>> en_days[] = {
      {1, {"monday"}}, {2, {"tuesday"}}, {3, {"wednesday"}}, {4, {"thursday"}},
      {5, {"friday"}}, {6, {"saturday"}}, {7, {"sunday"}}};
  const std::pair<int, std::vector<const char*>> ru_days[] = {
      {1, {"понедельник", "понедельника", "понедельнику", "понедельником", "понедельнике"}},
      {2, {"вторник", "вторника", "вторнику", "вторником", "вторнике"}},
      {3, {"среда", "среды", "среде", "среду", "средой"}},
      {4, {"четверг", "четверга", "четвергу", "четвергом", "четверге"}},
      {5, {"пятница", "пятницы", "пятнице", "пятницу", "пятницей"}},
      {6, {"суббота", "субботы", "субботе", "субботу", "субботой"}},
      {7, {"воскресенье", "воскресенья", "воскресенью", "воскресеньем"}}};
  for (const auto& [d, forms] : en_days)
    for (const char* f : forms) {
      // A weekday has one number for all languages, like a month, while the languages are
      // collected in the mask.
      words_[f].weekday = static_cast<std::uint8_t>(d);
      words_[f].weekday_langs |= kEn;
    }
  for (const auto& [d, forms] : ru_days)
    for (const char* f : forms) {
      words_[f].weekday = static_cast<std::uint8_t>(d);
      words_[f].weekday_langs |= kRu;
    }

  add_flag(kWordNow, {"now"});
  add_flag(kWordYearMark, {"год", "года", "году", "годом", "годе", "г", "гг"});
  // "г" and "гг" already carry kWordYearMark from the line above. The flags are OR-ed, so they end
  // up with both bits, while "год" and its cases have only the first.
  add_flag(kWordYearMarkDot, {"г", "гг"});
  add_flag(kWordOrdinalEn, {"st", "nd", "rd", "th"});
  add_flag(kWordOrdinalRu, {"го", "е", "ое", "ого", "й", "ый", "ий"});
  add_flag(kWordOf, {"of"});
  add_flag(kWordDayNoun, {"day"});
  // "di" and "del" also get flags of their own below, so a caller can ask for a connector in
  // general or for that exact word.
  add_flag(kWordConnector, {"de", "del", "di"});
  add_flag(kWordIl, {"il"});
  add_flag(kWordGiorno, {"giorno"});
  add_flag(kWordMese, {"mese"});
  add_flag(kWordDi, {"di"});
  add_flag(kWordDel, {"del"});
  add_flag(kWordAddi, {"addì", "addi"});
  add_flag(kWordAnno, {"anno"});
  add_flag(kWordYearNoun, {"year"});
  add_flag(kWordUnit, {"руб", "рубль", "рублей", "рубля", "долларов", "доллара", "евро", "usd", "eur", "rub",
                       "dollars", "euros", "euro", "shares", "units", "items", "people", "persons", "employees",
                       "человек", "штук", "шт", "км", "кг", "kg", "km", "тонн", "tons", "метров", "meters", "pesos",
                       "acciones", "aktien", "stück", "azioni", "pezzi", "часов", "hours", "minutes", "минут"});

  const std::pair<std::uint8_t, std::vector<const char*>> preps[] = {
      {kEn, {"in", "until", "till", "by", "since", "from", "to", "through", "before", "after", "during"}},
      {kRu, {"в", "во", "до", "с", "со", "по", "от", "к", "за", "на"}},
      {kEs, {"en", "desde", "hasta"}},
      {kDe, {"im", "bis", "seit", "ab"}},
      {kIt, {"nel", "dal", "al", "entro", "fino"}}};
  for (const auto& [lang, forms] : preps)
    for (const char* f : forms) words_[f].prep_langs |= lang;

  const char* it_days[] = {"primo", "due", "tre", "quattro", "cinque", "sei", "sette", "otto", "nove", "dieci",
                           "undici", "dodici", "tredici", "quattordici", "quindici", "sedici", "diciassette",
                           "diciotto", "diciannove", "venti", "ventuno", "ventidue", "ventitre", "ventiquattro",
                           "venticinque", "ventisei", "ventisette", "ventotto", "ventinove", "trenta", "trentuno"};
  // The position in the list gives the value, index 0 ("primo") being 1 and index 30 ("trentuno")
  // 31, so the order must not change.
  for (int i = 0; i < 31; ++i) words_[it_days[i]].it_day = static_cast<std::uint8_t>(i + 1);
  words_["uno"].it_day = 1;
  words_["ventitré"].it_day = 23;
  // This must stay after the last insertion: a word added later could be missing from leads_, and
  // find would then reject it. Lengths are in bytes, so "март" counts as 8 and sets the bit of its
  // first UTF-8 byte, 0xD0, in leads_[8].
  for (const auto& [word, info] : words_)
    if (!word.empty() && word.size() < kIndexedLengths) leads_[word.size()].set(static_cast<unsigned char>(word[0]));
}

const DateWords& DateWords::instance() {
  // A function-local static is initialised once even when several threads arrive together.
  static const DateWords words;
  return words;
}

const WordInfo* DateWords::find(std::string_view lower) const {
  if (lower.empty()) return nullptr;
  // A clear bit proves the word is absent; a set bit proves nothing, so the hash lookup still
  // decides. Words of 64 bytes or more have no slot in leads_ and go straight to the map.
  if (lower.size() < kIndexedLengths && !leads_[lower.size()].test(static_cast<unsigned char>(lower[0]))) return nullptr;
  auto it = words_.find(lower);
  // The pointer refers into the table itself and stays valid as long as the table does, because no
  // entry is added or removed after construction.
  return it == words_.end() ? nullptr : &it->second;
}

namespace {

// Cuts `prefix` off the front of `s`. On a mismatch `s` is left as it was, so callers can try one
// prefix after another.
bool consume(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// A number from 1 to 99 written as one Italian word, consuming all of `s`.
std::optional<int> italian_two_digits(std::string_view s) {
  static const std::pair<const char*, int> kSmall[] = {
      {"undici", 11}, {"dodici", 12}, {"tredici", 13}, {"quattordici", 14}, {"quindici", 15}, {"sedici", 16},
      {"diciassette", 17}, {"diciotto", 18}, {"diciannove", 19}, {"dieci", 10}, {"uno", 1}, {"due", 2},
      {"tre", 3}, {"tré", 3}, {"quattro", 4}, {"cinque", 5}, {"sei", 6}, {"sette", 7}, {"otto", 8}, {"nove", 9}};
  static const std::pair<const char*, int> kTens[] = {{"vent", 20},     {"trent", 30},   {"quarant", 40},
                                                      {"cinquant", 50}, {"sessant", 60}, {"settant", 70},
                                                      {"ottant", 80},   {"novant", 90}};
  static const std::pair<const char*, int> kUnits[] = {{"due", 2},    {"tre", 3},   {"tré", 3}, {"quattro", 4},
                                                       {"cinque", 5}, {"sei", 6},   {"sette", 7}, {"nove", 9}};
  // These are compared as whole words, so "tre" cannot take the start of "tredici" or "trentadue".
  for (auto [w, v] : kSmall)
    if (s == w) return v;
  // Stems lack their final vowel because it drops before "uno" and "otto": "ventuno" is "vent" +
  // "uno" = 21. Before other units it stays: "ventiquattro" is "vent" + "i" + "quattro" = 24. No
  // stem is a prefix of another, so once one fits, a bad remainder ends the search.
  for (auto [stem, tens] : kTens) {
    std::string_view rest = s;
    if (!consume(rest, stem)) continue;
    if (rest == "uno") return tens + 1;
    if (rest == "otto") return tens + 8;
    if (!consume(rest, "a") && !consume(rest, "i")) return std::nullopt;
    if (rest.empty()) return tens;
    for (auto [u, uv] : kUnits)
      if (rest == u) return tens + uv;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Covers 1000 to 2099. "duemilaventiquattro" leaves "ventiquattro" and gives 2000 + 24;
// "millenovecentonovantanove" gives 1000 + 900 + 99. Whatever follows the thousands and hundreds
// must be a complete number, or the result is empty.
std::optional<int> italian_year_word(std::string_view s) {
  if (consume(s, "duemila")) {
    // The round year needs its own exit, since italian_two_digits finds no number in an empty
    // string.
    if (s.empty()) return 2000;
    auto two = italian_two_digits(s);
    return two ? std::optional<int>(2000 + *two) : std::nullopt;
  }
  if (!consume(s, "mille")) return std::nullopt;
  static const std::pair<const char*, int> kHundreds[] = {
      {"duecento", 200}, {"trecento", 300}, {"quattrocento", 400}, {"cinquecento", 500}, {"seicento", 600},
      {"settecento", 700}, {"ottocento", 800}, {"novecento", 900}, {"cento", 100}};
  // The hundreds are optional: "millecinquanta" matches none of them and goes on as 1000 + 50. The
  // break allows one hundreds word at most.
  int year = 1000;
  for (auto [h, v] : kHundreds)
    if (consume(s, h)) {
      year += v;
      break;
    }
  if (s.empty()) return year;
  auto two = italian_two_digits(s);
  return two ? std::optional<int>(year + *two) : std::nullopt;
}

}  // namespace quorvel::dates
