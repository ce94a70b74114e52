/*
 * Checks a matcher that finds a fixed list of phrases in text as whole words, taking the longest
 * where several fit and letting a space in a phrase stand for a run of white space. Hand-written
 * cases pin down these rules, and a randomised test compares the matcher with a regular expression
 * built from the same phrases. Both go through a helper that turns hits into the text they cover.
 */
#include "core/text/phrase_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/text/regex.h"
#include "core/text/unicode.h"

namespace quorvel {
namespace {

// Hits are half-open byte ranges, so the length is end minus start, and the text comes back as
// written, line breaks included.
std::vector<std::string> found(const PhraseMatcher& m, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& hit : m.find_all(text)) out.emplace_back(text.substr(hit.start, hit.end - hit.start));
  return out;
}

TEST(PhraseMatcher, WholeWordsLongestAndSpaceRuns) {
  // Letters, digits and the underscore count as word characters, hence no hit in "Haley", "Hale_"
  // or "3Hale". "K." must match before a comma, where a plain \b would fail because neither side
  // is a word character.
  PhraseMatcher m({"Hale", "John Hale", "Смирнов", "Смирнова", "K.", "Über Ltd"});
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"John Hale met Hale.", {"John Hale", "Hale"}},
      {"John\n   Hale signed", {"John\n   Hale"}},
      {"Haley and Hale_ and 3Hale stay", {}},
      {"Смирнова и Смирнов, Смирнову", {"Смирнова", "Смирнов"}},
      {"the applicant, K., said", {"K."}},
      {"(Über Ltd)", {"Über Ltd"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(m, c.text), c.expected) << c.text;
  // A hit's phrase is the index in the constructor's list, where "John Hale" is 1.
  EXPECT_EQ(m.find_all("John Hale").front().phrase, 1u);
}

TEST(PhraseMatcher, EmptyMatcherFindsNothing) {
  EXPECT_TRUE(PhraseMatcher().find_all("anything").empty());
  EXPECT_TRUE(PhraseMatcher({"", "  "}).empty());
}

// The alternation of the same phrases, longest first, between the same word boundaries, is
// the reference: both must choose the same matches on random texts over a small alphabet
// where phrases overlap, nest and touch.
TEST(PhraseMatcher, AgreesWithTheEquivalentRegularExpression) {
  // The fixed seed and the plain modulo make the texts the same on each run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", "b", "ab", "é", "Ж", " ", "  ", "\n", ".", "_", "1"};
  auto random_text = [&](int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  int rounds_with_matches = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> phrases;
    for (int i = 0; i < 6; ++i) {
      std::string p(unicode::trim(random_text(1 + static_cast<int>(rng() % 4))));
      if (!p.empty()) phrases.push_back(p);
    }
    if (phrases.empty()) continue;
    auto sorted = phrases;
    // An alternation takes the first branch that fits, so with "a" ahead of "a b" the reference
    // would choose the shorter match.
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& x, const std::string& y) { return x.size() != y.size() ? x.size() > y.size() : x < y; });
    std::string alternation;
    for (const auto& p : sorted) {
      std::string escaped;
      bool in_space = false;
      for (char c : p) {
        // A run of spaces and newlines becomes one \s+, so "a  b" and "a b" give the same pattern.
        if (c == ' ' || c == '\n') {
          if (!in_space) escaped += "\\s+";
          in_space = true;
          continue;
        }
        in_space = false;
        // The dot is the only regex metacharacter in the alphabet; a new piece such as "(" would
        // have to be escaped here too.
        if (std::string_view(".\\").find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
      }
      alternation += (alternation.empty() ? "" : "|") + escaped;
    }
    // The group makes both lookarounds apply to the whole alternation; without it they would bind
    // only to the first and last branches.
    Regex reference(R"((?<![\p{L}\p{N}_])(?:)" + alternation + R"()(?![\p{L}\p{N}_]))");
    PhraseMatcher matcher(phrases);
    const std::string text = random_text(30);
    std::vector<std::string> expected;
    for (const auto& m : reference.find_all(text)) expected.emplace_back(m.str());
    EXPECT_EQ(found(matcher, text), expected) << "text: [" << text << "]";
    if (!expected.empty()) ++rounds_with_matches;
  }
  // Two empty results also agree, so more than half of the 200 rounds must contain a match for the
  // comparison to mean anything.
  EXPECT_GT(rounds_with_matches, 100);
}

}  // namespace
}  // namespace quorvel
