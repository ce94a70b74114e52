/*
 * Checks the regular expression wrapper on Unicode text: classes, caseless matching, named groups,
 * empty matches, bad input and use from several threads. Match positions are byte offsets, which
 * the offset map turns into code points where a test needs them.
 */
#include "core/text/regex.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/text/utf8.h"

namespace quorvel {
namespace {

TEST(Regex, UnicodeClassesAndBoundaries) {
  Regex word(R"(\b\w+\b)");
  auto all = word.find_all("Иван, Ölçü и 42");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].str(), "Иван");
  EXPECT_EQ(all[1].str(), "Ölçü");
  EXPECT_EQ(all[3].str(), "42");
}

TEST(Regex, CaselessMatchesCyrillic) {
  Regex r("инн", Regex::kCaseless);
  EXPECT_TRUE(r.contains("ИНН 7707083893"));
}

TEST(Regex, NamedGroupsAndByteOffsets) {
  Regex r(R"((?P<label>ИНН)\s*(?<digits>\d+))");
  std::string text = "Да: ИНН 12345";
  auto m = r.search(text);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("label"), "ИНН");
  EXPECT_EQ(m->group("digits"), "12345");
  EXPECT_FALSE(m->matched("missing"));
  utf8::OffsetMap map(text);
  // The match starts at byte 6, since "Да" takes four bytes, but at code point 4; it ends at byte
  // 18, code point 13.
  EXPECT_EQ(map.code_point(m->start()), 4);
  EXPECT_EQ(map.code_point(m->end()), 13);
}

// Unlike \z, a plain $ would also match before a final newline.
TEST(Regex, LowercaseZIsEndOfSubjectOnly) {
  Regex r(R"(номер\z)");
  EXPECT_TRUE(r.contains("договор номер"));
  EXPECT_FALSE(r.contains("договор номер\n"));
}

TEST(Regex, EmptyMatchesAdvanceAndInvalidInputIsSafe) {
  Regex r("x*");
  // The empty matches lie at offsets 0, 1 and 2; a search that did not step forward after one
  // would never end.
  EXPECT_EQ(r.find_all("ab").size(), 3u);
  // The subject is not valid UTF-8, so even its readable "a" is not reported.
  EXPECT_TRUE(Regex("a").find_all("\xFF\xFE a").empty());
  EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

TEST(Regex, SharedAcrossThreads) {
  Regex r(R"(\d{3})");
  std::string text(20000, '1');
  std::vector<std::thread> threads;
  std::vector<std::size_t> counts(4);
  // t is captured by value because the loop changes it. Threads write to separate elements of a
  // vector sized beforehand, so no lock is needed, and the counts are read only after the joins.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { counts[t] = r.find_all(text).size(); });
  for (auto& th : threads) th.join();
  for (auto c : counts) EXPECT_EQ(c, 20000u / 3);
}

}  // namespace
}  // namespace quorvel
