/*
 * Pins down how dates are found in running text and how a single surface is turned into a
 * comparable key. Searching works with a fixed reference day and fills missing parts to get a full
 * date, while parsing takes no reference and leaves missing parts out of the key. Tables list the
 * accepted spellings and, just as important, numbers that must be left alone. A last test runs the
 * same search on several threads to show that calls do not disturb each other.
 */
#include "core/dates/date_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvel::dates {
namespace {

// The order matters: with Russian first, slashed dates are read day first, so 1/2/24 is 1 February
// 2024.
const std::vector<std::string> kRuEn{"ru", "en"};
const std::vector<std::string> kAll{"ru", "en", "es", "de", "it"};
// Fixes the results that depend on today: "now" becomes 2024-06-15, "Monday" the following
// 2024-06-17, and "15 декабря" takes the year 2024.
const CalendarDate kRef{2024, 6, 15};  // a Saturday

struct SearchCase {
  const char* text;
  std::vector<std::string> expected;  // "surface=date" in text order
};

// Joins the matched text and the ISO date, so a case fails when the date is right but the match is
// cut too short or too long. Every search gets the same reference day.
std::vector<std::string> search(const std::string& text, const std::vector<std::string>& langs) {
  std::vector<std::string> out;
  for (const auto& m : search_dates(text, langs, kRef)) out.push_back(m.text + "=" + m.date.iso());
  return out;
}

TEST(DateSearch, FindsContractDatesInRussianAndEnglish) {
  // Missing parts are filled with the first month or day: "July 2024" gives 2024-07-01 and "2025"
  // gives 2025-01-01. The surface keeps the words that belong to the date, such as "года", but not
  // a preposition before it.
  const SearchCase cases[] = {
      {"Договор заключён 5 марта 2024 г. в Москве", {"5 марта 2024 г.=2024-03-05"}},
      {"г. Москва «05» марта 2024 года", {"«05» марта 2024 года=2024-03-05"}},
      {"не позднее 1-го января 2025 года", {"1-го января 2025 года=2025-01-01"}},
      {"в июле 2024 года стороны", {"июле 2024 года=2024-07-01"}},
      {"оплата до 31.12.2025 включительно", {"31.12.2025=2025-12-31"}},
      {"срок: 31.12.2025 г.", {"31.12.2025 г.=2025-12-31"}},
      {"Signed on the 5th of March, 2024 by", {"5th of March, 2024=2024-03-05"}},
      {"this 5th day of March, 2024", {"5th day of March, 2024=2024-03-05"}},
      {"Effective July 2024.", {"July 2024=2024-07-01"}},
      {"on 21 November 2023 the", {"21 November 2023=2023-11-21"}},
      {"Monday, March 5, 2024", {"Monday, March 5, 2024=2024-03-05"}},
      {"1/2/24 and 2024-03-15 and Sept 9", {"1/2/24=2024-02-01", "2024-03-15=2024-03-15", "Sept 9=2024-09-09"}},
      {"due 5-Mar-2024", {"5-Mar-2024=2024-03-05"}},
      {"The term lasts until 2025.", {"2025=2025-01-01"}},
      {"2022 год в", {"2022 год=2022-01-01"}},
      {"from 2020 to 2022", {"2020=2020-01-01", "2022=2022-01-01"}},
      {"Monday at 10:30", {"Monday=2024-06-17"}},
      {"Do it now", {"now=2024-06-15"}},
      {"до 15 декабря", {"15 декабря=2024-12-15"}},
      // ISO 8601 date-times: the time and zone are part of the date.
      {"logged 2024-03-15T14:30:00Z by", {"2024-03-15T14:30:00Z=2024-03-15"}},
      {"at 2024-03-15T14:30:00.123+02:00.", {"2024-03-15T14:30:00.123+02:00=2024-03-15"}},
      {"at 2024-03-15T14:30-0500", {"2024-03-15T14:30-0500=2024-03-15"}},
      // US order with hyphens when the second number can only be a day.
      {"born 5-20-2021 in", {"5-20-2021=2021-05-20"}},
      // Month and year.
      {"since May-2021 and 05/2021 and 11.2023", {"May-2021=2021-05-01", "05/2021=2021-05-01", "11.2023=2023-11-01"}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.text, kRuEn), c.expected) << c.text;
}

TEST(DateSearch, LeavesNumbersThatAreNoDatesAlone) {
  // Many of these contain a piece that would be a date on its own, such as 1.2.3 in 1.2.3.4. The
  // whole token has to fail, so a search that falls back to a shorter match breaks these cases.
  const char* texts[] = {
      "штраф до 2000 рублей",        // an amount after a preposition
      "version 1.2.3.4",             // a chain of numbers
      "IP 10.12.20.5",
      "31.02.2024",                  // no such day
      "тел. 23-45-67",               // hyphens need a four-digit year
      "Clause 3 may be amended",     // the verb, not the month
      "the years 2020-2022",         // a range is not one year
      "at 10.5 March",               // no day 10.5
      "Room 1999",                   // no date context
      "2024-03-15T25:00",            // no such hour: the date alone is not glued to it
      "ref 12/2021/7",               // a chain of numbers
      "item 13/2021",                // no month 13
      "5/2021",                      // a one-digit month is a reference number
      "may-2021",                    // the verb, lower case
  };
  for (const char* t : texts) EXPECT_EQ(search(t, kRuEn), std::vector<std::string>{}) << t;
}

TEST(DateSearch, OffsetsAreCodePoints) {
  auto m = search_dates("Дата: 5 марта 2024 г.", kRuEn, kRef);
  // Stops the test here when the count is wrong, since the lines below index the first match.
  ASSERT_EQ(m.size(), 1u);
  // "Дата: " is six code points but ten bytes in UTF-8, so a byte offset would give 10 here.
  EXPECT_EQ(m[0].start, 6);
  // The end is exclusive: the match has 15 code points, and 6 + 15 = 21.
  EXPECT_EQ(m[0].end, 21);
  EXPECT_EQ(m[0].precision, Precision::kDay);
}

TEST(DateSearch, OtherLanguagesOnlyWhenAsked) {
  // The Spanish date is whole and valid, so only the language list keeps it from being found.
  EXPECT_EQ(search("el 15 de julio de 2025", kRuEn), std::vector<std::string>{});
  EXPECT_EQ(search("el 15 de julio de 2025", {"es"}), std::vector<std::string>{"15 de julio de 2025=2025-07-15"});
  EXPECT_EQ(search("am 3. März 2024", {"de"}), std::vector<std::string>{"3. März 2024=2024-03-03"});
  // Day and year are spelled out as words, dieci for 10 and duemilaventiquattro for 2024, and the
  // opening "addì" is part of the match.
  EXPECT_EQ(search("addì dieci marzo duemilaventiquattro", {"it"}),
            std::vector<std::string>{"addì dieci marzo duemilaventiquattro=2024-03-10"});
}

TEST(DateSearch, InvalidUtf8AndEmptyInputYieldNothing) {
  EXPECT_TRUE(search_dates("", kRuEn).empty());
  // The text holds a valid date after the bad bytes, so the empty result shows that the whole
  // input is given up, not just the broken part.
  EXPECT_TRUE(search_dates("\xff\xfe 05.03.2024", kRuEn).empty());
}

struct ParseCase {
  const char* surface;
  const char* key;  // nullptr: no date
};

TEST(DateParse, SameDayDifferentSpellings) {
  // The key shows how much is known: 2024-03-05 for a full date, 2024-03 without a day, 2025 for a
  // year and --01-01 without a year. Words around a date are tolerated, as in "until 2025", but a
  // digit outside it or a second date makes the result empty. Relative words have no key. The 29th
  // of February passes for 2024 and fails for 2023, which is no leap year.
  const ParseCase cases[] = {
      {"05.03.2024", "2024-03-05"},
      {"5 марта 2024 г.", "2024-03-05"},
      {"March 5, 2024", "2024-03-05"},
      {"5th of March, 2024", "2024-03-05"},
      {"2024-03-05", "2024-03-05"},
      {"5 de marzo de 2024", "2024-03-05"},
      {"5. März 2024", "2024-03-05"},
      {"5 marzo 2024", "2024-03-05"},
      {"il giorno cinque del mese di marzo duemilaventiquattro", "2024-03-05"},
      {"L'anno duemilaventiquattro, il giorno cinque del mese di marzo", "2024-03-05"},
      {"«05» марта 2024 года", "2024-03-05"},
      {"5-Mar-24", "2024-03-05"},
      {"3. Mär. 2024", "2024-03-03"},
      {"März 2024", "2024-03"},
      {"July 2024", "2024-07"},
      {"июле 2024 года", "2024-07"},
      {"mayo de 2024", "2024-05"},
      {"until 2025", "2025"},
      {"2022 год", "2022"},
      {"1-го января", "--01-01"},
      {"5 de mayo", "--05-05"},
      {"millenovecentonovantanove", nullptr},
      {"addì primo gennaio millenovecentonovantanove", "1999-01-01"},
      {"29.02.2023", nullptr},
      {"29.02.2024", "2024-02-29"},
      {"Monday", nullptr},
      {"now", nullptr},
      {"2024-03-05T09:15:00Z", "2024-03-05"},
      {"3-5-2024", "2024-05-03"},
      {"5-20-2021", "2021-05-20"},
      {"May-2021", "2021-05"},
      {"05/2021", "2021-05"},
      {"03.2024", "2024-03"},
      {"5 марта 2024 г. и 6 марта 2024 г.", nullptr},  // two dates
      {"№ 12 от 5 марта 2024", nullptr},                // a digit outside the date
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto p = parse_date(c.surface, kAll);
    if (c.key) {
      // Has to stop the test rather than go on, because the next line dereferences the result.
      ASSERT_TRUE(p.has_value()) << c.surface;
      EXPECT_EQ(p->key(), c.key) << c.surface;
    } else {
      EXPECT_FALSE(p.has_value()) << c.surface << " -> " << (p ? p->key() : "");
    }
  }
}

TEST(DateParse, DayFirstOrMonthFirst) {
  // Periods and hyphens: day first in every language.
  EXPECT_EQ(parse_iso_date("03.04.2024", {"en"}), "2024-04-03");
  EXPECT_EQ(parse_iso_date("03-04-2024", {"en"}), "2024-04-03");
  // Slashes: month first only when English comes first; a number above 12 decides alone.
  EXPECT_EQ(parse_iso_date("3/4/2024", {"en", "ru"}), "2024-03-04");
  // The same text as above with the languages swapped: Russian first makes 3 the day.
  EXPECT_EQ(parse_iso_date("3/4/2024", {"ru", "en"}), "2024-04-03");
  // English order would make 13 the month, which is impossible, so it becomes the day. The next
  // line is the mirror case, where 13 in second place overrides the Russian order.
  EXPECT_EQ(parse_iso_date("13/4/2024", {"en"}), "2024-04-13");
  EXPECT_EQ(parse_iso_date("4/13/2024", {"ru"}), "2024-04-13");
  // Two-digit years.
  EXPECT_EQ(parse_iso_date("01.02.69", {"ru"}), "2069-02-01");
  // The century changes between 69 and 70: one step up moves the year from 2069 back to 1970.
  EXPECT_EQ(parse_iso_date("01.02.70", {"ru"}), "1970-02-01");
  // Year first.
  EXPECT_EQ(parse_iso_date("2024/03/05", {"en"}), "2024-03-05");
  // Month and year is no full date.
  EXPECT_EQ(parse_iso_date("July 2024", {"en"}), std::nullopt);
}

TEST(DateSearch, ConcurrentCallsAgree) {
  const std::string text = "Договор от 5 марта 2024 г.; signed March 5, 2024; until 2025; 01.02.2024.";
  // Computed once before the threads start and only read afterwards, so it needs no lock.
  auto expected = search(text, kRuEn);
  std::vector<std::thread> threads;
  // Atomic because all four threads may add to it at once; the total is checked on the main
  // thread.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (search(text, kRuEn) != expected) ++mismatches;
    });
  // The threads hold references to the text, the expected list and the counter, so they must end
  // before the count is read and before these locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace quorvel::dates
