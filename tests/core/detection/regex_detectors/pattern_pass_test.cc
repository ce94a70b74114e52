// The pattern detectors run together (PatternPass) against each detector on its own, and
// against a run whose block profiles let every block through every prefilter: the same
// findings in the same order, on generated identifier-dense text and on corpus text.
#include "core/detection/regex_detectors/pattern_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "core/detection/regex_detectors/regex_detectors.h"
#include "tests/support/differential_text.h"

namespace quorvel {
namespace {

using patterns::BlockProfile;
using patterns::PatternDetector;
using patterns::PatternPass;

// The result borrows from the shared pointers, so the caller must keep `detectors` alive while
// using it. Order is kept: entry d here is detector d there, which expect_same relies on to name
// the right one.
std::vector<const PatternDetector*> members(const std::vector<std::shared_ptr<Detector>>& detectors) {
  std::vector<const PatternDetector*> out;
  for (const auto& d : detectors) out.push_back(dynamic_cast<const PatternDetector*>(d.get()));
  return out;
}

std::string describe(const Entity& e) {
  std::ostringstream out;
  out << e.span().block_id() << " [" << e.span().start() << "," << e.span().end() << ") '" << e.text() << "'";
  return out.str();
}

// Names the first differing finding of each detector.
void expect_same(const std::vector<const PatternDetector*>& detectors, const std::vector<std::vector<Entity>>& got,
                 const std::vector<std::vector<Entity>>& expected, const char* what) {
  // The loop indexes both lists by detector, so a different count has to stop here.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t d = 0; d < detectors.size(); ++d) {
    if (got[d] == expected[d]) continue;
    // Stops at the first difference or at the end of the shorter list. With 3 findings against 5
    // and the first three equal, i is 3 and the message shows "(end)" on the short side.
    std::size_t i = 0;
    while (i < got[d].size() && i < expected[d].size() && got[d][i] == expected[d][i]) ++i;
    ADD_FAILURE() << detectors[d]->name() << " differs " << what << " at finding " << i << ": got "
                  << (i < got[d].size() ? describe(got[d][i]) : "(end)") << ", expected "
                  << (i < expected[d].size() ? describe(expected[d][i]) : "(end)") << " (" << got[d].size() << " vs "
                  << expected[d].size() << " findings)";
  }
}

// Runs the same blocks three ways and takes the combined pass as the reference. A mismatch with
// the detectors' own runs points at how the pass combines them; a mismatch with the open profiles
// means a prefilter dropped a block that held a finding.
void check(const std::vector<TextBlock>& blocks) {
  // Has to outlive `list` and `pass`, which work with raw pointers into it.
  const auto detectors = pattern_detectors();
  const auto list = members(detectors);
  const PatternPass pass(list);
  const auto together = pass.run(blocks);

  std::vector<std::vector<Entity>> alone;
  DetectionContext context;
  for (const auto& d : detectors) alone.push_back(d->detect(blocks, context));
  expect_same(list, together, alone, "from its own detect()");

  // One profile per block, in the order of the blocks.
  std::vector<BlockProfile> open;
  for (const auto& b : blocks) open.push_back(patterns::unfiltered_profile(b.text));
  expect_same(list, together, pass.run(blocks, open), "from a run without prefilters");

  std::size_t total = 0;
  for (const auto& found : together) total += found.size();
  // Empty results would agree with each other, so the comparisons above prove something only if at
  // least one finding exists.
  EXPECT_GT(total, 0u) << "the text reached no detector";
}

// Identifiers of every detector and their near-misses, with letters, digits of other
// scripts and word characters that are not digits glued to them.
std::vector<TextBlock> identifier_blocks(unsigned seed, std::size_t target_bytes) {
  static const std::vector<const char*> kPieces = {
      "ИНН 7707083893", "ИНН 500100732259", "7707083893", "77070838931", "ОГРН 1027700132195", "304500116000157",
      "КПП 770701001", "7707AB001", "77070A001", "7707A0001", "СНИЛС 112-233-445 95", "11223344595",
      "паспорт 45 08 № 123456", "серия 4508 123456", "код подразделения 772-001", "выдано 772-001",
      "свидетельство серии II-АБ", "р/с 40702810900000012345", "к/с 30101810400000000225", "БИК 044525225",
      "BIC DEUTDEFF", "SWIFT: CHASUS33XXX", "ſwift NWBKGB2L", "IBAN DE89 3704 0044 0532 0130 00",
      "GB82WEST12345698765432", "card 4111 1111 1111 1111", "5500-0000-0000-0004", "4111111111111111",
      "EIN 12-3456789", "12-3456789", "CLABE 012180001234567899", "RFC ABC-851204-XY1", "GODE561231GR8",
      "CURP GOMA000229HDFRRN09", "Договор № 12/34-A от 01.02.2024", "Agreement No. AB-2024/7", "Ref: AB/CD/2024/12345",
      "case No. 1:23-cv-04567", "Az. 12 O 345/19", "Rs. C-123/19", "дело № А40-12345/2024",
      "0x52908400098527886E0F7030069857D2E4169EE7", "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
      "1BoatSLRHtKNngkdXEeobR76b53LETtpyT", "rPEPPER7kfTD9w2To4CQk6UCfuHM9c6GDY",
      "5HueCGU8rMjxEXxiPuD5BDku4MkFqeZyd4dJ1s2Kz3b6kD8a", "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi",
      "tx 3a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9", "wallet", "solana", "адрес",
      "HK-SOL-2024-0001", "A123456(7)", "BRN 12345678", "/CONTRACT/2024/7", "CLI-2024-001", "SR-12345",
      // Near-misses and glue: digits of other scripts, non-digit word characters, underscores.
      "٧٧٠٧٠٨٣٨٩٣", "７７０７０８３８９３", "7707083893²", "²7707083893", "_7707083893_", "x7707083893",
      "+79161234567", "2024", "12345", "123456789", "1234567890123456789012", "№", "No", "#", "-", "/", "(",
      "é", "ё", "Ж", "AB", "12", " ", "  ", ", ", "; ", ".",
  };
  // The standard fixes the output of mt19937 for a seed, and the code takes remainders instead of
  // using a distribution, whose results may differ between libraries. A failure can therefore be
  // repeated with the same seed.
  std::mt19937 rng(seed);
  std::vector<TextBlock> blocks;
  std::size_t bytes = 0;
  while (bytes < target_bytes) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      // About one piece in four is joined to the one before without a space, which creates the
      // glued forms where word boundaries matter.
      if (i > 0 && rng() % 4 != 0) text += ' ';
      text += kPieces[rng() % kPieces.size()];
    }
    // Counted before the text is moved away below. No piece is empty, so the sum grows with each
    // block and the loop ends.
    bytes += text.size();
    blocks.push_back(TextBlock{"id/" + std::to_string(blocks.size()), std::move(text), {}, std::nullopt});
  }
  // Blocks the patterns must not read: empty, not UTF-8, and a label left in the block before.
  blocks.push_back(TextBlock{"id/empty", "", {}, std::nullopt});
  // Holds two numbers that would match in valid text. The space after \xfe also ends the escape; a
  // hex digit there would be read as part of it.
  blocks.push_back(TextBlock{"id/bad", "ИНН 7707083893 \xff\xfe 4111 1111 1111 1111", {}, std::nullopt});
  // Keep this directly before id/value: a label can count for a code in the following block.
  blocks.push_back(TextBlock{"id/label", "Passport No.", {}, std::nullopt});
  blocks.push_back(TextBlock{"id/value", "K12345678", {}, std::nullopt});
  return blocks;
}

