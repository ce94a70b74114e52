/*
 * Checks UTF-8 validation, the map between byte offsets and code points, and conversion through
 * UTF-32. Positions in the map and in substr_cp count code points, and ranges leave out their end.
 */
#include "core/text/utf8.h"

#include <gtest/gtest.h>

namespace quorvel::utf8 {
namespace {

TEST(Utf8Validity, RejectsMalformedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain ascii", true},
      {"Иванов", true},
      {"\xF0\x9F\x98\x80", true},       // emoji
      {"\xC0\xAF", false},              // overlong '/'
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xD0", false},                  // truncated
      {"abc\x98", false},               // stray continuation byte
      {std::string("a\0b", 3), true},   // NUL is valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid(c.bytes), c.valid) << c.bytes;
}

TEST(OffsetMap, ConvertsBetweenBytesAndCodePoints) {
  // The characters take 2, 1, 1, 1, 4 and 1 bytes, so they start at bytes 0, 2, 3, 4, 5 and 9 of
  // 10. The end position is valid too: code point 6 maps to byte 10 and back.
  std::string text = "Ж a 😀b";
  OffsetMap map(text);
  EXPECT_FALSE(map.is_ascii());
  EXPECT_EQ(map.size(), 6);
  EXPECT_EQ(map.byte_offset(0), 0u);
  EXPECT_EQ(map.byte_offset(1), 2u);  // after Ж
  EXPECT_EQ(map.byte_offset(4), 5u);  // the emoji
  EXPECT_EQ(map.byte_offset(5), 9u);
  EXPECT_EQ(map.byte_offset(6), text.size());
  EXPECT_EQ(map.code_point(5), 4);
  EXPECT_EQ(map.code_point(6), 4);  // inside the emoji
  EXPECT_EQ(map.code_point(text.size()), 6);
  EXPECT_EQ(map.slice(4, 6), "😀b");
}

TEST(OffsetMap, AsciiIsIdentity) {
  OffsetMap map("hello");
  EXPECT_TRUE(map.is_ascii());
  EXPECT_EQ(map.size(), 5);
  EXPECT_EQ(map.byte_offset(3), 3u);
  EXPECT_EQ(map.code_point(3), 3);
}

TEST(Utf8, RoundTripsThroughUtf32) {
  std::string text = "Müller – Щукин 😀";
  EXPECT_EQ(from_u32(to_u32(text)), text);
  EXPECT_EQ(length(text), to_u32(text).size());
  // "Müller – " is nine code points although "ü" and the dash take several bytes, so 9 to 15
  // covers the surname and the space after it.
  EXPECT_EQ(substr_cp(text, 9, 15), "Щукин ");
}

}  // namespace
}  // namespace quorvel::utf8
