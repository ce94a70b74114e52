// The words the date grammar knows: month names in every grammatical form, weekday names,
// year words, ordinal suffixes and connectors, per language.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::dates {

// One bit per supported language.
enum LanguageBit : std::uint8_t {
  kRu = 1u << 0,
  kEn = 1u << 1,
  kEs = 1u << 2,
  kDe = 1u << 3,
  kIt = 1u << 4,
  kAllLanguages = kRu | kEn | kEs | kDe | kIt,
};

// Bit of a two-letter code, 0 for an unknown one.
std::uint8_t language_bit(std::string_view code);
// Mask of a language list; an empty list means all languages.
std::uint8_t language_mask(const std::vector<std::string>& codes);

enum WordFlag : std::uint32_t {
  kWordNow = 1u << 0,           // "now"
  kWordYearMark = 1u << 1,      // год, года, году, г, гг (after a year)
  kWordYearMarkDot = 1u << 2,   // г, гг: an abbreviation that may take a period
  kWordOrdinalEn = 1u << 3,     // st, nd, rd, th (written straight after the day)
  kWordOrdinalRu = 1u << 4,     // го, е, ое, ого, й (after "1-")
  kWordOf = 1u << 5,            // of
  kWordDayNoun = 1u << 6,       // day ("the 5th day of March")
  kWordConnector = 1u << 7,     // de, del, di (es, it) between day, month and year
  kWordIl = 1u << 8,            // il (Italian notarial forms)
  kWordGiorno = 1u << 9,        // giorno
  kWordMese = 1u << 10,         // mese
  kWordDi = 1u << 11,           // di
  kWordDel = 1u << 12,          // del
  kWordAddi = 1u << 13,         // addì, addi
  kWordAnno = 1u << 14,         // anno
  kWordYearNoun = 1u << 15,     // year (before a year: "the year 2024")
  kWordUnit = 1u << 16,         // currency and count words that make "до 2000 рублей" an amount
};

struct WordInfo {
  std::uint8_t month = 0;         // 1-12 when a month name
  std::uint8_t month_langs = 0;   // languages in which it names that month
  std::uint8_t abbrev_langs = 0;  // languages in which it is an abbreviation (may take a period)
  std::uint8_t weekday = 0;       // 1 (Monday) - 7 (Sunday)
  std::uint8_t weekday_langs = 0;
  std::uint8_t it_day = 0;        // Italian day word value (primo, due, ..., trentuno)
  std::uint8_t prep_langs = 0;    // a preposition that puts a year alone in a date context
  std::uint32_t flags = 0;
};

// Immutable word table, built once.
class DateWords {
 public:
  static const DateWords& instance();
  // `lower` must already be lower-cased (see lower_word).
  const WordInfo* find(std::string_view lower) const;

 private:
  DateWords();
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, WordInfo, Hash, std::equal_to<>> words_;
  // First bytes of the table's words by length: most words of a text are ruled out by one
  // bit before they are hashed.
  static constexpr std::size_t kIndexedLengths = 64;
  std::array<std::bitset<256>, kIndexedLengths> leads_;
};

// Lower-cases a word of Latin, Latin-1 or Cyrillic letters into `out` (other characters are
// copied unchanged). Enough for every word in the table.
void lower_word(std::string_view word, std::string& out);

// Value of an Italian year written in words ("duemilaventiquattro" -> 2024,
// "millenovecentonovantanove" -> 1999); `lower` is lower-cased.
std::optional<int> italian_year_word(std::string_view lower);

}  // namespace quorvel::dates
