// The international financial and tax identifier detectors against the cases their rules
// single out.
#include <gtest/gtest.h>

#include "core/detection/regex_detectors/regex_detectors.h"
#include "tests/core/detection/regex_detectors/detector_test_support.h"

namespace quorvel {
namespace {

using testing::check_cases;
using testing::found;

// One code point but two bytes in UTF-8: the card written with three of these is 19 code points
// and 22 bytes long, so byte offsets would fail the span check.
const std::string kNbsp = "\u00A0";

// The check moves the first four characters to the end, turns letters into numbers (D is 13, E is
// 14) and needs remainder 1 modulo 97. DE87123456781234567890 becomes 123456781234567890131487,
// which leaves 1; with DE88 the remainder is 2 and nothing is found. Separators stay in the
// finding but do not count towards the check.
TEST(IBANDetector, LongestValidPrefix) {
  check_cases(IBANDetector{}, {
                                  {{"DE87123456781234567890"}, {"DE87123456781234567890"}},
                                  {{"IBAN DE87 1234 5678 1234 5678 90."}, {"DE87 1234 5678 1234 5678 90"}},
                                  {{"de87 1234 5678 1234 5678 90"}, {"de87 1234 5678 1234 5678 90"}},
                                  // the greedy match runs into EUR and the valid prefix is kept
                                  {{"GB42ABCD12345612345678 EUR"}, {"GB42ABCD12345612345678"}},
                                  {{"DE89 3704 0044 0532 0130 00 EUR 100"}, {"DE89 3704 0044 0532 0130 00"}},
                                  // hyphens between the groups, as some banks print them
                                  {{"IBAN: DE89-3704-0044-0532-0130-00."}, {"DE89-3704-0044-0532-0130-00"}},
                                  {{"DE89-3704-0044-0532-0130-00-EUR"}, {"DE89-3704-0044-0532-0130-00"}},
                                  {{"GB82-WEST-1234-5698-7654-32"}, {"GB82-WEST-1234-5698-7654-32"}},
                                  {{"DE88-3704-0044-0532-0130-00"}, {}},
                                  // a speck read as a full stop between two groups of a scan
                                  {{"IBAN: DE89 3704.0044 0532 0130 00."}, {"DE89 3704.0044 0532 0130 00"}},
                                  {{"DE87123456781234567891"}, {}},
                                  {{"DE88 1234 5678 1234 5678 90"}, {}},
                                  {{"DE8712345678123"}, {}},  // 15 characters, bad check
                                  {{"DE871234567812"}, {}},   // 14 characters never match
                                  // any two-letter prefix: ZZ with a valid check is accepted
                                  {{"XX57123456789012345"}, {"XX57123456789012345"}},
                              });
}

// Luhn doubles every second digit from the right, takes 9 off results above 9 and needs a sum
// divisible by 10. For 4000123456789017 the doubled digits give 33 and the others 27, together 60;
// ending in 8 it is 61 and refused. With a further 0 the sum is 57, and the valid sixteen digits
// at the front are not reported on their own, unlike the valid prefix of an IBAN.
TEST(CardDetector, LuhnWithSeparators) {
  check_cases(CardDetector{}, {
                                  {{"4000123456789017"}, {"4000123456789017"}},
                                  {{"card 4000 1234 5678 9017."}, {"4000 1234 5678 9017"}},
                                  {{"4000-1234.5678 9017"}, {"4000-1234.5678 9017"}},
                                  {{"4000" + kNbsp + "1234" + kNbsp + "5678" + kNbsp + "9017"},
                                   {"4000" + kNbsp + "1234" + kNbsp + "5678" + kNbsp + "9017"}},
                                  {{"4000\u20131234\u20145678\u20099017"}, {"4000\u20131234\u20145678\u20099017"}},
                                  {{"4000123456789018"}, {}},
                                  {{"+4000123456789017"}, {}},
                                  {{"400012345678"}, {}},            // twelve digits never match
                                  {{"4000  1234 5678 9017"}, {}},    // two separators end the run
                                  {{"No4000123456789017x"}, {"4000123456789017"}},  // letters may touch
                                  {{"40001234567890170"}, {}},
                              });
}

TEST(CardDetector, DigitRunInsideLongTokenIsNotACard) {
  // 0x + 40 hex digits whose digit stretch 4000123456789017 passes Luhn.
  const std::string eth = "0xab4000123456789017cd0123456789abcdef0123";
  // Guards the literal: 0x and 40 hex digits. A miscounted edit would otherwise leave the test
  // running on something that is not address-shaped.
  ASSERT_EQ(eth.size(), 42u);
  EXPECT_TRUE(found(CardDetector{}, "wallet " + eth).empty());
  // 24 letters on each side of the 16 digits make a 64-character token, the length of a SHA-256
  // hash in hex.
  const std::string hash(24, 'f');
  EXPECT_TRUE(found(CardDetector{}, "tx " + hash + "4000123456789017" + hash).empty());
  // A short prefix does not make a long token: still a card.
  EXPECT_EQ(found(CardDetector{}, "card#4000123456789017"), std::vector<std::string>{"4000123456789017"});
}

// The keyword is matched in either case, the code in capitals only, so "bic deutdeff" yields
// nothing. The shape of the code is enough once a keyword is near, which is why the ordinary word
// TRANSFER is accepted. The row with 33 spaces puts the keyword just out of reach, and SWIFTY
// shows that the keyword must be a whole word.
TEST(BICDetector, KeywordWithinThirtyTwoCharacters) {
  check_cases(BICDetector{}, {
                                 {{"SWIFT: DEUTDEFF"}, {"DEUTDEFF"}},
                                 {{"BIC code DEUTDEFF500"}, {"DEUTDEFF500"}},
                                 {{"bics CHASUS33XXX"}, {"CHASUS33XXX"}},
                                 {{"DEUTDEFF"}, {}},
                                 {{"bic deutdeff"}, {}},
                                 {{"SWIFT TRANSFER"}, {"TRANSFER"}},
                                 {{"SWIFT" + std::string(33, ' ') + "DEUTDEFF"}, {}},
                                 {{"SWIFTY DEUTDEFF"}, {}},
                                 // Caseless "s" also matches the long s (U+017F).
                                 {{"\u017Fwift: DEUTDEFF"}, {"DEUTDEFF"}},
                             });
}

// The last digit is a check over the first 17, weighted 3, 7, 1 in turn, adding the last digit of
// each product. For 01218000123456789 that sum is 51, so the check digit is 10 - 1 = 9. The number
// ending in 0 fails it and is accepted only with a label. A label in another block must close the
// block directly before: neither further words after it nor a block in between are allowed.
TEST(CLABEDetector, ChecksumOrLabelHereOrInPreviousBlock) {
  check_cases(CLABEDetector{}, {
                                   {{"012180001234567899"}, {"012180001234567899"}},
                                   {{"012180001234567890"}, {}},
                                   {{"CLABE: 012180001234567890"}, {"012180001234567890"}},
                                   {{"Cuenta (CLABE) 012180001234567890"}, {"012180001234567890"}},
                                   {{"CLABE — 012180001234567890"}, {"012180001234567890"}},
                                   {{"Cuenta CLABE:", "012180001234567890"}, {"012180001234567890"}},
                                   {{"clabe", " 012180001234567890"}, {"012180001234567890"}},
                                   {{"CLABE de la cuenta", "012180001234567890"}, {}},
                                   {{"CLABE", "x", "012180001234567890"}, {}},
                               });
}

// 000229 passes only when 00 is read as 2000, since 1900 was no leap year. The rows with Ñ have 18
// characters but 20 bytes, so lengths must be counted in characters.
TEST(CURPDetector, DateAndStateCode) {
  CURPDetector d;
  // Asserted separately because check_cases compares entities with whatever type the detector
  // itself declares, and would not notice that type changing.
  EXPECT_EQ(d.token_type(), TokenType::DATA);
  check_cases(d, {
                     {{"CURP GOMA000229HDFRRN09"}, {"GOMA000229HDFRRN09"}},
                     {{"GOMA000229HDFRRN01"}, {"GOMA000229HDFRRN01"}},  // final digit not verified
                     {{"GOMA010229HDFRRN09"}, {}},                      // 2001 is not a leap year
                     {{"GOMA001329HDFRRN09"}, {}},
                     {{"GOMA000229HXXRRN09"}, {}},
                     {{"ÑOMA851204MNEÑRN0A"}, {}},                      // last character must be a digit
                     {{"ÑOMA851204MNEÑRNA1"}, {"ÑOMA851204MNEÑRNA1"}},
                     {{"goma000229hdfrrn09"}, {}},
                 });
}

// Three leading letters give a 12-character code and four give 13; hyphens are optional and stay
// in the finding. The refused rows have the right shape but an impossible date: month 13, 30
// February, and 29 February 2001.
TEST(RFCMxDetector, RealDate) {
  check_cases(RFCMxDetector{}, {
                                   {{"RFC ABC-851204-XY1"}, {"ABC-851204-XY1"}},
                                   {{"ABC851204XY1"}, {"ABC851204XY1"}},
                                   {{"GOMA851204XY1"}, {"GOMA851204XY1"}},
                                   {{"AÑB-000229-1A2"}, {"AÑB-000229-1A2"}},
                                   {{"ABC991332XY1"}, {}},
                                   {{"ABC850230XY1"}, {}},
                                   {{"ABC010229XY1"}, {}},
                               });
}

// The keyword may stand on either side of the number. 41 spaces put it one too far away, and an
// eighth digit after the hyphen refuses the number instead of cutting it to seven.
TEST(EINDetector, KeywordWithinFortyCharacters) {
  check_cases(EINDetector{}, {
                                 {{"EIN 12-3456789"}, {"12-3456789"}},
                                 {{"12-3456789 (Employer Identification Number)"}, {"12-3456789"}},
                                 {{"12-3456789"}, {}},
                                 {{"ein" + std::string(41, ' ') + "12-3456789"}, {}},
                                 {{"EIN 12-34567890"}, {}},
                             });
}

}  // namespace
}  // namespace quorvel