TEST(PatternPass, GeneratedIdentifierText) { check(identifier_blocks(20261216, 400 * 1024)); }

TEST(PatternPass, GeneratedNumberDenseText) { check(testing::generated_blocks(20241217, 300 * 1024)); }

TEST(PatternPass, CorpusText) {
  const auto blocks = testing::corpus_blocks(1200 * 1024);
  // Without this, a machine lacking the corpora would fail on the zero total in check().
  if (blocks.empty()) GTEST_SKIP() << "the shared corpora are not on this machine";
  check(blocks);
}

// The profile's run lengths, which the detectors' prefilters read.
TEST(PatternPass, DigitRunLengths) {
  struct Case {
    const char* text;
    // Distinct run lengths below kLongRun, in any order and without repeats: "12²34" has two runs
    // of 2 and lists one. The 70-digit row lists none, as such a run shows only in longest_run.
    std::vector<int> runs;
    int longest;
  };
  const Case cases[] = {
      {"", {}, 0},
      {"abc", {}, 0},
      {"7707083893", {10}, 10},
      {"12-3456789 and 2024", {2, 4, 7}, 7},
      {"٧٧٠٧٠٨٣٨٩٣ ١٢", {2, 10}, 10},        // Arabic-Indic digits
      {"１２3", {3}, 3},                        // fullwidth and ASCII in one run
      {"12²34", {2}, 2},                        // a superscript is no decimal digit
      {"1ё2", {1}, 1},
      {"x0123456789012345678901234567890123456789012345678901234567890123456789", {}, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = patterns::digit_profile(c.text);
    EXPECT_EQ(p.longest_run, c.longest);
    // Tries the absent lengths too, so a profile that answers yes to everything fails.
    for (int n = 1; n < patterns::DigitProfile::kLongRun; ++n) {
      const bool expected = std::find(c.runs.begin(), c.runs.end(), n) != c.runs.end();
      EXPECT_EQ(p.has_run(n), expected) << n;
    }
  }
}

}  // namespace
}  // namespace quorvel
