/*
 * Checks which dates are taken from a block of text, both through whole detection and through the
 * separate steps behind it. Detection combines fixed patterns with a broader search: a search
 * result that merely overlaps a pattern match is dropped, and one that extends it takes its place.
 * The search's results are kept in check by false-positive rules that read the surrounding text
 * and by the trimming of trailing connectors. The language hint decides which language packs may
 * veto a match, but does not limit their patterns.
 */
#include "core/detection/regex_detectors/date_detector.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Runs one block through the detector and returns the texts found, checking on the way that every
// entity has the date type, the detector's name and no language, even when a hint was given.
std::vector<std::string> found(const std::string& text, std::optional<std::string> hint = std::nullopt) {
  // Built once and shared by all calls, so detect must not carry anything over from one text to
  // the next.
  static const DateDetector detector;
  DetectionContext ctx;
  ctx.language_hint = std::move(hint);
  std::vector<std::string> out;
  for (const auto& e : detector.detect({TextBlock{"line/0", text, {}, std::nullopt}}, ctx)) {
    EXPECT_EQ(e.type(), TokenType::DATE);
    EXPECT_EQ(e.detector(), "date");
    EXPECT_FALSE(e.language().has_value());
    out.push_back(e.text());
  }
  // The order is by bytes, not by position, and the expected lists must follow it: capitals come
  // before small letters, so "Sept 9" stands before "march 5".
  std::sort(out.begin(), out.end());
  return out;
}

using V = std::vector<std::string>;

