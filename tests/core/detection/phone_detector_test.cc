/*
 * Tests PhoneDetector from its region choice to its agreement with an outside matcher. A language
 * hint selects the regions under which text is read, and a number found only under a hinted region
 * also carries its E.164 form. Further tests share one detector between hints and threads, where
 * remembered answers must not leak from one hint to another. The last one generates a corpus of
 * numbers and compares the spans found with those of a Python script, and is skipped when that
 * script gives no output.
 */
#include "core/detection/phone_detector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace quorvel {
namespace {

// Each call builds a new detector, so nothing remembered from an earlier text or hint can affect
// the answer.
std::vector<Entity> detect(const std::string& text, std::optional<std::string> hint = std::nullopt) {
  DetectionContext context;
  context.language_hint = std::move(hint);
  return PhoneDetector().detect({TextBlock{"b", text, {}, std::nullopt}}, context);
}

TEST(PhoneDetector, RegionsFollowTheHint) {
  using V = std::vector<std::string>;
  EXPECT_EQ(PhoneDetector::regions_for_hint(std::nullopt), (V{"RU", "GB", "US"}));
  EXPECT_EQ(PhoneDetector::regions_for_hint("ru+de"), (V{"RU", "GB", "US", "DE"}));
  EXPECT_EQ(PhoneDetector::regions_for_hint("ru,it"), (V{"RU", "GB", "US", "IT"}));
  // Hint codes are read in any case, and their order does not matter. English adds nothing here
  // because GB and US are already among the defaults.
  EXPECT_EQ(PhoneDetector::regions_for_hint("IT+de+en"), (V{"RU", "GB", "US", "DE", "IT"}));  // pack order
}

TEST(PhoneDetector, ReportNumbersAreNotPhones) {
  // Dates, day ranges and a year followed by a grouped amount look like phone digits to a matcher.
  // The counterexamples below mark the limits: "2023 - 123" has no grouped thousands, and "12.03"
  // has no year.
  for (const char* s : {"12.03.2024", "01-15.03.24", " 1\u20133.12.2025 ", "2023 - 1 250 000", "2019 \u2013 2 000 000",
                        "2020-1\u00a0000"})
    EXPECT_TRUE(PhoneDetector::is_report_number(s)) << s;
  for (const char* s : {"2023-45", "2023 - 123", "+7 495 123 45 67", "12.03"})
    EXPECT_FALSE(PhoneDetector::is_report_number(s)) << s;
  EXPECT_TRUE(detect("Отчёт за 12.03.2024 и период 2019 \u2013 2 000 000 руб.").empty());
}

TEST(PhoneDetector, RussianNumberIsOneEntityWithoutNormalisedText) {
  auto found = detect("Тел.: +7 (495) 123-45-67.", "ru+de");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text(), "+7 (495) 123-45-67");
  // Spans count code points: "Тел.: " is 6 long although it takes 9 bytes in UTF-8, and the
  // number's 18 characters end at 24.
  EXPECT_EQ(found[0].span().start(), 6);
  EXPECT_EQ(found[0].span().end(), 24);
  EXPECT_EQ(found[0].detector(), "phone");
  EXPECT_EQ(found[0].type(), TokenType::PHONE);
  EXPECT_FALSE(found[0].normalized_text());
}

TEST(PhoneDetector, NationalNumberOfALanguageRegionCarriesE164) {
  const std::string text = "Telefon: 089 1234 5678";
  EXPECT_TRUE(detect(text).empty());  // no default region reads it
  auto found = detect(text, "de");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text(), "089 1234 5678");
  // The national prefix 0 gives way to the country code: 089 1234 5678 becomes +49 89 12345678
  // without spaces.
  EXPECT_EQ(found[0].normalized_text(), "+498912345678");
  // "030 ..." is also a valid British number: the GB pass finds it first, so no E.164 form.
  auto gb = detect("Telefon: 030 12345678", "de");
  ASSERT_EQ(gb.size(), 1u);
  EXPECT_FALSE(gb[0].normalized_text());
  // Found at the same span by RU first: the RU entity, without normalised text.
  auto ru = detect("Тел. 8 (495) 123-45-67", "de");
  ASSERT_EQ(ru.size(), 1u);
  EXPECT_FALSE(ru[0].normalized_text());
  // An international number found under DE keeps no normalised text either.
  auto intl = detect("Tel. +49 30 12345678", "de");
  ASSERT_EQ(intl.size(), 1u);
  EXPECT_FALSE(intl[0].normalized_text());
}

