// The crypto codecs against the published BIP-173/BIP-350/BIP-32 vectors, and the three
// crypto detectors against the cases their rules single out. Generated values were encoded
// by an independent Python Base58Check encoder.
#include <gtest/gtest.h>

#include "core/detection/regex_detectors/crypto_validation.h"
#include "core/detection/regex_detectors/regex_detectors.h"
#include "tests/core/detection/regex_detectors/detector_test_support.h"

namespace quorvel {
namespace {

using crypto::Bech32Family;
using testing::check_cases;
using testing::found;

// Writes bytes as lowercase hex, so that decoded data can be compared with the vectors as text and
// a failure prints readably. Each byte gives two digits, so leading zero bytes stay visible.
std::string hex(const crypto::Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto v : b) {
    // The high half goes first: 0x75 gives 7 from the shift and 5 from the mask. The index stays
    // within the 16 digits as long as the bytes are unsigned.
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// The two lists differ in the checksum variant, and the verifier has to say which one fits, not
// merely that one does. "A12UEL5L" and "A1LQFN3A" both have the prefix "A" and no data; they
// differ only in their six checksum characters. Upper and lower case are both valid, as long as
// one string doesn't mix them.
TEST(Bech32, PublishedValidStrings) {
  for (const char* s : {"A12UEL5L", "a12uel5l",
                        "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
                        "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
                        "11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j",
                        "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", "?1ezyfcl"}) {
    // The result is an optional, so this comparison fails both for a rejected string and for one
    // assigned to the other family.
    EXPECT_EQ(crypto::bech32_verify(s), Bech32Family::kBech32) << s;
  }
  // The long string that begins with "11" has "1" as its prefix: the separator is the last "1" in
  // the string, not the first.
  for (const char* s : {"A1LQFN3A", "a1lqfn3a",
                        "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
                        "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx",
                        "11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8",
                        "split1checkupstagehandshakeupstreamerranterredcaperredlc445v", "?1v759aa"}) {
    EXPECT_EQ(crypto::bech32_verify(s), Bech32Family::kBech32m) << s;
  }
}

TEST(Bech32, PublishedInvalidStrings) {
  // The escapes stand in literals of their own because a hex escape takes in every hex digit after
  // it: "\x7f1axkwrx" would be read as the single escape \x7f1a followed by "xkwrx".
  for (std::string s : {
           // BIP-173
           std::string(" 1nwldj5"), std::string("\x7f" "1axkwrx"), std::string("\x80" "1eym55h"),
           std::string("an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx"),
           std::string("pzry9x0s0muk"), std::string("1pzry9x0s0muk"), std::string("x1b4n0q5v"), std::string("li1dgmt3"),
           std::string("de1lg7wt\xff"), std::string("A1G7SGD8"), std::string("10a06t8"), std::string("1qzzfhee"),
           // BIP-350
           std::string(" 1xj0phk"), std::string("\x7f" "1g6xzxy"), std::string("\x80" "1vctc34"),
           std::string("an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4"),
           std::string("qyrz8wqd2c9m"), std::string("1qyrz8wqd2c9m"), std::string("y1b0jsk6g"), std::string("lt1igcx5c0"),
           std::string("in1muywd"), std::string("mm1crxm3i"), std::string("au1s5cgom"), std::string("M1VUXWEZ"),
           std::string("16plkw9"), std::string("1p2gdwpf")}) {
    // An empty result means that the string fits neither family, so a string that fails as Bech32
    // must not slip through as Bech32m.
    EXPECT_FALSE(crypto::bech32_verify(s).has_value()) << s;
  }
}

// Decoding goes further than the checksum: the first data character is the witness version, and
// the rest is regrouped from 5-bit values into bytes. A 20-byte program is 160 bits, hence 32
// characters. Version 0 goes with Bech32 and the later versions with Bech32m, so the rows cover
// both families.
TEST(SegWit, PublishedValidAddresses) {
  // The program is kept as hex in the form that hex() writes, lowercase and without a prefix,
  // because the two are compared as strings.
  struct Row {
    const char* address;
    int version;
    const char* program;
  };
  for (const Row& r : std::initializer_list<Row>{
           {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4", 0, "751e76e8199196d454941c45d1b3a323f1433bd6"},
           {"tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sl5k7", 0,
            "1863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262"},
           {"bc1pw508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kt5nd6y", 1,
            "751e76e8199196d454941c45d1b3a323f1433bd6751e76e8199196d454941c45d1b3a323f1433bd6"},
           {"BC1SW50QGDZ25J", 16, "751e"},
           {"bc1zw508d6qejxtdg4y5r3zarvaryvaxxpcs", 2, "751e76e8199196d454941c45d1b3a323"},
           {"tb1pqqqqp399et2xygdj5xreqhjjvcmzhxw4aywxecjdzew6hylgvsesf3hn0c", 1,
            "000000c4a5cad46221b2a187905e5266362b99d5e91c6ce24d165dab93e86433"},
           {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0", 1,
            "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
       }) {
    auto w = crypto::segwit_decode(r.address);
    // An assertion, since the next lines dereference the result and an empty optional must stop
    // the test here.
    ASSERT_TRUE(w.has_value()) << r.address;
    EXPECT_EQ(w->version, r.version) << r.address;
    EXPECT_EQ(hex(w->program), r.program) << r.address;
  }
}

// Several of these strings have a sound checksum and fail on a later rule: the wrong checksum
// family for the version, a version above 16 ("BC13..." decodes to 17), a program of a length not
// allowed, or bad padding bits. The decoder therefore can't rely on bech32_verify alone.
TEST(SegWit, PublishedInvalidAddresses) {
  // The published invalid addresses, less the ones that fail only on their human-readable part
  // (which the decoder does not check).
  for (const char* s : {
           "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t5", "BC13W508D6QEJXTDG4Y5R3ZARVARY0C5XW7KN40WF2", "bc1rw5uspcuh",
           "bc10w508d6qejxtdg4y5r3zarvary0c5xw7kw508d6qejxtdg4y5r3zarvary0c5xw7kw5rljs90",
           "BC1QR508D6QEJXTDG4Y5R3ZARVARYV98GJ9P", "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3q0sL5k7",
           "bc1zw508d6qejxtdg4y5r3zarvaryvqyzf3du", "tb1qrp33g0q5c5txsp9arysrx4k6zdkfs4nce4xj0gdcccefvpysxf3pjxtptv",
           "bc1gmk9yu", "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqh2y7hd",
           "tb1z0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqglt7rf",
           "BC1S0XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ54WELL",
           "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kemeawh", "tb1q0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq24jc47",
           "bc1p38j9r5y49hruaue7wxjce0updqjuyyx0kh56v8s25huc6995vvpql3jow4",
           "BC130XLXVLHEMJA6C4DQV22UAPCTQUPFHLXM9H8Z3K2E72Q4K9HCZ7VQ7ZWS8R", "bc1pw5dgrnzv",
           "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v8n0nx0muaewav253zgeav",
           "tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vq47Zagq",
           "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7v07qwwzcrf",
           "tb1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vpggkg4j"}) {
    EXPECT_FALSE(crypto::segwit_decode(s).has_value()) << s;
  }
}

TEST(Base58, DecodingAndChecksum) {
  EXPECT_EQ(crypto::base58_decode("")->size(), 0u);
  // Each leading "1" stands for one zero byte, which the numeric value alone would lose. Here
  // three of them give 000000, and "2", the digit of value 1, gives the final 01.
  EXPECT_EQ(hex(*crypto::base58_decode("1112")), "00000001");
  EXPECT_EQ(hex(*crypto::base58_decode("5R")), "0100");  // 4 * 58 + 24 = 256
  EXPECT_FALSE(crypto::base58_decode("10OIl").has_value());
  EXPECT_EQ(crypto::base58_decode("11111111111111111111111111111111")->size(), 32u);
  auto p = crypto::base58check_decode("1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2");
  ASSERT_TRUE(p.has_value());
  // The result is the payload with its four checksum bytes removed: 25 decoded bytes become 21,
  // the version byte 00 and a 20-byte hash.
  EXPECT_EQ(hex(*p), "0077bff20c60e522dfaa3350c39b030a5d004e839a");
  // Changing the last character from 2 to 3 adds one to the encoded number, so the stored checksum
  // no longer matches the payload.
  EXPECT_FALSE(crypto::base58check_decode("1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3").has_value());
  EXPECT_FALSE(crypto::base58check_decode("1111").has_value());  // fewer than 5 bytes
  // BIP-32 test vector 1 master keys.
  auto xprv = crypto::base58check_decode(
      "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi");
  ASSERT_TRUE(xprv.has_value());
  EXPECT_TRUE(crypto::is_bip32_mainnet_extended_key(*xprv));
  // The check reads the version bytes of a decoded payload, so one byte can be changed here
  // without computing a new checksum. The mainnet version begins 04 88; with 04 35 it must be
  // refused.
  crypto::Bytes testnet = *xprv;
  testnet[1] = 0x35;
  EXPECT_FALSE(crypto::is_bip32_mainnet_extended_key(testnet));
}

// These are std::string objects so that the rows below can join them to literals with +.
const std::string kP2pkh = "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2";
const std::string kP2sh = "34b8B5mGmZs7q35XcYfNbhxaDHa15cEPZa";
const std::string kLitecoin = "Lf9xMsPEGNud8qXx1yZjCTWgDGkN2DKXkJ";
const std::string kRipple = "r3fKXTf7NirWSziq2c8Wss6aTgN9bpVAVZ";
// A Solana address is 32 bytes in plain Base58 and carries no checksum, so nothing in the string
// itself can confirm it. That is why the wallet test accepts it only beside a context word.
const std::string kSolana = "X2SDbMkBvJcKZLjdR4XEUVfNZ5gNrSpRGUwzGcWSmUg";
const std::string kBadVersion = "42ec3kBLfAa7KxUSevVdn7HXmTJEv7ATdY";
const std::string kSegwitV0 = "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4";
// The wallet test takes this address with its hex digits in capitals or in lower case, but the
// prefix must be a small "0x".
const std::string kEthereum = "0x52908400098527886E0F7030069857D2E4169EE7";

TEST(CryptoWalletDetector, ThreeFamilies) {
  CryptoWalletDetector d;
  EXPECT_EQ(d.token_type(), TokenType::CRYPTO);
  // Each string in the first braces is a block of its own. {"wallet", "x", kSolana} thus puts the
  // word two blocks back, which is too far, while a word in the block just before is enough.
  // Context words must match whole: "wallets" and "адресX" don't count. An address must also start
  // at a word boundary, hence the row with "x" in front.
  check_cases(d, {
                     {{"send to " + kP2pkh + "."}, {kP2pkh}},
                     {{kP2pkh.substr(0, 33) + "3"}, {}},  // last character changed
                     {{kP2sh + ", " + kLitecoin}, {kP2sh, kLitecoin}},
                     {{kBadVersion}, {}},
                     {{"XRP " + kRipple}, {kRipple}},
                     {{kSegwitV0}, {kSegwitV0}},
                     {{"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4"}, {"BC1QW508D6QEJXTDG4Y5R3ZARVARY0C5XW7KV8F3T4"}},
                     {{"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kemeawh"}, {}},  // same data, Bech32m checksum
                     {{"bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8F3T4"}, {}},  // mixed case
                     {{"x" + kSegwitV0}, {}},
                     {{"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0"},
                      {"bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0"}},
                     {{"eth " + kEthereum}, {kEthereum}},
                     {{"0x52908400098527886e0f7030069857d2e4169ee7"}, {"0x52908400098527886e0f7030069857d2e4169ee7"}},
                     {{"0X52908400098527886E0F7030069857D2E4169EE7"}, {}},
                     {{"0x52908400098527886E0F7030069857D2E4169EE"}, {}},   // 39 digits
                     {{"0x52908400098527886E0F7030069857D2E4169EE71"}, {}}, // 41 digits
                     // 32-byte Base58 needs a Solana/wallet word here or in the previous block
                     {{"key " + kSolana}, {}},
                     {{"Solana: " + kSolana}, {kSolana}},
                     {{"Адрес кошелька", kSolana}, {kSolana}},
                     {{"wallet", "x", kSolana}, {}},
                     {{"wallets " + kSolana}, {}},
                     {{"адресX " + kSolana}, {}},
                     {{kEthereum + " " + kP2pkh}, {kEthereum, kP2pkh}},
                 });
}

TEST(CryptoTxHashDetector, PrefixedAlwaysBareWithContext) {
  const std::string h = "a3c1e0f2b4d6a8c0e2f4b6d8a0c2e4f6b8d0a2c4e6f8b0d2a4c6e8f0b2d4a6c8";
  // The near-miss row below adds one digit to reach 65, so it tests the limit only if this value
  // has exactly 64.
  ASSERT_EQ(h.size(), 64u);
  // The "0x" prefix is enough by itself, while 64 bare digits need a word such as "txid" or "хэш"
  // in the same block or the one before. The row "transaction 0x..." meets both conditions and
  // must still give one match, prefix included. When the same digits occur in both forms, each
  // occurrence is reported in its own form.
  check_cases(CryptoTxHashDetector{}, {
                                          {{h}, {}},
                                          {{"txid " + h}, {h}},
                                          {{"TX: " + h}, {h}},
                                          {{"хэш " + h}, {h}},
                                          {{"Хеш: " + h}, {h}},
                                          {{"транзакции", h}, {h}},
                                          {{"hashes " + h}, {}},
                                          {{"0x" + h}, {"0x" + h}},
                                          {{"transaction 0x" + h}, {"0x" + h}},  // never twice
                                          {{"tx " + h + "0"}, {}},               // 65 digits
                                          {{"hash " + h + " and 0x" + h}, {h, "0x" + h}},
                                      });
}

// Public extended keys count as secrets here too: the row with xpub and xprv expects both.
TEST(CryptoSecretDetector, WifAndExtendedKeys) {
  const std::string wif_u = "5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dZ1jvhTVqvbTLvyTJ";
  const std::string wif_c = "KwEJBgTLeSZHPJkH6S4ftGpc3xx67Zy6d2MAc4jc3LAjuL8EAYSH";
  // The first letter and the length of 52 characters fit a compressed key, yet nothing may be
  // found: the detector has to look at the decoded payload, not just at the shape.
  const std::string wif_bad_suffix = "L2KXppnWyCjc5hbRF5954sHYSLrHtEha9y1wPhHhmciwqQg6cHgB";
  const std::string xprv =
      "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
  const std::string xpub =
      "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8";
  // The version bytes of an extended key produce its first letters, so a testnet key begins with
  // "tpub". The detector takes mainnet keys and must leave this one alone.
  const std::string tpub =
      "tpubL8yPrZkjbZvRUpwADDYJS92aANaGH3Hb1S7gKZC3nhHKQ9Gqf4AhxQQk61obezZ26QYD4fiT6bsUiiidyWhrs2XZZxvfpkvuVDqZw8NPzdB";
  // The last character goes from "i" to "j", the next Base58 digit. Length, prefix and alphabet
  // stay right, so the checksum is what has to reject it.
  std::string broken = xprv;
  broken.back() = 'j';
  check_cases(CryptoSecretDetector{}, {
                                          {{"key: " + wif_u}, {wif_u}},
                                          {{wif_c}, {wif_c}},
                                          {{wif_bad_suffix}, {}},
                                          {{wif_u.substr(0, 50) + "K"}, {}},
                                          {{xpub + " / " + xprv}, {xpub, xprv}},
                                          {{broken}, {}},
                                          {{tpub}, {}},
                                          {{"x" + xprv}, {}},
                                      });
}

TEST(CardDetector, EthereumAddressStaysWhole) {
  // 0x + 40 hex digits holding a Luhn-valid 16-digit stretch.
  const std::string address = "0xab4000123456789017cd0123456789abcdef0123";
  EXPECT_EQ(found(CryptoWalletDetector{}, address), std::vector<std::string>{address});
  // The card detector runs alone here, so it must refuse the digits by itself and can't count on
  // the wallet match to displace them. The stretch has the letters "b" and "c" on either side; a
  // match there would cut the address in the middle.
  EXPECT_TRUE(found(CardDetector{}, address).empty());
}

}  // namespace
}  // namespace quorvel
