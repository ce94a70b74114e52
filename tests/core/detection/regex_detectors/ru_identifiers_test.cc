// The Russian identifier detectors against the cases their rules single out.
#include <gtest/gtest.h>

#include "core/detection/regex_detectors/regex_detectors.h"
#include "tests/core/detection/regex_detectors/detector_test_support.h"

namespace quorvel {
namespace {

using testing::check_cases;
using testing::found;

// A bare number needs a correct check digit, while a label right before it admits one that fails.
// For 1234567894 the weights 2, 4, 10, 3, 5, 9, 4, 6, 8 give 279, and 279 mod 11 is 4, the last
// digit; 1234567895 therefore needs the label.
TEST(INNDetector, ChecksumOrLabel) {
  INNDetector d;
  EXPECT_EQ(d.name(), "inn");
  EXPECT_EQ(d.token_type(), TokenType::NUMBER);
  // Twelve digits carry two check digits: 123456789047 gives 257 mod 11 = 4, then 282 mod 11 = 7,
  // so an ending of 48 fails. After ИНН/КПП the label does not count and the checksum decides:
  // 7707083893 passes, 1234567895 does not.
  check_cases(d, {
                     {{"1234567894"}, {"1234567894"}},
                     {{"1234567895"}, {}},
                     {{"ИНН 1234567895"}, {"1234567895"}},
                     {{"инн: № 1234567895"}, {"1234567895"}},
                     {{"INN-1234567895"}, {"1234567895"}},
                     {{"идентификационный номер налогоплательщика 1234567895"}, {"1234567895"}},
                     // the text between label and value breaks the label
                     {{"ИНН/КПП 1234567895/770101001"}, {}},
                     {{"ИНН/КПП 7707083893/770101001"}, {"7707083893"}},
                     {{"123456789047"}, {"123456789047"}},
                     {{"123456789048"}, {}},
                     {{"ИНН 12345678904"}, {}},     // 11 digits never match
                     {{"12345678941"}, {}},         // part of a longer run
                     {{"x1234567894"}, {}},         // not a whole word
                     {{"ИНН организации 1234567895"}, {}},
                     // the label must end within the 64 characters before the value
                     {{"ИНН " + std::string(70, ' ') + "1234567895"}, {}},
                     // Arabic-Indic digits are \d and carry their decimal values
                     {{"١٢٣٤٥٦٧٨٩٤"}, {"١٢٣٤٥٦٧٨٩٤"}},
                 });
}

TEST(INNDetector, SpansAreCodePointsAfterCyrillic) {
  INNDetector d;
  auto e = testing::run(d, {"Общество, ИНН 7707083893, Москва"});
  ASSERT_EQ(e.size(), 1u);
  // Offsets count characters, not UTF-8 bytes. Eight letters, a comma, a space, ИНН and a space
  // make 14; in bytes the value would start at 25.
  EXPECT_EQ(e[0].span().start(), 14);
  EXPECT_EQ(e[0].span().end(), 24);
  EXPECT_EQ(e[0].span().block_id(), "line/0");
}

// Here a label does not excuse a wrong check digit. 112233445566 mod 11 is 0, so the 13-digit form
// ends in 0; the 15-digit form takes its first 14 digits mod 13, also 0 here. A plus sign right
// before the digits rejects even a correct number.
TEST(OGRNDetector, ChecksumOnly) {
  check_cases(OGRNDetector{}, {
                                  {{"1122334455660"}, {"1122334455660"}},
                                  {{"1122334455661"}, {}},
                                  {{"ОГРН 1122334455661"}, {}},
                                  {{"ОГРНИП 311223344556670"}, {"311223344556670"}},
                                  {{"311223344556671"}, {}},
                                  {{"+1122334455660"}, {}},
                                  {{"тел. 1122334455660, +311223344556670"}, {"1122334455660"}},
                                  {{"11223344556600"}, {}},  // 14 digits
                              });
}

// Neither a checksum nor a label is needed: four digits, two digits or capital letters, then three
// digits are enough. That is why 044525225, a BIC in the BICRuDetector cases, is reported here
// too.
TEST(KPPDetector, EveryShapeIsReported) {
  check_cases(KPPDetector{}, {
                                 {{"КПП 7701AB001"}, {"7701AB001"}},
                                 {{"770101001"}, {"770101001"}},
                                 {{"7701ab001"}, {}},
                                 {{"044525225"}, {"044525225"}},
                                 {{"ИНН/КПП 1234567895/770101001"}, {"770101001"}},
                                 {{"7701010011"}, {}},
                             });
}

// There are three ways in: a correct check number, a label, or a formatted value that fills its
// block apart from white space. With weights 9 down to 1, 112233445 sums to 95, so an ending of 96
// needs one of the other two.
TEST(SNILSDetector, ChecksumLabelOrStandaloneFormatted) {
  // Larger sums are reduced mod 101, and a remainder of 100 is written 00: 101 leaves 0 and 201
  // leaves 100, so both end in 00. In the formatted form exactly one space must precede the check
  // number.
  check_cases(SNILSDetector{}, {
                                   {{"СНИЛС 112-233-445 95"}, {"112-233-445 95"}},
                                   {{"11223344595"}, {"11223344595"}},
                                   {{"100-079-190 00"}, {"100-079-190 00"}},  // S = 101
                                   {{"см. 106-897-449 00"}, {"106-897-449 00"}},  // S = 201, remainder 100
                                   {{"  112-233-445 96 \n"}, {"112-233-445 96"}},
                                   {{"номер 112-233-445 96"}, {}},
                                   {{"СНИЛС: 11223344596"}, {"11223344596"}},
                                   {{"страховой номер 11223344596"}, {"11223344596"}},
                                   {{"11223344596"}, {}},  // compact values get no standalone pass
                                   {{"112-233-445  95"}, {}},
                                   {{"112-233-44595"}, {}},
                               });
}

// The keyword may stand on either side of the number but must be a whole word, so паспорта does
// not count. In the last case 30 dots use up the whole distance and leave the keyword outside it.
TEST(PassportRuDetector, KeywordWithinThirtyCharacters) {
  check_cases(PassportRuDetector{}, {
                                        {{"паспорт 45 06 123456"}, {"45 06 123456"}},
                                        {{"паспорт серии 4506 № 123456"}, {"4506 № 123456"}},
                                        {{"Passport №4506 123456"}, {"4506 123456"}},
                                        {{"ПАСПОРТ: 4506 123456"}, {"4506 123456"}},
                                        {{"45 06 123456"}, {}},
                                        {{"паспорта 45 06 123456"}, {}},
                                        {{"45 06 123456 — данные паспорт"}, {"45 06 123456"}},
                                        {{"паспорт" + std::string(30, '.') + "45 06 123456"}, {}},
                                    });
}

// Words may stand between label and code, but a date there breaks the link. The gap after выдан is
// 18 characters in the third case, and 43 in the last, which is too long.
TEST(PassportDivisionDetector, CodeAfterLabelOnly) {
  check_cases(PassportDivisionDetector{}, {
                                              {{"код подразделения 770-001"}, {"770-001"}},
                                              {{"Код Подразделения: 770-001"}, {"770-001"}},
                                              {{"выдан ОВД района Южный 770-001"}, {"770-001"}},
                                              {{"выдан 12.03.2010, 770-001"}, {}},
                                              {{"770-001"}, {}},
                                              {{"выдан " + std::string(41, 'x') + " 770-001"}, {}},
                                          });
}

// The series must fill its block apart from white space or follow a keyword such as серия. That is
// not enough by itself: VII-АБ fills its block and XII-АБ follows серия, yet neither is reported.
TEST(CivilActSeriesRuDetector, StandaloneOrKeyword) {
  check_cases(CivilActSeriesRuDetector{}, {
                                              {{"серия II-АБ"}, {"II-АБ"}},
                                              {{"св-во IV-МЮ № 123456"}, {"IV-МЮ"}},
                                              {{"  IX-ЖА "}, {"IX-ЖА"}},
                                              {{"VII-АБ"}, {}},
                                              {{"VIII-АБ"}, {}},
                                              {{"Сторона II-АБ подписала договор"}, {}},
                                              {{"свидетельство о рождении X-ЁЖ"}, {"X-ЁЖ"}},
                                              {{"актовая запись III-ИК"}, {"III-ИК"}},
                                              {{"серия II-аб"}, {}},
                                              {{"серия XII-АБ"}, {}},
                                          });
  // The span is the series only, after Cyrillic text.
  auto e = testing::run(CivilActSeriesRuDetector{}, {"серия II-АБ"});
  ASSERT_EQ(e.size(), 1u);
  // The word серия and a space take 6 characters and II-АБ adds 5, giving 11; byte offsets would
  // be 11 and 18.
  EXPECT_EQ(e[0].span().start(), 6);
  EXPECT_EQ(e[0].span().end(), 11);
}

// The label cases use 10702810900000012345: 107 is no balance-account code, so only the
// label can admit it (real account numbers are admitted by their shape alone, below).
TEST(RuBankAccountDetector, LabelRightBeforeValue) {
  // A colon followed by № may separate label and value, but a second colon may not. An added word
  // matters too: счёт получателя is a label, р/с банка is not.
  check_cases(RuBankAccountDetector{}, {
                                           {{"р/с 10702810900000012345"}, {"10702810900000012345"}},
                                           {{"Р / С 10702810900000012345"}, {"10702810900000012345"}},
                                           {{"Расчётный счёт: № 10702810900000012345"}, {"10702810900000012345"}},
                                           {{"корр. счет 10101810400000000225"}, {"10101810400000000225"}},
                                           {{"к/с 10101810400000000225"}, {"10101810400000000225"}},
                                           {{"счёт получателя 10702810900000012345"}, {"10702810900000012345"}},
                                           {{"10702810900000012345"}, {}},
                                           {{"р/с банка 10702810900000012345"}, {}},
                                           {{"р/с: : 10702810900000012345"}, {}},
                                       });
}

TEST(RuBankAccountDetector, LabelInThePreviousCell) {
  // Two strings in a case are neighbouring blocks. The label must fill the block directly before
  // the value, give or take a colon; even an empty block in between breaks the link.
  check_cases(RuBankAccountDetector{}, {
                                           {{"р/с", "10702810900000012345"}, {"10702810900000012345"}},
                                           {{"Корреспондентский счёт:", " 10101810400000000225 "},
                                            {"10101810400000000225"}},
                                           {{"р/с банка", "10702810900000012345"}, {}},
                                           {{"р/с", "", "10702810900000012345"}, {}},
                                       });
}

// Without a label: a balance-account code in digits 1-5 and a currency code in digits 6-8.
TEST(RuBankAccountDetector, AccountShapeWithoutLabel) {
  // 40702810123450001234 splits into 40702, 810 and twelve more digits. An unknown code in either
  // place loses the match. A semicolon may follow the number, but a hyphen before it, or a slash
  // or decimal part after it, marks a piece of something longer.
  check_cases(RuBankAccountDetector{},
              {
                  {{"40702810123450001234"}, {"40702810123450001234"}},  // company, roubles (810)
                  {{"Резервный счёт | 40702810123450001234"}, {"40702810123450001234"}},
                  {{"вклад 42307978000000001234 открыт"}, {"42307978000000001234"}},    // deposit, euro
                  {{"40817643500000000001"}, {"40817643500000000001"}},                // individual, 643
                  {{"40802156100000000009;"}, {"40802156100000000009"}},               // entrepreneur, yuan
                  {{"30101810400000000225"}, {"30101810400000000225"}},                // correspondent
                  {{"30110840000000000001"}, {"30110840000000000001"}},                // nostro, dollars
                  {{"40702999123450001234"}, {}},            // 999 is no currency
                  {{"30201810400000000225"}, {}},            // 30201 is no client account
                  {{"12345678901234567890"}, {}},
                  {{"407028101234500012345"}, {}},           // 21 digits
                  {{"1-40702810123450001234"}, {}},          // a piece of a longer number
                  {{"40702810123450001234.56"}, {}},
                  {{"40702810123450001234/7"}, {}},
                  {{"код 40702810123450001234abc"}, {}},     // not a whole word
              });
  EXPECT_TRUE(RuBankAccountDetector::has_account_shape("40702810123450001234"));
  // Both codes are right here, but there are 19 digits instead of 20.
  EXPECT_FALSE(RuBankAccountDetector::has_account_shape("4070281012345000123"));
}

// The keyword may come before or after the number, as БИК or bic, but not as part of БИКА. The
// number has its own rule: a start of 05 is refused even beside БИК.
TEST(BICRuDetector, KeywordWithinTwentyCharacters) {
  check_cases(BICRuDetector{}, {
                                   {{"БИК 044525225"}, {"044525225"}},
                                   {{"044525225 (bic)"}, {"044525225"}},
                                   {{"044525225"}, {}},
                                   {{"БИКА 044525225"}, {}},
                                   {{"БИК 054525225"}, {}},
                               });
}

// The third block holds 1234567894, which INNDetector accepts in valid text, so an empty result
// shows that broken UTF-8 silences the whole block, not just the bad bytes.
TEST(PatternDetectors, EmptyAndInvalidTextYieldNothing) {
  std::vector<std::shared_ptr<Detector>> all = {
      std::make_shared<INNDetector>(),        std::make_shared<OGRNDetector>(),
      std::make_shared<KPPDetector>(),        std::make_shared<SNILSDetector>(),
      std::make_shared<PassportRuDetector>(), std::make_shared<PassportDivisionDetector>(),
      std::make_shared<CivilActSeriesRuDetector>(), std::make_shared<RuBankAccountDetector>(),
      std::make_shared<BICRuDetector>()};
  for (const auto& d : all) {
    // The space after \xfe must stay: a hex escape takes in all the hex digits that follow and
    // would swallow the number.
    EXPECT_TRUE(found(*d, std::vector<std::string>{"", " ", "\xff\xfe 1234567894 \xc3"}).empty()) << d->name();
  }
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The rewrite has to follow regex syntax: \d becomes [0-9] on its own but a plain 0-9 inside
// brackets, where a nested pair would close the class early.
TEST(DigitPattern, AsciiVariantReplacesEveryDigitClass) {
  // In \\d the first backslash escapes the second, so the d is an ordinary letter and stays.
  EXPECT_EQ(patterns::ascii_digits(R"(\b\d{4}[A-Z\d]{2}\\d[^\d,]\D)"), R"(\b[0-9]{4}[A-Z0-9]{2}\\d[^0-9,]\D)");
  // A ] right after the opening bracket belongs to the class, so the class runs to the next ] and
  // the first \d is still inside it.
  EXPECT_EQ(patterns::ascii_digits(R"([]\d]\d)"), R"([]0-9][0-9])");
}

TEST(DigitPattern, BlocksWithOtherScriptsDigitsStillMatch) {
  // Arabic-Indic and Devanagari digits are \d: blocks holding them use the Unicode pattern.
  testing::check_cases(INNDetector{}, {
                                          {{"ИНН ١٢٣٤٥٦٧٨٩٥ и 7707083893"}, {"١٢٣٤٥٦٧٨٩٥", "7707083893"}},
                                          {{"12345६७८९४"}, {"12345६७८९४"}},
                                      });
  // The run counts digits, not bytes: 12३४5 is five digits in nine bytes, and a change of script
  // does not end it.
  EXPECT_EQ(patterns::digit_profile("ab 12३४5 x").longest_run, 5);
  EXPECT_TRUE(patterns::digit_profile("४").non_ascii_digit);
  EXPECT_FALSE(patterns::digit_profile("Иванов № 12 — «x»").non_ascii_digit);
}

}  // namespace
}  // namespace quorvel
