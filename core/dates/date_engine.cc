/*
 * Finds dates written in prose or digits and turns them into calendar values. Text is cut into
 * tokens that carry byte offsets and a table entry for known words; find_all walks them from the
 * left and asks a Matcher for the longest date at each candidate token. A match is a half-open
 * range of token indices plus the parts that were read. Searching resolves matches against a
 * reference date and reports code point offsets, while parsing accepts a surface that holds
 * exactly one absolute date and leaves parts not written at zero. A bit mask of active languages
 * gates the word forms, so the same text can match differently under another list.
 */
#include "core/dates/date_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/dates/date_words.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel::dates {

std::string CalendarDate::iso() const {
  char buf[32];
  // Zero padding gives a fixed-width form for four-digit years: year 2024, month 3, day 5 prints
  // "2024-03-05". Nothing is validated here, so a part left at 0 prints as zeros.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

namespace {

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, because it indexes the table directly.
int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

bool is_valid_date(int year, int month, int day) {
  // The month range is tested before days_in_month runs; && stops early, so a month of 0 or 13
  // does not reach the table lookup.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// The shape of the key follows the precision, so a year alone ("2024"), a month ("2024-03") and a
// day without a year ("--03-05") cannot collide with one another or with a full date.
std::string ParsedDate::key() const {
  char buf[32];
  switch (precision) {
    case Precision::kDay:
      return date.iso();
    case Precision::kMonth:
      std::snprintf(buf, sizeof buf, "%04d-%02d", date.year, date.month);
      return buf;
    case Precision::kYear:
      std::snprintf(buf, sizeof buf, "%04d", date.year);
      return buf;
    case Precision::kMonthDay:
      std::snprintf(buf, sizeof buf, "--%02d-%02d", date.month, date.day);
      return buf;
  }
  // Reached only when precision holds a value outside the four enumerators.
  return date.iso();
}

namespace {

enum class Kind : std::uint8_t { kNum, kWord, kSpace, kPunct };

// A run of digits, letters or whitespace forms one token, while punctuation gives one token per
// character. "5th" is therefore a number followed by a word with no space token between them,
// which is how the matcher sees that two things are glued together.
struct Token {
  std::uint32_t b = 0;  // bytes
  std::uint32_t e = 0;
  Kind kind = Kind::kPunct;
  // Check this before trusting value: leading zeros count, so "05" has two digits and value 5.
  std::uint8_t ndig = 0;  // digits of a number (values of longer runs are not kept)
  int value = 0;
  char32_t cp = 0;  // the character of a punctuation token
  // Null for words the table does not know, for words too long to look up, and for tokens of other
  // kinds.
  const WordInfo* info = nullptr;
};

// Setting bit 0x20 folds upper case onto lower case. Bytes from 0x80 up stay above 'z' and give
// false.
bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Splits valid UTF-8 into tokens. Words longer than the longest table word are not looked up.
std::vector<Token> tokenize(std::string_view text, const DateWords& words) {
  std::vector<Token> out;
  out.reserve(text.size() / 4 + 4);
  std::string lower;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    Token t;
    t.b = static_cast<std::uint32_t>(pos);
    if (c >= '0' && c <= '9') {
      t.kind = Kind::kNum;
      int digits = 0, value = 0;
      while (pos < n && text[pos] >= '0' && text[pos] <= '9') {
        // Stopping at nine digits keeps the int from overflowing; "12345678901" yields value
        // 123456789 with 11 digits counted.
        if (digits < 9) value = value * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
      }
      // Saturates instead of wrapping: a run of 260 digits would otherwise be stored as 4 and pass
      // for a four-digit number.
      t.ndig = static_cast<std::uint8_t>(digits > 255 ? 255 : digits);
      t.value = value;
    } else if (c < 0x80 ? is_ascii_alpha(c) : unicode::is_letter([&] {
                 // Decodes from a copy of pos, so testing the character does not consume it.
                 std::size_t p = pos;
                 return utf8::next(text, p);
               }())) {
      t.kind = Kind::kWord;
      while (pos < n) {
        unsigned char d = static_cast<unsigned char>(text[pos]);
        if (d < 0x80) {
          if (!is_ascii_alpha(d)) break;
          ++pos;
        } else {
          std::size_t p = pos;
          char32_t cp = utf8::next(text, p);
          if (!unicode::is_letter(cp)) break;
          pos = p;
        }
      }
      std::size_t len = pos - t.b;
      // The limit is in bytes, so a word of two-byte Cyrillic letters is looked up only up to 24
      // letters.
      if (len <= 48) {
        lower_word(text.substr(t.b, len), lower);
        t.info = words.find(lower);
      }
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
               (c >= 0x80 && [&] {
                 std::size_t p = pos;
                 return unicode::is_space(utf8::next(text, p));
               }())) {
      t.kind = Kind::kSpace;
      // ASCII and Unicode spaces merge into a single token, which lets the matcher step over any
      // gap by adding one to the index.
      while (pos < n) {
        unsigned char d = static_cast<unsigned char>(text[pos]);
        if (d == ' ' || d == '\t' || d == '\n' || d == '\r' || d == '\f' || d == '\v') {
          ++pos;
          continue;
        }
        if (d < 0x80) break;
        std::size_t p = pos;
        if (!unicode::is_space(utf8::next(text, p))) break;
        pos = p;
      }
    } else {
      t.kind = Kind::kPunct;
      // Here pos itself is passed, so decoding moves it past the character and the outer loop
      // advances.
      t.cp = utf8::next(text, pos);
    }
    t.e = static_cast<std::uint32_t>(pos);
    out.push_back(t);
  }
  return out;
}

// For a relative match the year, month and day stay 0 and resolve works them out from the
// reference date.
struct Found {
  std::size_t begin = 0;  // token range [begin, end)
  std::size_t end = 0;
  int year = 0, month = 0, day = 0;
  Precision precision = Precision::kDay;
  bool relative = false;
  // Stays 0 for a "now" word; otherwise it is compared with an ISO weekday number, Monday 1 to
  // Sunday 7.
  int weekday = 0;  // relative weekday
};

// “ appears in both quote lists because it opens an English quotation and closes a German one
// („05“). The two ends are not checked for being the same style.
bool is_open_quote(char32_t c) { return c == U'«' || c == U'"' || c == U'“' || c == U'„' || c == U'\''; }
bool is_close_quote(char32_t c) { return c == U'»' || c == U'"' || c == U'”' || c == U'“' || c == U'\''; }

// Readers take a token index and give back either a match or nothing; helpers that move forward
// return the index after what they consumed. The helpers is, punct, num, word and flag check the
// upper bound, so readers can look several tokens ahead without testing for the end. Text and
// tokens are only referenced and must outlive the matcher.
class Matcher {
 public:
  Matcher(std::string_view text, const std::vector<Token>& tokens, std::uint8_t langs, bool month_first, bool parse_mode)
      : text_(text), t_(tokens), n_(tokens.size()), langs_(langs), month_first_(month_first), parse_mode_(parse_mode) {}

  // The longest date starting at token i.
  std::optional<Found> at(std::size_t i) const {
    const Token& tk = t_[i];
    std::optional<Found> best;
    auto take = [&](std::optional<Found> f) {
      // The comparison is strict, so on equal length the reader called first wins.
      if (f && (!best || f->end > best->end)) best = f;
    };
    if (tk.kind == Kind::kNum) {
      // Digits glued to a preceding word, as in "A5", belong to a code and start no date.
      if (adjacent_word_before(i)) return std::nullopt;
      take(numeric(i));
      take(month_year_numeric(i));
      take(day_first(i));
      take(year_alone(i));
    } else if (tk.kind == Kind::kPunct) {
      // A quoted day such as «05» марта is the only form that begins with punctuation.
      if (is_open_quote(tk.cp)) take(day_first(i));
      // "'" of L'anno is handled from the "L" word.
    } else if (tk.kind == Kind::kWord && tk.info) {
      const WordInfo& w = *tk.info;
      if (w.month_langs & langs_) take(month_first(i));
      if (w.weekday_langs & langs_) take(weekday(i));
      // Skipped in parse mode, where there is no reference date to resolve it against.
      if ((langs_ & kEn) && (w.flags & kWordNow) && !parse_mode_) {
        Found f{i, i + 1};
        f.relative = true;
        take(f);
      }
      // An Italian phrase may open with a word that also fits another reader, so it competes on
      // length with the results above.
      if (langs_ & kIt) take(italian(i));
    } else if (tk.kind == Kind::kWord && (langs_ & kIt) && tk.e - tk.b == 1 && (text_[tk.b] | 0x20) == 'l') {
      take(italian(i));
    }
    return best;
  }

 private:
  bool is(std::size_t i, Kind k) const { return i < n_ && t_[i].kind == k; }
  bool punct(std::size_t i, char32_t c) const { return is(i, Kind::kPunct) && t_[i].cp == c; }
  bool space(std::size_t i) const { return is(i, Kind::kSpace); }
  // Steps over a space token if there is one; enough for any gap, since whitespace runs are
  // already merged.
  std::size_t opt_space(std::size_t i) const { return space(i) ? i + 1 : i; }
  const WordInfo* word(std::size_t i) const { return is(i, Kind::kWord) ? t_[i].info : nullptr; }
  bool flag(std::size_t i, std::uint32_t f) const {
    const WordInfo* w = word(i);
    return w && (w->flags & f);
  }
  bool num(std::size_t i, int min_digits, int max_digits) const {
    return is(i, Kind::kNum) && t_[i].ndig >= min_digits && t_[i].ndig <= max_digits;
  }
  bool adjacent_word_before(std::size_t i) const { return i > 0 && t_[i - 1].kind == Kind::kWord; }
  // Compares the original spelling, not the folded one, so the verb in "may 5 people" is told
  // apart from the month in "May 5".
  bool starts_lowercase_may(std::size_t i) const {
    std::string_view w = text_.substr(t_[i].b, t_[i].e - t_[i].b);
    return w == "may";
  }

  // A month word at i (with its period when it is an abbreviation); 0 when none.
  int month_at(std::size_t i, std::size_t& next) const {
    const WordInfo* w = word(i);
    if (!w || !(w->month_langs & langs_)) return 0;
    next = i + 1;
    // Only an abbreviation takes its period: "Sept." consumes it, while the period after "March"
    // is left to end the sentence.
    if ((w->abbrev_langs & langs_) && punct(next, U'.')) ++next;
    return w->month;
  }
  bool month_is_full(std::size_t i) const {
    const WordInfo* w = word(i);
    // True when at least one active language has the word as a month without marking it as an
    // abbreviation, even if another active language abbreviates it so.
    return w && (w->month_langs & langs_ & ~w->abbrev_langs);
  }

  // A day number at i: 5, 05, «05», 5th, 1-го.
  int day_at(std::size_t i, std::size_t& next, bool& quoted) const {
    std::size_t j = i;
    quoted = false;
    if (is(j, Kind::kPunct)) {
      if (!is_open_quote(t_[j].cp)) return 0;
      quoted = true;
      ++j;
    }
    if (!num(j, 1, 2) || t_[j].value < 1 || t_[j].value > 31) return 0;
    int d = t_[j].value;
    ++j;
    if (quoted) {
      // An opened quote has to be closed right after the digits, otherwise there is no day.
      if (!is(j, Kind::kPunct) || !is_close_quote(t_[j].cp)) return 0;
      ++j;
    } else if ((langs_ & kEn) && flag(j, kWordOrdinalEn)) {
      ++j;
    } else if ((langs_ & kRu) && punct(j, U'-') && flag(j + 1, kWordOrdinalRu)) {
      // "1-го" is three tokens: the number, the hyphen and the ending.
      j += 2;
    }
    next = j;
    return d;
  }

  // A four-digit year at i that does not continue into more digits or letters.
  int year_at(std::size_t i) const {
    if (!num(i, 4, 4) || t_[i].value < 1000 || t_[i].value > 2999) return 0;
    // A word glued to the year rules it out, except a Russian year word as in "2024г".
    if (is(i + 1, Kind::kWord) && !flag(i + 1, kWordYearMark)) return 0;
    // Rejects "2024.5", "2024,50" or "2024:30". With a space after the mark the next token is not
    // a number, so a year closing a sentence or clause still passes.
    if (is(i + 1, Kind::kPunct) && (t_[i + 1].cp == U'.' || t_[i + 1].cp == U',' || t_[i + 1].cp == U'/' ||
                                    t_[i + 1].cp == U':') &&
        is(i + 2, Kind::kNum))
      return 0;
    return t_[i].value;
  }

  // After a year ending before token i: an optional Russian year word (2024 г., 2024 года).
  std::size_t year_mark(std::size_t i) const {
    // Returning i unchanged means no year word was found; callers compare against it. A space is
    // consumed only together with the word that follows it.
    if (!(langs_ & kRu)) return i;
    std::size_t j = opt_space(i);
    if (!flag(j, kWordYearMark)) return i;
    ++j;
    if (flag(j - 1, kWordYearMarkDot) && punct(j, U'.')) ++j;
    return j;
  }

  // An optional ", 2024" / " 2024" / " de 2024" / " of 2024" after token i-1.
  int year_after(std::size_t i, std::size_t& next) const {
    // Some separator is required, so "5 March2024" yields no year. In "March 5, 2024" the comma
    // and the space are stepped over before the year is read. next is set only when a year is
    // returned.
    std::size_t j = i;
    bool sep = false;
    if (punct(j, U',')) {
      ++j;
      sep = true;
    }
    if (space(j)) {
      ++j;
      sep = true;
    }
    if (!sep) return 0;
    if ((flag(j, kWordConnector) && (langs_ & (kEs | kIt))) || (flag(j, kWordOf) && (langs_ & kEn))) {
      if (!space(j + 1)) return 0;
      j += 2;
    }
    int y = year_at(j);
    if (!y) return 0;
    next = year_mark(j + 1);
    return y;
  }

  // The pivot is 70: 69 becomes 2069 and 70 becomes 1970.
  static int expand_two_digit_year(int y) { return y < 70 ? 2000 + y : 1900 + y; }

  // 05.03.2024, 5/3/24, 05-03-2024, 2024-03-05.
  std::optional<Found> numeric(std::size_t i) const {
    // Expects number, mark, number, mark, number in consecutive tokens, so a space anywhere inside
    // breaks the match.
    if (!is(i + 1, Kind::kPunct) || !is(i + 3, Kind::kPunct)) return std::nullopt;
    char32_t s1 = t_[i + 1].cp, s2 = t_[i + 3].cp;
    auto is_sep = [](char32_t c) { return c == U'.' || c == U'/' || c == U'-'; };
    if (!is_sep(s1) || !is_sep(s2)) return std::nullopt;
    // A period and a slash may be mixed, but a hyphen only pairs with another hyphen.
    if (s1 != s2 && (s1 == U'-' || s2 == U'-')) return std::nullopt;
    if (!is(i + 2, Kind::kNum) || !is(i + 4, Kind::kNum)) return std::nullopt;
    // Part of a longer chain of numbers (versions, phone numbers, IP addresses).
    if (i >= 2 && is(i - 1, Kind::kPunct) && is_sep(t_[i - 1].cp) && t_[i - 1].cp != U'-' && is(i - 2, Kind::kNum))
      return std::nullopt;
    // A following mark counts as a chain only when a number comes next, so a closing period does
    // no harm. A hyphen after a dotted date is allowed, and the check to the left exempts hyphens
    // too; both ends of "01.03.2024-05.03.2024" are thus found.
    if (is(i + 5, Kind::kPunct) && (t_[i + 5].cp == s2 || (s2 != U'-' && (t_[i + 5].cp == U'.' || t_[i + 5].cp == U'/'))) &&
        is(i + 6, Kind::kNum))
      return std::nullopt;
    const Token &a = t_[i], &b = t_[i + 2], &c = t_[i + 4];
    // An ISO 8601 date-time: the time belongs to the date ("2024-03-15T14:30:00Z").
    const std::size_t after_time = a.ndig == 4 && s1 == U'-' && s2 == U'-' ? iso_time(i + 5) : i + 5;
    // When no time was read, a word touching the last number spoils the date. This also drops an
    // ISO date whose "T..." part iso_time refused.
    if (after_time == i + 5 && is(i + 5, Kind::kWord) && !flag(i + 5, kWordYearMark)) return std::nullopt;
    Found f{i, after_time};
    if (a.ndig == 4) {
      // Year first needs the same mark twice: "2024/03/05" fits, "2024.03/05" does not.
      if (s1 != s2 || b.ndig > 2 || c.ndig > 2) return std::nullopt;
      f.year = a.value, f.month = b.value, f.day = c.value;
    } else {
      if (a.ndig > 2 || b.ndig > 2) return std::nullopt;
      if (c.ndig == 4) {
        f.year = c.value;
      } else if (c.ndig == 2 && s1 != U'-') {
        // A two-digit year is accepted after a period or slash but not in the hyphen form, so
        // "05-03-24" is no date.
        f.year = expand_two_digit_year(c.value);
      } else {
        return std::nullopt;
      }
      // A first number above 12 is the day; a second one above 12 is the day with the month
      // before it ("5-20-2021", "5/20/2021"); two that could both be months are read day
      // first, except with slashes and English first.
      bool month_first = false;
      if (a.value > 12) month_first = false;
      else if (b.value > 12) month_first = true;
      else if (s1 == U'/' && s2 == U'/') month_first = month_first_;
      f.day = month_first ? b.value : a.value;
      f.month = month_first ? a.value : b.value;
    }
    // Also catches a pair where both numbers exceed 12, since one of them then lands in the month.
    if (!is_valid_date(f.year, f.month, f.day)) return std::nullopt;
    // A Russian year word is looked for only when the match did not already extend over a time.
    if (f.end == i + 5) f.end = year_mark(f.end);
    return f;
  }

  // "T14:30", "T14:30:00", "T14:30:00.123", then "Z", "+02:00", "-0500" or nothing, after an
  // ISO date ending before token i; the token after the time when there is one, else i.
  std::size_t iso_time(std::size_t i) const {
    // The "T" has to be a word token of its own, which holds because digits stand on both sides of
    // it.
    if (!is(i, Kind::kWord) || t_[i].e - t_[i].b != 1 || (text_[t_[i].b] | 0x20) != 't') return i;
    auto two_digits = [&](std::size_t k, int max) { return num(k, 2, 2) && t_[k].value <= max; };
    if (!two_digits(i + 1, 23) || !punct(i + 2, U':') || !two_digits(i + 3, 59)) return i;
    std::size_t j = i + 4;
    // Seconds go up to 60 to admit a leap second.
    if (punct(j, U':') && two_digits(j + 1, 60)) {
      j += 2;
      if ((punct(j, U'.') || punct(j, U',')) && num(j + 1, 1, 9)) j += 2;
    }
    if (is(j, Kind::kWord) && t_[j].e - t_[j].b == 1 && (text_[t_[j].b] | 0x20) == 'z') {
      ++j;
    } else if ((punct(j, U'+') || punct(j, U'-')) && two_digits(j + 1, 14)) {
      j += 2;
      // The minutes of the offset are optional, so "+02" alone is accepted as well as "+02:00".
      if (punct(j, U':') && two_digits(j + 1, 59)) j += 2;
    } else if ((punct(j, U'+') || punct(j, U'-')) && num(j + 1, 4, 4)) {
      j += 2;
    }
    // Glued to more letters or digits, it is some other code.
    if (is(j, Kind::kWord) || is(j, Kind::kNum) || (is(j, Kind::kPunct) && is(j + 1, Kind::kNum) &&
                                                     (t_[j].cp == U':' || t_[j].cp == U'.')))
      return i;
    return j;
  }

  // 05/2021, 05.2021, 05-2021: a two-digit month and a four-digit year.
  std::optional<Found> month_year_numeric(std::size_t i) const {
    // Exactly two digits are required, so "5/2021" is not read as a month.
    if (!num(i, 2, 2) || t_[i].value < 1 || t_[i].value > 12) return std::nullopt;
    if (!is(i + 1, Kind::kPunct)) return std::nullopt;
    const char32_t sep = t_[i + 1].cp;
    if (sep != U'/' && sep != U'.' && sep != U'-') return std::nullopt;
    if (!num(i + 2, 4, 4) || t_[i + 2].value < 1900 || t_[i + 2].value > 2099) return std::nullopt;
    // Part of a longer chain of numbers (a full date, a reference "12/05/2021/7", a decimal).
    if (i >= 2 && is(i - 1, Kind::kPunct) && is(i - 2, Kind::kNum)) return std::nullopt;
    // A comma is let through, so a list such as "05/2021,06/2021" still gives its months.
    if (is(i + 3, Kind::kPunct) && is(i + 4, Kind::kNum) && t_[i + 3].cp != U',') return std::nullopt;
    if (is(i + 3, Kind::kWord) && !flag(i + 3, kWordYearMark)) return std::nullopt;
    Found f{i, year_mark(i + 3)};
    f.year = t_[i + 2].value;
    f.month = t_[i].value;
    // The day is filler; the precision tells readers that it was not written.
    f.day = 1;
    f.precision = Precision::kMonth;
    return f;
  }

  // 5 марта 2024 г., «05» марта 2024 года, 1-го января, 5th of March, 2024, 3. März 2024,
  // 15 de julio de 2025, 5-Mar-2024, the 5th day of March.
  std::optional<Found> day_first(std::size_t i) const {
    std::size_t j;
    bool quoted;
    int d = day_at(i, j, quoted);
    if (!d) return std::nullopt;
    // The fraction of a decimal number ("10.5 March") is no day.
    if (!quoted && i >= 2 && is(i - 2, Kind::kNum) && (punct(i - 1, U'.') || punct(i - 1, U','))) return std::nullopt;
    bool hyphen_form = false;
    std::size_t k = j;
    // j == i + 1 means that the day was a bare number: after an ordinal ending, a period or hyphen
    // does not lead on to the month.
    if (punct(k, U'.') && !quoted && j == i + 1) {
      k = opt_space(k + 1);  // German "3. März"
    } else if (punct(k, U'-') && !quoted && j == i + 1) {
      hyphen_form = true;
      ++k;
    } else if (space(k)) {
      ++k;
    } else if (!quoted) {
      return std::nullopt;
    }
    if (!hyphen_form) {
      // A linking word counts only when a space follows it; otherwise k stays put and month_at
      // fails on that word.
      if (flag(k, kWordConnector) && (langs_ & (kEs | kIt)) && space(k + 1)) {
        k += 2;
      } else if ((langs_ & kEn) && flag(k, kWordOf) && space(k + 1)) {
        k += 2;
      } else if ((langs_ & kEn) && flag(k, kWordDayNoun) && space(k + 1) && flag(k + 2, kWordOf) && space(k + 3)) {
        // Skips four tokens, "day", space, "of", space, to land on the month in "5th day of
        // March".
        k += 4;
      }
    }
    std::size_t after_month;
    int m = month_at(k, after_month);
    if (!m) return std::nullopt;
    Found f{i, after_month};
    f.day = d;
    f.month = m;
    if (hyphen_form) {
      // The hyphenated form must carry a year, so "5-Mar" alone is rejected.
      if (!punct(after_month, U'-') || !(num(after_month + 1, 4, 4) || num(after_month + 1, 2, 2)))
        return std::nullopt;
      const Token& y = t_[after_month + 1];
      f.year = y.ndig == 4 ? y.value : expand_two_digit_year(y.value);
      f.end = after_month + 2;
      // Refuses a longer code such as "5-Mar-2024-7".
      if (is(f.end, Kind::kWord) || (is(f.end, Kind::kPunct) && is(f.end + 1, Kind::kNum) && t_[f.end].cp != U','))
        return std::nullopt;
    } else {
      std::size_t after_year;
      int y = year_after(after_month, after_year);
      if (y) {
        f.year = y;
        f.end = after_year;
      } else {
        // Without a year the evidence is thin, so the month must be a full name and not the
        // lower-case "may".
        if (!month_is_full(k) || starts_lowercase_may(k)) return std::nullopt;
        f.precision = Precision::kMonthDay;
        f.end = k + 1;  // never the period of a full month name
      }
    }
    // A date without a year is tested against 2000, a leap year, so 29 February is kept. When "31
    // April 2024" fails here, the search goes on and still finds "April 2024" from the month word.
    if (f.precision == Precision::kDay ? !is_valid_date(f.year, f.month, f.day)
                                       : !is_valid_date(2000, f.month, f.day))
      return std::nullopt;
    return f;
  }

  // March 5, 2024; March 5th; Sept 9; July 2024; июле 2024 года; marzo de 2024.
  std::optional<Found> month_first(std::size_t i) const {
    std::size_t k;
    int m = month_at(i, k);
    if (!m) return std::nullopt;
    // Month, day and optional year.
    if (space(k) && num(k + 1, 1, 2) && t_[k + 1].value >= 1 && t_[k + 1].value <= 31 && !starts_lowercase_may(i)) {
      int d = t_[k + 1].value;
      std::size_t q = k + 2;
      if ((langs_ & kEn) && flag(q, kWordOrdinalEn)) ++q;
      // Recognises "March 5:30", "March 5.5" and "March 5%", where the number is a time or an
      // amount, not a day.
      bool time_or_decimal = (punct(q, U':') || punct(q, U'.') || punct(q, U'%')) && is(q + 1, Kind::kNum);
      bool glued = is(q, Kind::kWord) || punct(q, U'%');
      if (!time_or_decimal && !glued) {
        Found f{i, q};
        f.month = m;
        f.day = d;
        std::size_t after_year;
        if (int y = year_after(q, after_year)) {
          f.year = y;
          f.end = after_year;
          // An impossible day falls through to the month-and-year forms below.
          if (is_valid_date(f.year, f.month, f.day)) return f;
        } else if (is_valid_date(2000, m, d) && !(punct(q, U',') && is(q + 1, Kind::kNum))) {
          // Not reached for "March 5,000", where a comma directly followed by digits marks a
          // thousands group.
          f.precision = Precision::kMonthDay;
          return f;
        }
      }
    }
    // Month and year, also joined by a hyphen ("May-2021").
    std::size_t after_year;
    if (punct(k, U'-') && !starts_lowercase_may(i)) {
      if (int y = year_at(k + 1)) {
        Found f{i, year_mark(k + 2)};
        f.year = y;
        f.month = m;
        f.day = 1;
        f.precision = Precision::kMonth;
        return f;
      }
    }
    // Lower-case "may" is accepted here, since a year right after it makes the month reading
    // clear.
    if (int y = year_after(k, after_year)) {
      Found f{i, after_year};
      f.year = y;
      f.month = m;
      f.day = 1;
      f.precision = Precision::kMonth;
      return f;
    }
    return std::nullopt;
  }

  // "Monday, March 5, 2024" (the weekday is part of the date) or a weekday alone (relative).
  std::optional<Found> weekday(std::size_t i) const {
    std::size_t p = i + 1;
    bool sep = false;
    if (punct(p, U',')) ++p, sep = true;
    if (space(p)) ++p, sep = true;
    if (sep && p < n_) {
      std::optional<Found> inner;
      if (is(p, Kind::kNum) || is(p, Kind::kPunct)) inner = day_first(p);
      else if (word(p) && (word(p)->month_langs & langs_)) inner = month_first(p);
      // Only a date with a day absorbs the weekday. In "Monday, March 2024" the weekday becomes a
      // relative match of its own and the month is found separately afterwards.
      if (inner && inner->precision != Precision::kMonth && inner->precision != Precision::kYear) {
        inner->begin = i;
        return inner;
      }
    }
    // A lone weekday needs a reference date, which parsing does not have.
    if (parse_mode_) return std::nullopt;
    Found f{i, i + 1};
    f.relative = true;
    f.weekday = t_[i].info->weekday;
    return f;
  }

  // A year alone in a date context: "until 2025", "до 2025 года", "2022 год", "in 2023".
  std::optional<Found> year_alone(std::size_t i) const {
    int y = year_at(i);
    if (!y) return std::nullopt;
    if (i >= 2 && is(i - 1, Kind::kPunct) && is(i - 2, Kind::kNum)) {
      char32_t c = t_[i - 1].cp;
      // The four digits are the tail of a longer number or date, as in "10.2024".
      if (c == U'.' || c == U'/' || c == U'-' || c == U',' || c == U':') return std::nullopt;
    }
    if (is(i + 1, Kind::kPunct) && (t_[i + 1].cp == U'-' || t_[i + 1].cp == U'–') && is(i + 2, Kind::kNum))
      return std::nullopt;  // a range such as 2020-2022 is not one year
    Found f{i, i + 1};
    f.year = y;
    f.month = 1;
    f.day = 1;
    f.precision = Precision::kYear;
    // An explicit Russian year word is enough context by itself, so the checks on neighbouring
    // words are skipped.
    std::size_t marked = year_mark(i + 1);
    if (marked != i + 1) {
      f.end = marked;
      return f;
    }
    // In parse mode the caller already presents the surface as a date, so a bare year needs no
    // context.
    if (parse_mode_) return f;
    // Tighter than year_at: in running text a number such as 1500 is more likely a quantity.
    if (y < 1900 || y > 2099) return std::nullopt;
    // Date context on the left: a preposition or "year".
    std::size_t p = i;
    if (p > 0 && space(p - 1)) --p;
    if (p == 0) return std::nullopt;
    // The word must stand directly to the left, with at most one space token between.
    const WordInfo* w = word(p - 1);
    if (!w || !((w->prep_langs & langs_) || ((w->flags & kWordYearNoun) && (langs_ & kEn)))) return std::nullopt;
    // ... and no amount on the right: "до 2000 рублей", "by 2000 shares".
    std::size_t q = opt_space(i + 1);
    if (flag(q, kWordUnit) || punct(q, U'%') || punct(q, U'$') || punct(q, U'€')) return std::nullopt;
    return f;
  }

  int italian_day(std::size_t i) const {
    // Numerals outside 1 to 31 give 0, which the caller takes as no day.
    if (num(i, 1, 2)) return t_[i].value >= 1 && t_[i].value <= 31 ? t_[i].value : 0;
    const WordInfo* w = word(i);
    return w ? w->it_day : 0;
  }
  int italian_year(std::size_t i) const {
    if (int y = year_at(i)) return y;
    // Also guards the direct index into the tokens on the next lines, since is() fails past the
    // end.
    if (!is(i, Kind::kWord)) return 0;
    std::string lower;
    lower_word(text_.substr(t_[i].b, t_[i].e - t_[i].b), lower);
    auto y = italian_year_word(lower);
    return y ? *y : 0;
  }

  // L'anno duemilaventiquattro, il giorno dieci del mese di marzo
  // il [giorno] dieci [del mese di | di] marzo duemilaventiquattro; addì dieci marzo 2024.
  std::optional<Found> italian(std::size_t i) const {
    Found f{i, i};
    std::size_t j = i;
    int year = 0;
    // The deed style puts the year first. In "L'anno duemilaventiquattro, il giorno dieci" the
    // year is token 4 and the comma token 5; j then moves to "il" at 7 and on to the day at 11.
    // Both the straight and the curly apostrophe are accepted.
    if (t_[i].e - t_[i].b == 1) {  // L'anno <year>, il giorno ...
      if (!(punct(j + 1, U'\'') || punct(j + 1, U'’')) || !flag(j + 2, kWordAnno) || !space(j + 3)) return std::nullopt;
      year = italian_year(j + 4);
      if (!year || !punct(j + 5, U',')) return std::nullopt;
      j = opt_space(j + 6);
      if (!flag(j, kWordIl) || !space(j + 1) || !flag(j + 2, kWordGiorno) || !space(j + 3)) return std::nullopt;
      j += 4;
    } else if (flag(j, kWordIl)) {
      if (!space(j + 1)) return std::nullopt;
      j += 2;
      if (flag(j, kWordGiorno) && space(j + 1)) j += 2;
    } else if (flag(j, kWordAddi)) {
      if (!space(j + 1)) return std::nullopt;
      j += 2;
    } else {
      return std::nullopt;
    }
    int d = italian_day(j);
    if (!d || !space(j + 1)) return std::nullopt;
    j += 2;
    if (flag(j, kWordDel) && space(j + 1) && flag(j + 2, kWordMese) && space(j + 3) && flag(j + 4, kWordDi) &&
        space(j + 5))
      j += 6;
    else if (flag(j, kWordDi) && space(j + 1))
      j += 2;
    const WordInfo* mw = word(j);
    // The month must be a full Italian name, whichever other languages are active.
    if (!mw || !(mw->month_langs & kIt) || (mw->abbrev_langs & kIt)) return std::nullopt;
    int m = mw->month;
    f.end = j + 1;
    // When the opening gave no year, one must follow the month, so "il dieci marzo" alone is not
    // matched by this reader.
    if (!year) {
      if (!space(j + 1)) return std::nullopt;
      year = italian_year(j + 2);
      if (!year) return std::nullopt;
      f.end = j + 3;
    }
    if (!is_valid_date(year, m, d)) return std::nullopt;
    f.year = year, f.month = m, f.day = d;
    return f;
  }

  std::string_view text_;
  const std::vector<Token>& t_;
  std::size_t n_;
  std::uint8_t langs_;
  bool month_first_;
  bool parse_mode_;
};

// Gives non-overlapping matches in text order. After a match the scan resumes at its end, which
// lies past its start, so the loop moves forward.
std::vector<Found> find_all(std::string_view text, const std::vector<Token>& tokens, std::uint8_t langs,
                            bool month_first, bool parse_mode) {
  std::vector<Found> out;
  Matcher matcher(text, tokens, langs, month_first, parse_mode);
  for (std::size_t i = 0; i < tokens.size();) {
    const Token& t = tokens[i];
    // A cheap filter that has to admit whatever at() can start from. Words of one byte pass
    // without a table entry because of the "L" in L'anno.
    bool candidate = t.kind == Kind::kNum || (t.kind == Kind::kWord && (t.info || t.e - t.b == 1)) ||
                     (t.kind == Kind::kPunct && is_open_quote(t.cp));
    if (candidate) {
      if (auto f = matcher.at(i)) {
        out.push_back(*f);
        i = f->end;
        continue;
      }
    }
    ++i;
  }
  return out;
}

// Only the first language decides how 03/04/2024 is read; English further down the list has no
// effect.
bool month_first_for(const std::vector<std::string>& languages) { return !languages.empty() && languages[0] == "en"; }

CalendarDate today_utc() {
  using namespace std::chrono;
  year_month_day ymd{floor<days>(system_clock::now())};
  return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

// Fills the parts that were not written, so a search result carries a full date; its precision
// tells which parts are real.
CalendarDate resolve(const Found& f, const CalendarDate& ref) {
  using namespace std::chrono;
  if (f.relative) {
    if (!f.weekday) return ref;
    sys_days base{year{ref.year} / month{unsigned(ref.month)} / day{unsigned(ref.day)}};
    unsigned today = weekday{base}.iso_encoding();
    // Days until the next such weekday, counting today: from a Friday (5) to Monday (1) it is (1 -
    // 5 + 7) % 7 = 3, and the same weekday gives 0. Adding 7 keeps the remainder from going
    // negative.
    int ahead = (f.weekday - int(today) + 7) % 7;
    year_month_day ymd{base + days{ahead}};
    return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
  }
  switch (f.precision) {
    case Precision::kDay:
      return {f.year, f.month, f.day};
    case Precision::kMonth:
      return {f.year, f.month, 1};
    case Precision::kYear:
      return {f.year, 1, 1};
    case Precision::kMonthDay: {
      // Clamps to the length of the month in the reference year, so 29 February becomes 28
      // February when that year is 2023.
      int d = std::min(f.day, days_in_month(ref.year, f.month));
      return {ref.year, f.month, d};
    }
  }
  return {f.year, f.month, f.day};
}

}  // namespace

std::vector<DateMatch> search_dates(std::string_view text, const std::vector<std::string>& languages,
                                    const std::optional<CalendarDate>& reference) {
  // Validity is tested before tokenizing because the tokenizer decodes characters on the
  // assumption of valid UTF-8.
  if (text.empty() || !utf8::is_valid(text)) return {};
  return search_dates(utf8::OffsetMap(text), languages, reference);
}

std::vector<DateMatch> search_dates(const utf8::OffsetMap& map, const std::vector<std::string>& languages,
                                    const std::optional<CalendarDate>& reference) {
  std::vector<DateMatch> out;
  const std::string_view text = map.text();
  std::uint8_t langs = language_mask(languages);
  // No language in the list was recognised, so no word or number form is tried.
  if (!langs || text.empty()) return out;
  std::vector<Token> tokens = tokenize(text, DateWords::instance());
  std::vector<Found> found = find_all(text, tokens, langs, month_first_for(languages), false);
  if (found.empty()) return out;
  // Read once and only after something was found, so the matches of one call share the same
  // reference day.
  CalendarDate ref = reference ? *reference : today_utc();
  out.reserve(found.size());
  for (const Found& f : found) {
    DateMatch m;
    // f.end is exclusive, so the last token of the match is the one before it. These are byte
    // offsets; the map converts them to code points.
    std::size_t b = tokens[f.begin].b, e = tokens[f.end - 1].e;
    m.start = map.code_point(b);
    m.end = map.code_point(e);
    m.text = std::string(text.substr(b, e - b));
    m.date = resolve(f, ref);
    m.precision = f.precision;
    m.relative = f.relative;
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<ParsedDate> parse_date(std::string_view surface, const std::vector<std::string>& languages) {
  std::uint8_t langs = language_mask(languages);
  if (!langs || surface.empty() || !utf8::is_valid(surface)) return std::nullopt;
  std::vector<Token> tokens = tokenize(surface, DateWords::instance());
  std::vector<Found> found = find_all(surface, tokens, langs, month_first_for(languages), true);
  // Two dates in one surface are ambiguous, so the result is empty just as for none.
  if (found.size() != 1 || found[0].relative) return std::nullopt;
  const Found& f = found[0];
  // Words and punctuation around the date are tolerated, but a stray number is not: "5 March 2024,
  // 10" is refused.
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if ((i < f.begin || i >= f.end) && tokens[i].kind == Kind::kNum) return std::nullopt;
  ParsedDate p;
  p.precision = f.precision;
  switch (f.precision) {
    case Precision::kDay:
      p.date = {f.year, f.month, f.day};
      break;
    case Precision::kMonth:
      // Parts not written are set to 0 here, unlike in resolve, so a missing day is not mistaken
      // for the first.
      p.date = {f.year, f.month, 0};
      break;
    case Precision::kYear:
      p.date = {f.year, 0, 0};
      break;
    case Precision::kMonthDay:
      p.date = {0, f.month, f.day};
      break;
  }
  return p;
}

std::optional<std::string> parse_iso_date(std::string_view surface, const std::vector<std::string>& languages) {
  auto p = parse_date(surface, languages);
  // A month, a year or a day without a year is refused, because an ISO string would have to invent
  // the rest.
  if (!p || p->precision != Precision::kDay) return std::nullopt;
  return p->date.iso();
}

}  // namespace quorvel::dates
