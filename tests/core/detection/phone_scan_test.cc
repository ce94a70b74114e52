// The numbering-plan scan against libphonenumber's matcher, text by text: wherever the scan
// decides a window, it returns exactly the matcher's matches (start, raw text, calling code
// and national significant number), under the regions of the packs and others besides. It
// must also decide most windows, or the detector would still be running the matcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include "core/detection/phone_plan.h"
#include "core/detection/phone_scan.h"
#include "core/detection/phone_windows.h"
#include "tests/support/differential_text.h"

namespace quorvel {
namespace {

using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

struct Found {
  std::size_t start;
  std::string raw;
  int country_code;
  std::string nsn;
  bool operator==(const Found&) const = default;
};

std::vector<Found> matcher_matches(const std::string& text, const std::string& region) {
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  PhoneNumberMatcher matcher(util, text, region, PhoneNumberMatcher::VALID, 65535);
  std::vector<Found> out;
  PhoneNumberMatch match;
  while (matcher.HasNext() && matcher.Next(&match)) {
    std::string nsn;
    util.GetNationalSignificantNumber(match.number(), &nsn);
    out.push_back(Found{static_cast<std::size_t>(match.start()), match.raw_string(), match.number().country_code(), nsn});
  }
  return out;
}

std::string describe(const std::vector<Found>& found) {
  std::ostringstream out;
  for (const auto& f : found) out << "\n    @" << f.start << " '" << f.raw << "' +" << f.country_code << " " << f.nsn;
  return out.str();
}

struct Tally {
  std::size_t windows = 0, decided = 0, differing = 0;
};

// Compares every window of every block under `region`; reports the first few differences.
Tally compare_windows(const std::vector<std::string>& texts, const std::string& region) {
  const auto* plan = phone_plan::Plans::instance().region(region);
  Tally tally;
  if (!plan) {
    ADD_FAILURE() << "no numbering plan for " << region;
    return tally;
  }
  for (const auto& text : texts) {
    for (const auto& w : phone_windows::find(text, 0)) {
      const std::string window = text.substr(w.begin, w.end - w.begin);
      ++tally.windows;
      const auto scanned = phone_scan::scan(window, *plan);
      if (!scanned) continue;
      ++tally.decided;
      std::vector<Found> got;
      for (const auto& m : *scanned)
        got.push_back(Found{m.start, window.substr(m.start, m.length), m.number.country_code, m.number.nsn});
      const auto expected = matcher_matches(window, region);
      if (got == expected) continue;
      if (++tally.differing <= 5)
        ADD_FAILURE() << region << " window: " << window << "\n  matcher:" << describe(expected)
                      << "\n  scan:" << describe(got);
    }
  }
  return tally;
}

// Contact formats of more regions than the pieces of the shared differential text, with
// near-misses (a digit too many or too few, a wrong prefix) and OCR spacing.
std::vector<std::string> generated_texts(unsigned seed, std::size_t target_bytes) {
  static const char* kExtra[] = {
      "+34 9## ### ###", "6## ## ## ##", "9## ### ###", "+34 6########", "+52 55 #### ####", "+52 1 ## #### ####",
      "55 #### ####", "01 55 #### ####", "044 55 #### ####", "+33 1 ## ## ## ##", "0# ## ## ## ##",
      "+41 ## ### ## ##", "+31 ## ### ####", "+48 ### ### ###", "+380 ## ### ## ##", "+7 7## ### ## ##",
      "+1 868 ### ####", "+1 (416) ###-####", "+353 # ### ####", "+972 #-###-####", "*####", "+800 #### ####",
      "+49 1## #######", "+49 (0) 30 / ### ### ##", "0## ### ###", "+39 0# ### ####", "+39 3## #######",
      "8 (###) ###-##-###", "+7 (###) ###-##-#", "8##########", "7##########", "+7##########", "810 44 20 #### ####",
      "00 44 20 #### ####", "011 44 20 #### ####", "00 7 495 ### ## ##", "+44 (0) ### #### ####", "0### ### ####",
      "(0##) #### ####", "1 (###) ###-####", "+1-###-###-####.", "#-###-###-####", "### ### ####, ### ### ####",
      "+7 9 # # # # # # # # #", "+ 7 495 ### ## ##", "+7 495 ### ## ## / ###", "(###)###-####", "[###] ###-####",
      "### - ### - ####", "###. ###. ####", "Tel.: ###/###-##-##", "Nr. ####/##", "##:## Uhr", "### % ###",
      "€ ### ### ####", "abc##########", "##########def", "тел.##########", "т.###-##-##", "##-##-##",
      "(#) ###-####", "((###)) ###-####", "(###) (###) ####", "###) ###-####", "+(7) ### ### ####", "++7 ### ### ####",
  };
  std::vector<std::string> texts;
  std::mt19937 rng(seed);
  const auto& shared = testing::differential_pieces();
  std::size_t bytes = 0;
  while (bytes < target_bytes) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += rng() % 5 == 0 ? "" : rng() % 7 == 0 ? "  " : " ";
      const char* piece = rng() % 2 ? kExtra[rng() % std::size(kExtra)] : shared[rng() % shared.size()];
      for (const char* p = piece; *p; ++p) {
        if (*p == '#') text += static_cast<char>('0' + rng() % 10);
        else if (*p == 'A') text += static_cast<char>('A' + rng() % 26);
        else if (*p == 'Z') text.append(1 + rng() % 30, ' ');
        else text += *p;
        // OCR spacing: now and then a space inside a number.
        if (*p == '#' && rng() % 40 == 0) text += ' ';
      }
    }
    bytes += text.size();
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(PhoneScan, AgreesWithTheMatcherOnGeneratedText) {
  const auto texts = generated_texts(20261218, 300 * 1024);
  for (const std::string region : {"RU", "GB", "US", "DE", "IT", "ES", "MX", "FR", "CA", "KZ", "IL"}) {
    const Tally t = compare_windows(texts, region);
    EXPECT_EQ(t.differing, 0u) << region;
    // This text is built to hold every shape the scan leaves to the matcher (extensions,
    // '#', digits of other scripts, full-width forms) in most blocks; still the scan reads
    // most windows itself.
    EXPECT_GT(t.decided * 10, t.windows * 6) << region << ": " << t.decided << " of " << t.windows << " decided";
  }
}

// Texts at the edges of each check the scan writes by hand (the candidate pattern's limits,
// slash dates, time stamps, page references, brackets, neighbouring characters, inner
// matches, national and international prefixes), each read under every region of the test.
TEST(PhoneScan, AgreesWithTheMatcherAtTheEdgesOfEachCheck) {
  const std::vector<std::string> texts = {
      // Page references: up to four spaces before the bracket.
      "211-227 (2003) and 212-2271234 (20", "211-227    (2003) 8 (495) 123-45-67", "211-227     (2003) 8 (495) 123-45-67",
      "21-2271234 (20", "123456-12 (1 +7 495 123 45 67", "1-123456 (12) 020 7946 0018",
      // Slash dates and time stamps.
      "3/10/2011 020 7946 0018", "31/10/96", "08/31/95 +44 20 7946 0018", "13/13/2013", "4/5/6 020/79460018",
      "2012-01-02 08:00", "2012-01-02 08", "20120102 08:61", "2012/01/02  23:59", "1999-19-39 29:00",
      // Brackets.
      "(495) 123-45-67", "((495)) 123-45-67", "(495 123-45-67", "495) 123-45-67", "[495] 123 45 67",
      "(8) (495) (123) (45) 67", "(212) 555-0100 (212) 555-0199", "+7 (495) 123-(45)-67",
      // Lead characters and punctuation runs.
      "((((+7 495 123 45 67", "(+7) 495 123 45 67", "+(7) 495 123 45 67", "++7 495 123 45 67", "+ 7 495 123 45 67",
      "8 (495)    123-45-67", "8 (495)     123-45-67", "020  ..  7946 0018", "020 .--. 7946 0018",
      // Long runs of digits and many groups.
      "12345678901234567890123 +44 20 7946 0018", "1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6",
      "+7 9 1 2 3 4 5 6 7 8 9", "8 9 1 2 3 4 5 6 7 8 9 0 1",
      // Neighbouring characters.
      "abc8005550100", "8005550100def", "тел8005550100", "8005550100руб", "%8005550100", "$8005550100",
      "8005550100%", "8005550100€", "é8005550100", "8005550100ü", "*8005550100", "*1234 and 1234",
      // Inner matches: slash, bracket, hyphen with a space, full stop, space.
      "651-234-2345/332-445-1234", "12345 - 332-445-1234", "12345. 332-445-1234", "3324451234 8002341234",
      "12 . . 3324451234", "8 (495) 123-45-67 8 (812) 765-43-21", "020 7946 0018. 020 7946 0019.",
      "12345 -  ", "1234 - 020 7946 0018 - 5", "(650) 223 3345 (754) 223 3321",
      // National and international prefixes, a region's own code without the plus sign.
      "8 800 555 35 35", "7 495 123 45 67", "74951234567", "810 44 20 7946 0018", "00 49 30 1234567",
      "011 44 20 7946 0018", "0049 30 1234567", "00 0 30 1234567", "4930123456", "44 20 7946 0018",
      "1 212 555 0100", "1-800-555-0100", "+0 495 123 45 67", "+999 123 456 789", "+800 1234 5678",
      "+972 2 123 4567", "+1 868 555 0100", "+7 701 123 45 67", "0039 06 1234 5678", "06 1234 5678",
      "030 1234567", "0301234567", "01 55 1234 5678", "044 55 1234 5678", "+52 1 55 1234 5678",
  };
  for (const std::string region : {"RU", "GB", "US", "DE", "IT", "ES", "MX", "IL"}) {
    const auto* plan = phone_plan::Plans::instance().region(region);
    ASSERT_NE(plan, nullptr) << region;
    for (const auto& text : texts) {
      const auto scanned = phone_scan::scan(text, *plan);
      ASSERT_TRUE(scanned.has_value()) << region << " left to the matcher: " << text;
      std::vector<Found> got;
      for (const auto& m : *scanned)
        got.push_back(Found{m.start, text.substr(m.start, m.length), m.number.country_code, m.number.nsn});
      const auto expected = matcher_matches(text, region);
      EXPECT_EQ(got, expected) << region << " text: " << text << "\n  matcher:" << describe(expected)
                               << "\n  scan:" << describe(got);
    }
  }
}

// Lines of the shared corpora's text files in the five languages of the packs (court
// judgments, filings, news, tokenised NER sets), up to `per_source` bytes from each source;
// empty when the corpora are not on this machine.
std::vector<std::string> corpus_texts(std::size_t per_source) {
  namespace fs = std::filesystem;
  const fs::path dir = "/work/shared/corpora";
  const char* kSources[] = {"ru/nerel", "ru/factrueval", "ru/bsnlp", "en/inlegalner", "en/sec-filings", "en/conll2003",
                            "de/ler", "de/germeval2014", "it/kind", "es/ancora"};
  std::vector<std::string> texts;
  for (const char* sub : kSources) {
    std::error_code ec;
    if (!fs::is_directory(dir / sub, ec)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir / sub, ec))
      if (e.is_regular_file() && (e.path().extension() == ".txt" || e.path().extension() == ".tsv")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::size_t bytes = 0;
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string line;
      while (bytes < per_source && std::getline(in, line)) {
        if (line.empty()) continue;
        bytes += line.size();
        texts.push_back(std::move(line));
      }
      if (bytes >= per_source) break;
    }
  }
  return texts;
}

TEST(PhoneScan, AgreesWithTheMatcherOnCorpusText) {
  auto texts = corpus_texts(256 * 1024);
  for (const auto& b : testing::corpus_blocks(600 * 1024)) texts.push_back(b.text);
  if (texts.empty()) GTEST_SKIP() << "the shared corpora are not on this machine";
  for (const std::string region : {"RU", "GB", "US", "DE", "IT", "ES", "MX"}) {
    const Tally t = compare_windows(texts, region);
    EXPECT_EQ(t.differing, 0u) << region;
    EXPECT_GT(t.decided * 100, t.windows * 95) << region << ": " << t.decided << " of " << t.windows << " decided";
  }
}

}  // namespace
}  // namespace quorvel
