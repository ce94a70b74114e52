#include "core/text/unicode.h"

#include <gtest/gtest.h>

namespace quorvel::unicode {
namespace {

TEST(Unicode, CaseOperationsAreUnicodeAware) {
  EXPECT_EQ(to_lower("ИВАНОВ Straße"), "иванов straße");
  EXPECT_EQ(to_upper("ёлка"), "ЁЛКА");
  EXPECT_EQ(fold_case("STRASSE"), fold_case("straße"));
  EXPECT_EQ(to_title("иВАНОВ-петров o'neil"), "Иванов-Петров O'neil");
}

TEST(Unicode, StripsAccents) {
  EXPECT_EQ(strip_accents("Müller José Ёлкин"), "Muller Jose Елкин");
}

TEST(Unicode, WhitespaceHandling) {
  EXPECT_EQ(collapse_whitespace("a \t\n b\u00A0\u2003c"), "a b c");
  EXPECT_EQ(trim("\u00A0 x y \n"), "x y");
  EXPECT_EQ(trim("   "), "");
}

TEST(Unicode, CharacterClasses) {
  EXPECT_TRUE(is_word_char(U'Ж'));
  EXPECT_TRUE(is_word_char(U'_'));
  EXPECT_TRUE(is_digit(U'\u0663'));  // Arabic-Indic three
  EXPECT_FALSE(is_word_char(U'-'));
  EXPECT_TRUE(is_cyrillic(U'ё'));
  EXPECT_TRUE(is_latin(U'é'));
}

}  // namespace
}  // namespace quorvel::unicode