// One detector serves every document and thread of a process and remembers the matcher's
// answers per window: whatever it remembers, from which hint or thread, and whether it had
// to forget (a one-byte memo forgets at every window), it answers as a fresh detector does.
TEST(PhoneDetector, RememberedWindowsAnswerAsAFreshDetector) {
  // The same number stands twice in block a, and block d repeats that block's text, so windows
  // recur both within a block and across blocks. Their entities must still carry their own block
  // and offsets.
  const std::vector<TextBlock> document = {
      {"a", "Telefon: 089 1234 5678, Fax: 089 1234 5678", {}, std::nullopt},
      {"b", "Тел. 8 (495) 123-45-67; Telefon: 089 1234 5678", {}, std::nullopt},
      {"c", "Telefon: 030 12345678 or +44 20 7183 8750", {}, std::nullopt},
      {"d", "Telefon: 089 1234 5678, Fax: 089 1234 5678", {}, std::nullopt},
  };
  // Hints alternate, so that a window remembered under one hint is soon asked for under another.
  const std::vector<std::optional<std::string>> hints = {"de", std::nullopt, "de", "ru+it", std::nullopt, "de"};
  auto fresh = [&](const std::optional<std::string>& hint) {
    DetectionContext context;
    context.language_hint = hint;
    return PhoneDetector().detect(document, context);
  };
  // Without this difference the loop below could not notice an answer remembered under the wrong
  // hint.
  ASSERT_NE(fresh("de"), fresh(std::nullopt));  // the hint changes the answer of the same windows
  // The second size is 16 MiB, ample for these few windows, so the two runs cover constant
  // forgetting and plain reuse.
  for (std::size_t memo_bytes : {std::size_t{1}, std::size_t{16} << 20}) {
    const PhoneDetector shared(memo_bytes);
    for (const auto& hint : hints) {
      DetectionContext context;
      context.language_hint = hint;
      EXPECT_EQ(shared.detect(document, context), fresh(hint)) << hint.value_or("none") << " " << memo_bytes;
    }
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (std::size_t t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        DetectionContext context;
        context.language_hint = hints[t];
        // Odd threads start at block 1 and even ones at block 0, so the threads ask for
        // overlapping ranges under different hints. The expected answer comes from a detector that
        // no other thread touches.
        const auto expected = PhoneDetector().detect_range(document, t % 2, document.size(), context);
        for (int k = 0; k < 20; ++k)
          if (shared.detect_range(document, t % 2, document.size(), context) != expected) ++wrong;
      });
    // Joining comes before the count is read and before the next size replaces the shared detector
    // that the threads refer to.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << memo_bytes;
  }
}

TEST(PhoneDetector, SpacedInternationalNumbersFromOcr) {
  auto found = detect("Call +44 2071 8384 today");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].text(), "+44 2071 8384");
  EXPECT_EQ(found[0].span().start(), 5);
  EXPECT_FALSE(found[0].normalized_text());
  // A letter directly before the plus sign rules the number out.
  EXPECT_TRUE(detect("x+44 2071 8384").empty());  // glued to a word
}

TEST(PhoneDetector, TextWithoutDigitsIsSkipped) {
  EXPECT_TRUE(detect("").empty());
  // A lone digit is not enough to make a phone number.
  EXPECT_TRUE(detect("Телефон не указан, see the annex 1").empty());
}

// ---- Comparison with python-phonenumbers' matcher on numbers written as documents write them.

