// Free-text date search and date parsing for Russian, English, Spanish, German and Italian.
//
// One grammar serves both operations. The text is split once into tokens (digit runs,
// letter runs, white space, single punctuation marks); only tokens that can start a date
// (a digit run, a month or weekday word, an opening quote, an Italian notarial word) are
// tried against the date shapes below, so the cost is one pass over the text plus a hash
// lookup per word.
//
// Shapes recognised (all case-insensitive, month names in every grammatical form and the
// usual abbreviations, optionally followed by a period):
//   numeric       05.03.2024  5/3/24  05-03-2024  31.12.2025 г.
//   ISO           2024-03-15  2024/03/15  2024.03.15
//   day month     5 марта 2024 г.  «05» марта 2024 года  1-го января  5th of March, 2024
//                 the 5th day of March, 2024  3. März 2024  15 de julio de 2025  5-Mar-2024
//   month day     March 5, 2024  March 5th  Sept 9
//   month year    July 2024  июле 2024 года  marzo de 2024  März 2024  May-2021  05/2021
//                 05.2021 (two-digit month, four-digit year)
//   Italian       L'anno duemilaventiquattro, il giorno dieci del mese di marzo
//                 addì dieci marzo duemilaventiquattro
//   year alone    in a date context only: after a date preposition ("until 2025",
//                 "до 2025 года") or before a year word ("2022 год", "2024 г.")
//   relative      "now" and weekday names (search only; never parsed into a key)
//   A weekday before a full date is part of it ("Monday, March 5, 2024").
//
// Day-first or month-first (numeric dates only):
//   - four digits first (2024-03-05, 2024/03/05, 2024.03.05): year, month, day;
//   - a first number above 12 is the day; else a second number above 12 is the day, after
//     its month, whatever the separator (5-20-2021 is 20 May);
//   - periods or hyphens: otherwise day first, in every language (05.03.2024 is 5 March);
//   - slashes: when both could be a month, month first when the first language of the request is "en",
//     day first otherwise. The detector and the canonical key both ask with "ru" first,
//     so inside the product 3/4/2024 is always 3 April 2024.
//   - two-digit years: 00-69 are 2000-2069, 70-99 are 1970-1999.
// A shape whose numbers give no real calendar day (31.02.2024) is not a date.
//
// Thread-safety: the engine is immutable after construction; every call works on local
// state only, so any number of threads may search and parse at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/utf8.h"

namespace quorvel::dates {

struct CalendarDate {
  int year = 0;
  int month = 0;
  int day = 0;
  // "YYYY-MM-DD".
  std::string iso() const;
  bool operator==(const CalendarDate&) const = default;
};

bool is_valid_date(int year, int month, int day);

// How much of the date the text states.
enum class Precision {
  kDay,       // day, month and year
  kMonthDay,  // day and month, no year ("5 марта", "March 5")
  kMonth,     // month and year ("July 2024")
  kYear,      // year alone ("2025" after "until")
};

struct DateMatch {
  int start = 0;  // code points, half-open
  int end = 0;
  std::string text;  // the exact substring of the input
  // The date the text reads as. Missing parts come from the reference date (year) or are
  // the first of the month / of the year; relative words resolve against the reference.
  CalendarDate date;
  Precision precision = Precision::kDay;
  bool relative = false;  // "now", weekday names
};

struct ParsedDate {
  CalendarDate date;  // unstated parts are 0
  Precision precision = Precision::kDay;
  // Canonical text: "2024-03-05" (day), "2024-03" (month), "2024" (year), "--03-05"
  // (day and month without a year, the ISO 8601 form of a recurring date).
  std::string key() const;
};

// Search `text` for dates in the given languages (two-letter codes among ru, en, es, de, it;
// unknown codes are ignored; an empty list means all five). Results are in text order and
// do not overlap. `reference` (default: today, UTC) fills in missing years and resolves
// relative words. Never throws; invalid UTF-8 yields nothing.
std::vector<DateMatch> search_dates(std::string_view text, const std::vector<std::string>& languages,
                                    const std::optional<CalendarDate>& reference = std::nullopt);
// The same search over text already known to be valid UTF-8, given with its offset map
// (a caller that has both saves building them again).
std::vector<DateMatch> search_dates(const utf8::OffsetMap& valid_text, const std::vector<std::string>& languages,
                                    const std::optional<CalendarDate>& reference = std::nullopt);

// Parse one surface (as found by the date detector). Surrounding white space, punctuation
// and words are allowed as long as exactly one date is found and no digit lies outside it.
// A year alone parses without needing a date context. Relative words give nothing: a
// surface must always parse to the same key.
std::optional<ParsedDate> parse_date(std::string_view surface, const std::vector<std::string>& languages);

// "YYYY-MM-DD" for a surface that states a full calendar date; nothing otherwise.
std::optional<std::string> parse_iso_date(std::string_view surface, const std::vector<std::string>& languages);

}  // namespace quorvel::dates
