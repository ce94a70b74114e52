// The labelled document-number detectors against the cases their rules single out.
#include <gtest/gtest.h>

#include "core/detection/regex_detectors/regex_detectors.h"
#include "tests/core/detection/regex_detectors/detector_test_support.h"

namespace quorvel {
namespace {

using testing::check_cases;
using testing::found;

// The finding starts at the number mark and leaves out the contract word: "Договор № 12/34-A"
// yields "№ 12/34-A", and the full stop closing a sentence stays outside. A mark without a
// contract word can count too, as in "№ 15", but words such as "школа", "дом" or "стр." before it
// rule it out. The mark must also stand apart from the word, so "AgreementNo. 12" yields nothing.
TEST(ContractNumberDetector, ContractPhraseAndBareNumberSign) {
  check_cases(ContractNumberDetector{},
              {
                  {{"Договор № 12/34-A от 01.02.2024"}, {"№ 12/34-A"}},
                  {{"Agreement No. AB-2024/7."}, {"No. AB-2024/7"}},
                  {{"Contract #: X1"}, {"#: X1"}},
                  {{"contract Ref. 2024-15 signed"}, {"Ref. 2024-15"}},
                  {{"Contract Reference ABC-1"}, {"Reference ABC-1"}},
                  {{"соглашение №77"}, {"№77"}},
                  {{"Договора № 5/1"}, {"№ 5/1"}},          // through the bare sign
                  {{"Договор № от 01.01.2020"}, {"№ от"}},  // any two letters make an identifier
                  {{"школа № 15"}, {}},
                  {{"дом № 12"}, {}},
                  {{"стр. № 12"}, {}},
                  {{"Building, « № 12"}, {}},
                  {{"№ 15"}, {"№ 15"}},
                  {{"№7"}, {}},
                  {{"№ЁЖ-12"}, {}},
                  {{"Agreement dated 1 May"}, {}},
                  {{"AgreementNo. 12"}, {}},
                  {{"Договор № 12 и № 13"}, {"№ 12", "№ 13"}},
                  // Contract words and number marks of the other languages.
                  {{"gemäß Vertrag Nr. 2024/17 vom 1. März"}, {"Nr. 2024/17"}},
                  {{"Rahmenvereinbarung Nr. RV-9 und Mietvertrag Nr. 5/2"}, {"Nr. RV-9", "Nr. 5/2"}},
                  {{"el Contrato n.º 45/2023 firmado"}, {"n.º 45/2023"}},
                  {{"CONTRATO Nº 7-B"}, {"Nº 7-B"}},
                  {{"il Contratto n. 123/2024 stipulato"}, {"n. 123/2024"}},
                  {{"Accordo n. AQ-5"}, {"n. AQ-5"}},
                  {{"the contract no longer applies"}, {}},
              });
}

// The first block mixes a bare sign with a labelled one, so its two findings must come out by
// position and not grouped by the form that matched.
TEST(ContractNumberDetector, SortedAcrossBlocks) {
  auto e = testing::run(ContractNumberDetector{}, {"№ 15 и Договор № 16", "x", "Contract No. 91"});
  // Fatal on purpose: the lines below index three elements and would read past the end of a
  // shorter result.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].text(), "№ 15");
  EXPECT_EQ(e[1].text(), "№ 16");
  // The middle block has no finding but still takes index 1, so the third text keeps the id
  // "line/2".
  EXPECT_EQ(e[2].span().block_id(), "line/2");
}

// These kinds need no label in front, or carry it in the same text, and the label stays out of the
// finding. The two CONTRACT rows differ only in the leading letters: LAWCORP has seven and is
// refused, LAW has three and passes.
TEST(LegalIdentifierDetector, DirectKinds) {
  check_cases(LegalIdentifierDetector{}, {
                                             {{"HKID A123456(7) holder"}, {"A123456(7)"}},
                                             {{"brn: 12345678"}, {"12345678"}},
                                             {{"BRN:12345678"}, {"12345678"}},
                                             {{"our ref HK-SOL-2024-AB12"}, {"HK-SOL-2024-AB12"}},
                                             {{"LAWCORP-HK/CONTRACT/2024/00017"}, {}},  // more than six letters
                                             {{"LAW-HK/CONTRACT/2024/00017"}, {"LAW-HK/CONTRACT/2024/00017"}},
                                         });
}

// The same code is found after "Ref:" and ignored when it stands alone, so the label decides. When
// the label is in the previous block it must close that block, which "(see below)" prevents, and
// the code may be indented by at most two spaces: the row with three yields nothing.
TEST(LegalIdentifierDetector, LabelledKinds) {
  check_cases(LegalIdentifierDetector{},
              {
                  {{"Ref: AB/CD/2024/12345"}, {"AB/CD/2024/12345"}},
                  {{"Agreement No.: AB/CD/2024/1234"}, {"AB/CD/2024/1234"}},
                  {{"(Matter file) AB/CD/2024/1234"}, {"AB/CD/2024/1234"}},
                  {{"AB/CD/2024/12345"}, {}},
                  {{"Client Account No. ACME-CLI-20240-HK"}, {"ACME-CLI-20240-HK"}},
                  {{"Service Request No: SR-2024-0001-HK"}, {"SR-2024-0001-HK"}},
                  {{"Cancellation of ABC-123-HK/2024"}, {"ABC-123-HK/2024"}},
                  {{"See ABC-123-HK/2024"}, {}},
                  // the label may end the previous block when the code starts this one
                  {{"Our Ref.", "AB/CD/2024/12345"}, {"AB/CD/2024/12345"}},
                  {{"Our Ref.", "  AB/CD/2024/12345"}, {"AB/CD/2024/12345"}},
                  {{"Our Ref.", "   AB/CD/2024/12345"}, {}},
                  {{"Our Ref. (see below)", "AB/CD/2024/12345"}, {}},
              });
}

// The number begins in one block and continues in the next. A span lies within a single block, so
// just the second part is reported. The match is stricter than for the labelled kinds: one leading
// space in the second block is enough to refuse it, and "Passport HK-" without "No." does not
// count as the label.
TEST(LegalIdentifierDetector, PassportNumberSplitOverTwoBlocks) {
  check_cases(LegalIdentifierDetector{}, {
                                             {{"Passport No. HK-", "AB12-CD34-E issued"}, {"AB12-CD34-E"}},
                                             {{"passport no. HKG", "ABCD-EFGH-I"}, {"ABCD-EFGH-I"}},
                                             {{"Passport No. HK-", " AB12-CD34-E"}, {}},
                                             {{"Passport HK-", "AB12-CD34-E"}, {}},
                                             {{"AB12-CD34-E"}, {}},
                                         });
}

}  // namespace
}  // namespace quorvel
