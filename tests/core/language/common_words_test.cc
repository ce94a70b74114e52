#include "core/language/common_words.h"

#include <gtest/gtest.h>

namespace quorvel::language {
namespace {

TEST(CommonWords, LooksUpCaseFoldedWords) {
  const CommonWords words("bank\nplan\nsumme\n");
  EXPECT_TRUE(words.contains("plan"));
  EXPECT_FALSE(words.contains("Plan"));
  EXPECT_FALSE(words.contains("pla"));
  EXPECT_FALSE(CommonWords().contains("plan"));
  // An unsorted hand edit is still read.
  EXPECT_TRUE(CommonWords("zeta\nalpha\n").contains("alpha"));
}

// The packs' lists: common words in, frequent surnames and given names that are also words out
// (a lone "Fischer" or "Rossi" may be a person).
TEST(CommonWords, PackListsHoldCommonWordsButNotFrequentNames) {
  struct Entry {
    const char* code;
    const char* word;
    bool common;
  };
  const Entry entries[] = {
      {"en", "we", true},        {"en", "bank", true},      {"en", "certificate", true}, {"en", "prospectus", true},
      {"en", "baker", false},    {"en", "rose", false},     {"en", "black", false},      {"en", "wolf", false},
      {"de", "summe", true},     {"de", "rolle", true},     {"de", "fischer", false},    {"de", "koch", false},
      {"de", "wolf", false},     {"de", "kardinal", true},  {"de", "harald", false},     {"de", "merkel", false},
      {"es", "fallo", true},     {"es", "garcía", false},     {"es", "herrera", false},
      {"it", "repubblica", true}, {"it", "rossi", false},   {"it", "bianchi", false},    {"ru", "суд", true},
      {"ru", "роза", false},     {"xx", "bank", false},
  };
  for (const Entry& e : entries) EXPECT_EQ(common_words(e.code).contains(e.word), e.common) << e.code << " " << e.word;
}

}  // namespace
}  // namespace quorvel::language
