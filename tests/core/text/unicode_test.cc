/*
 * Checks case mapping, accent stripping, white space handling and character classes on text beyond
 * ASCII. Since ASCII takes a separate path that skips ICU, one test calls ICU directly and
 * requires the same results from both.
 */
#include "core/text/unicode.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorvel::unicode {
namespace {

TEST(Unicode, CaseOperationsAreUnicodeAware) {
  EXPECT_EQ(to_lower("ИВАНОВ Straße"), "иванов straße");
  EXPECT_EQ(to_upper("ёлка"), "ЁЛКА");
  // Folding turns "ß" into "ss", which lower-casing leaves alone, as the first check shows.
  EXPECT_EQ(fold_case("STRASSE"), fold_case("straße"));
  // A letter after a hyphen is capitalised, one after an apostrophe is not, and the remaining
  // letters are lowered.
  EXPECT_EQ(to_title("иВАНОВ-петров o'neil"), "Иванов-Петров O'neil");
}

// ASCII text skips ICU; each ASCII byte, alone and among others, must map exactly as ICU's
// root-locale lower/upper case and default case folding map it.
TEST(Unicode, AsciiCaseMappingAgreesWithIcu) {
  enum class Op { kLower, kUpper, kFold };
  auto icu_mapped = [](const std::string& s, Op op) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    if (op == Op::kLower) u.toLower(icu::Locale::getRoot());
    if (op == Op::kUpper) u.toUpper(icu::Locale::getRoot());
    if (op == Op::kFold) u.foldCase();
    std::string out;
    u.toUTF8String(out);
    return out;
  };
  // "@", "`", "[" and "{" are the neighbours of the letter ranges A-Z and a-z, where a range test
  // that is off by one would show.
  std::vector<std::string> inputs = {"", "Acme Holdings LLC", "IBAN DE89 3704", "o'NEIL-smith [PERSON_1]", "@`[{Zz"};
  std::string all;
  for (int c = 0; c < 0x80; ++c) {
    // Building from a count and a character keeps NUL as a string of length one; a C string would
    // come out empty.
    inputs.emplace_back(1, static_cast<char>(c));
    all += static_cast<char>(c);
  }
  inputs.push_back(all);
  for (const auto& s : inputs) {
    SCOPED_TRACE(testing::PrintToString(s));
    EXPECT_EQ(to_lower(s), icu_mapped(s, Op::kLower));
    EXPECT_EQ(to_upper(s), icu_mapped(s, Op::kUpper));
    EXPECT_EQ(fold_case(s), icu_mapped(s, Op::kFold));
  }
}

TEST(Unicode, StripsAccents) {
  EXPECT_EQ(strip_accents("Müller José Ёлкин"), "Muller Jose Елкин");
}

TEST(Unicode, WhitespaceHandling) {
  // The no-break space U+00A0 and the em space U+2003 count as white space, and a mixed run
  // shrinks to one space.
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