TEST(DateDetector, PatternAndSearchPasses) {
  struct Case {
    const char* text;
    V expected;  // sorted
  } cases[] = {
      {"Дата: 01.02.2024", {"01.02.2024"}},  // the search's own result overlaps and is skipped
      {"on 1/2/24 and 2024-03-15", {"1/2/24", "2024-03-15"}},
      {"signed March 5, 2024; march 5; Sept 9", {"March 5, 2024", "Sept 9", "march 5"}},
      {"Договор от 5 марта 2024 г. заключён", {"5 марта 2024 г."}},
      {"«05» марта 2024 года", {"«05» марта 2024 года"}},
      {"The term lasts until 2025.", {"2025"}},
      {"2022 год в", {"2022 год"}},
      {"года", {}},
      {"Effective July 2024 and the 5th of March, 2024.", {"5th of March, 2024", "July 2024"}},
      // ISO 8601 date-times whole, at the end of a sentence too; US hyphen order; month-year.
      {"Signed 2024-03-15T14:30:00Z.", {"2024-03-15T14:30:00Z"}},
      {"received 2024-03-15T14:30:00.250+01:00, then", {"2024-03-15T14:30:00.250+01:00"}},
      {"Born 5-20-2021 in Ohio", {"5-20-2021"}},
      {"valid since May-2021 and until 05/2021", {"05/2021", "May-2021"}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.expected) << c.text;
}

// A date is never masked in part: the German month-and-year shape takes "November 2023"
// out of the English "21 November 2023", and the longer search result replaces it.
TEST(DateDetector, LongerSearchResultReplacesPatternMatchItExtends) {
  EXPECT_EQ(found("It was signed on 21 November 2023 in London.", "en"), V{"21 November 2023"});
  EXPECT_EQ(found("Signed 3 April 2024 and 7 August 2025.", "en"), (V{"3 April 2024", "7 August 2025"}));
  // Checks the span as well as the text: "on " takes positions 0 to 2, and the 16 characters of
  // the date run from 3 up to, but not including, 19.
  auto entities = DateDetector().detect({TextBlock{"b", "on 21 November 2023", {}, std::nullopt}}, {});
  ASSERT_EQ(entities.size(), 1u);
  EXPECT_EQ(entities[0].span().start(), 3);
  EXPECT_EQ(entities[0].span().end(), 19);
}

struct FpCase {
  const char* text;
  const char* substring;  // located at its first occurrence
  bool false_positive;
};

// The rules judge a candidate by its surroundings, so they get the whole text and the candidate's
// range in it. The same "5th" is refused in "the 5th item" and kept in "the 5th of March 2024".
TEST(DateDetector, SearchFalsePositiveRules) {
  const FpCase cases[] = {
      {"do it now", "now", true},
      {"x 5 y", "5", true},                                  // one character
      {"pay $100 today", "$100", true},
      {"a 50% share", "50%", true},
      {"ratio 3,5 here", "3,5", true},
      {"in May we", "May", true},
      {"on Monday we", "Monday", true},
      {"в течение года", "года", true},
      {"at 10:30 sharp", "10:30", true},
      {"up 12 % on", "12", true},                            // right context starts with %
      {"total +5 items", "+5", true},                        // table fragment
      {"10 flows/mo here", "10", true},                      // frequency context
      {"the 5th item", "5th", true},                         // ordinal fragment, no date context
      {"the 5th of March 2024", "5th", false},               // ...with a date context
      {"pages 5-10 of", "5-10", true},
      {"meet at 1500 hrs", "at 1500", true},
      {"Suite 200, Springfield", "200", true},
      {"on 5th Avenue", "5th", true},
      {"within 30 days of notice", "30", true},
      {"within 10 business days", "10", true},
      {"see Section 5 below", "5", true},
      {"for three years", "three years", true},              // duration without a month
      {"for thirty (30) days", "30", true},                  // spelled number before a bracketed numeral
      {"of 2020 shares", "of 2020", true},
      {"the ratio 7/10 here", "7/10", true},                 // bare numeric, no date context
      {"in 2024 on 7/10", "7/10", false},                    // ...with a year nearby
      {"The term lasts until 2025", "until 2025", false},    // bare numeric with a year
      {"signed 5 March 2024", "5 March 2024", false},
  };
  for (const auto& c : cases) {
    std::string_view text = c.text;
    std::size_t pos = text.find(c.substring);
    // Without this stop, a substring missing from its text would leave pos at npos, and adding the
    // length would wrap around to a small, meaningless end.
    ASSERT_NE(pos, std::string_view::npos) << c.text;
    // Offsets count bytes: "года" has four letters but is eight bytes long.
    std::size_t end = pos + std::string_view(c.substring).size();
    EXPECT_EQ(DateDetector::is_search_false_positive(c.substring, text, pos, end), c.false_positive)
        << c.text << " / " << c.substring;
  }
}

// Several connectors can go in one call, as "и по" does, and an opening bracket goes with the word
// after it. The full stop of "г." stays. Text made up of a connector alone becomes empty, so a
// caller must expect an empty result.
TEST(DateDetector, TrailingConnectorsAreTrimmed) {
  const std::pair<const char*, const char*> cases[] = {
      {"2022 год в", "2022 год"},
      {"5 марта 2024 г. и по", "5 марта 2024 г."},
      {"July 2024 and the", "July 2024"},
      {"on March 5 of", "on March 5"},  // leading words stay
      {"5 March (the", "5 March"},
      {"в", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(DateDetector::trim_trailing_connectors(in), out) << in;
}

// "Calle" makes this a street name, which the Spanish pack vetoes. The veto is left out only when
// the hint names other languages; with no hint, with "und", or with "es" as one of several codes,
// it applies.
TEST(DateDetector, HintDecidesWhetherAPacksVetoApplies) {
  EXPECT_EQ(found("Calle 5 de Mayo 123", "en"), V{"5 de Mayo"});
  EXPECT_EQ(found("Calle 5 de Mayo 123", "es"), V{});
  EXPECT_EQ(found("Calle 5 de Mayo 123", std::nullopt), V{});
  EXPECT_EQ(found("Calle 5 de Mayo 123", "und"), V{});
  EXPECT_EQ(found("Calle 5 de Mayo 123", "ru+es"), V{});
  // Extra patterns apply whatever the hint.
  EXPECT_EQ(found("el 15 de julio de 2025", "en"), V{"15 de julio de 2025"});
  EXPECT_EQ(found("am 3. März 2024", "ru"), V{"3. März 2024"});
}

TEST(DateDetector, HintCodes) {
  EXPECT_EQ(hint_codes(std::nullopt), V{});
  EXPECT_EQ(hint_codes(std::string("")), V{});
  EXPECT_EQ(hint_codes(std::string(" UND ")), V{});
  EXPECT_EQ(hint_codes(std::string("unknown")), V{});
  EXPECT_EQ(hint_codes(std::string("RU+en")), (V{"ru", "en"}));
  // Commas and plus signs both separate codes. The "und" and the empty piece between the two plus
  // signs are dropped, leaving "es" and "it" in their order.
  EXPECT_EQ(hint_codes(std::string("es,und++it")), (V{"es", "it"}));
}

TEST(DateDetector, DateLanguages) { EXPECT_EQ(date_languages(), (V{"ru", "en", "es", "de", "it"})); }

// The default detector finds "3. März 2024" in this same text; an explicitly empty list takes away
// the extension that knows the German month.
TEST(DateDetector, NoExtensionsMeansBaselineOnly) {
  DateDetector bare(std::vector<const language::DateLanguageExtension*>{});
  auto e = bare.detect({TextBlock{"b", "am 3. März 2024", {}, std::nullopt}}, {});
  // "2024" alone has no date context in Russian/English: nothing is found.
  EXPECT_TRUE(e.empty());
}

// The byte 0xff can't occur in valid UTF-8, and it rules out the whole block: the date after it,
// which would be found in valid text, is not reported.
TEST(DateDetector, SkipsEmptyAndInvalidBlocks) {
  DateDetector d;
  EXPECT_TRUE(d.detect({TextBlock{"a", "", {}, std::nullopt}, TextBlock{"b", "\xff 01.02.2024", {}, std::nullopt}}, {})
                  .empty());
}

}  // namespace
}  // namespace quorvel