std::string digits(std::mt19937& rng, int n) {
  // Leading zeros are possible, so some generated numbers may be invalid; the corpus test allows
  // for that.
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

std::vector<std::string> phone_corpus() {
  // The fixed seed makes a failure repeatable. Adding or removing a draw anywhere below changes
  // the numbers generated after it.
  std::mt19937 rng(20240315);
  std::vector<std::string> numbers;
  for (int i = 0; i < 12; ++i) {
    // The forms below share these parts, so one number is written in several ways. The mobile code
    // m is a 9 and two more digits.
    std::string a = digits(rng, 3), b = digits(rng, 2), c = digits(rng, 2), m = "9" + digits(rng, 2);
    const char* area[] = {"495", "499", "812", "343"};
    std::string ar = area[i % 4];
    numbers.push_back("+7 (" + ar + ") " + a + "-" + b + "-" + c);
    numbers.push_back("8 (" + ar + ") " + a + "-" + b + "-" + c);
    numbers.push_back("+7 " + ar + " " + a + " " + b + " " + c);
    numbers.push_back("8-" + m + "-" + a + "-" + b + "-" + c);
    numbers.push_back("+7" + m + a + b + c);
    numbers.push_back("8 800 " + a + "-" + b + "-" + c);
  }
  for (int i = 0; i < 12; ++i) {
    // The mobile prefix runs from 74 to 79: i = 7 gives 4 + 7 % 6 = 5, hence 75 and two random
    // digits.
    std::string l = "7946" , r = digits(rng, 4), m = "7" + std::to_string(4 + i % 6) + digits(rng, 2);
    const char* area[] = {"20", "161", "131", "121"};
    numbers.push_back("+44 20 " + digits(rng, 4) + " " + r);
    numbers.push_back("020 7" + digits(rng, 3) + " " + r);
    numbers.push_back("(0" + std::string(area[i % 4]) + ") " + digits(rng, 3) + " " + r);
    numbers.push_back("+44 (0)20 7" + digits(rng, 3) + " " + r);
    numbers.push_back("0" + m + " " + digits(rng, 6));
    numbers.push_back("+44 " + m + " " + digits(rng, 6));
  }
  for (int i = 0; i < 12; ++i) {
    const char* area[] = {"212", "415", "312", "617"};
    // The exchange starts with 2 to 9, because North American exchange codes cannot start with 0
    // or 1.
    std::string ar = area[i % 4], ex = std::to_string(2 + rng() % 8) + digits(rng, 2), ln = digits(rng, 4);
    numbers.push_back("(" + ar + ") " + ex + "-" + ln);
    numbers.push_back(ar + "-" + ex + "-" + ln);
    numbers.push_back("+1 " + ar + " " + ex + " " + ln);
    numbers.push_back("1-800-" + ex + "-" + ln);
    numbers.push_back(ar + "." + ex + "." + ln);
    numbers.push_back("+1 (" + ar + ") " + ex + "-" + ln);
  }
  for (int i = 0; i < 12; ++i) {
    std::string n8 = digits(rng, 8), mob = "17" + std::to_string(rng() % 10);
    numbers.push_back("+49 30 " + n8);
    numbers.push_back("030 " + n8);
    numbers.push_back("030/" + digits(rng, 7));
    numbers.push_back("+49 (0)89 " + digits(rng, 4) + " " + digits(rng, 4));
    numbers.push_back("0" + mob + " " + digits(rng, 7));
    numbers.push_back("+49 " + mob + " " + digits(rng, 7));
  }
  for (int i = 0; i < 12; ++i) {
    // The second digit runs from 2 to 9, giving three-digit prefixes from 320 to 399.
    std::string mob = "3" + std::to_string(2 + rng() % 8) + digits(rng, 1);
    numbers.push_back("+39 06 " + digits(rng, 4) + " " + digits(rng, 4));
    numbers.push_back("06 " + digits(rng, 8));
    numbers.push_back("02 " + digits(rng, 4) + " " + digits(rng, 4));
    numbers.push_back("+39 " + mob + " " + digits(rng, 3) + " " + digits(rng, 4));
    numbers.push_back(mob + " " + digits(rng, 7));
    numbers.push_back("0039 06 " + digits(rng, 8));
  }
  const char* contexts[] = {"Тел.: {}",          "Phone: {}.", "Telefon {}, Fax folgt", "tel. {} (ufficio)",
                            "Контакт ({}) днём", "Call {} or e-mail", "Móvil: {}"};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Seven frames against six forms per round: each form moves to another frame in the next
    // round, so over twelve rounds it meets all seven.
    std::string ctx = contexts[i % std::size(contexts)];
    // Every frame must contain the braces; otherwise find returns npos and replace throws.
    ctx.replace(ctx.find("{}"), 2, numbers[i]);
    lines.push_back(ctx);
  }
  return lines;
}

// Returns the script's output, or an empty string if it cannot be started or fails. The caller
// takes empty to mean that the comparison cannot be made.
std::string run_oracle(const std::string& regions, const std::filesystem::path& input) {
  std::string cmd = "/usr/bin/python3 " + std::string(QUORVEL_SOURCE_DIR) +
                    "/tests/core/detection/oracles/phone_matcher.py " + regions + " " + input.string() + " 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // Output of a script that failed midway is dropped, since a partial answer would look like
  // missing matches.
  return ::pclose(pipe) == 0 ? out : std::string();
}

TEST(PhoneDetector, AgreesWithPythonPhonenumbersMatcher) {
  const auto lines = phone_corpus();
  ASSERT_GE(lines.size(), 300u);
  quorvel::testing::TempDir dir;
  std::string joined;
  for (const auto& l : lines) joined += l + "\n";
  auto input = dir.write("phones.txt", joined);
  // These must be the regions that the hint "de+it" yields further down, or the two sides would
  // read different numbers.
  std::string oracle = run_oracle("RU,GB,US,DE,IT", input);
  if (oracle.empty()) GTEST_SKIP() << "python3-phonenumbers is not available under /usr/bin/python3";

  std::istringstream in(oracle);
  std::string json_line;
  int differences = 0, found = 0;
  for (const auto& line : lines) {
    // The script answers with one JSON line per input line, in the same order, so a missing line
    // ends the test.
    ASSERT_TRUE(std::getline(in, json_line));
    // Sets compare spans alone, leaving out the order in which regions found them.
    std::set<std::pair<int, int>> expected;
    for (const auto& span : nlohmann::json::parse(json_line)) expected.emplace(span[0].get<int>(), span[1].get<int>());
    std::set<std::pair<int, int>> got;
    for (const auto& e : detect(line, "de+it")) got.emplace(e.span().start(), e.span().end());
    found += !got.empty();
    if (got != expected) {
      ++differences;
      // A mismatch does not stop the loop, so one run lists every differing line.
      ADD_FAILURE() << "differs from the oracle: " << line << "\n  oracle " << json_line;
    }
  }
  EXPECT_EQ(differences, 0);
  // The five groups give 360 lines, so at least 324 must hold a number. This keeps two sides that
  // both find nothing from passing as agreement.
  EXPECT_GE(found, static_cast<int>(lines.size() * 9 / 10));  // the corpus is mostly valid numbers
}

}  // namespace
}  // namespace quorvel
