/*
 * Checks encoding and decoding against known pairs, then which irregular inputs decoding accepts
 * and which it answers with nullopt.
 */
#include "core/text/base64.h"

#include <gtest/gtest.h>

namespace quorvel::base64 {
namespace {

// RFC 4648's test vectors, both ways.
TEST(Base64, StandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(encode(plain), coded);
    // For the empty vector this needs an optional that holds an empty string; nullopt would fail.
    EXPECT_EQ(decode(coded), plain);
  }
  // 256 bytes are 85 groups of three plus one, so this run also ends in padding.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(decode(encode(all)), all);
}

TEST(Base64, WhiteSpaceAndMissingPaddingReadDamageRefused) {
  // The line break is skipped, and the last group has three symbols without its "=".
  EXPECT_EQ(decode("Zm9v\nYmE"), "fooba");
  EXPECT_EQ(decode(" Zg "), "f");
  EXPECT_EQ(decode("Zm9v!"), std::nullopt);
  EXPECT_EQ(decode("Zg==Zg=="), std::nullopt);  // a symbol after padding
  EXPECT_EQ(decode("Z"), std::nullopt);         // one symbol holds no byte
  EXPECT_EQ(decode("Zg==="), std::nullopt);
}

}  // namespace
}  // namespace quorvel::base64
