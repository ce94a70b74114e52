// Hostile and degenerate text: no pattern detector throws, hangs or reports a span that does
// not hold its text.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/detection/regex_detectors/regex_detectors.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

// Block ids must be unique within a call: emplace keeps the first map for an id, and findings from
// a second block with that id would be compared with the wrong text.
void expect_sound(const std::vector<TextBlock>& blocks) {
  std::map<std::string, utf8::OffsetMap> maps;
  for (const auto& b : blocks) maps.emplace(b.block_id, utf8::OffsetMap(b.text));
  for (const auto& d : pattern_detectors()) {
    std::vector<Entity> found;
    // `found` is declared outside the macro so that the result can still be read after it.
    ASSERT_NO_THROW(found = d->detect(blocks, DetectionContext{})) << d->name();
    for (const auto& e : found) {
      const auto& map = maps.at(e.span().block_id());
      // Fatal, so that slice() is not asked for a range beyond the end of the block.
      ASSERT_LE(e.span().end(), map.size()) << d->name();
      EXPECT_EQ(map.slice(e.span().start(), e.span().end()), e.text()) << d->name();
    }
  }
}

// Text drawn from the characters the patterns care about, so that gates are reached often.
std::string random_text(std::mt19937& rng, std::size_t n) {
  static const std::vector<std::string> kPieces = {
      "0", "1", "4", "7", "9", " ", "-", "/", ".", ":", "(", ")", "+", "№", "\u00A0", "\n", "A", "B", "C", "X",
      "I", "V", "Z", "x", "q", "p", "l", "0x", "bc1", "ИНН", "р/с", "БИК", "СНИЛС", "паспорт", "выдан", "серия",
      "CLABE", "SWIFT", "EIN", "Ref", "Договор", "Passport No. ", "tx", "wallet", "Ё", "АБ", "١", "٣", "\u2013"};
  // n is a minimum in bytes. Pieces are added whole, so the text may run slightly over but never
  // ends inside a character.
  std::string s;
  while (s.size() < n) s += kPieces[rng() % kPieces.size()];
  return s;
}

TEST(PatternDetectorRobustness, RandomTextAndRandomBytes) {
  std::mt19937 rng(1234);
  std::vector<TextBlock> blocks;
  for (int i = 0; i < 300; ++i) blocks.push_back(TextBlock{"b/" + std::to_string(i), random_text(rng, 1 + rng() % 400)});
  expect_sound(blocks);
  // Raw bytes, mostly invalid UTF-8: nothing is found and nothing breaks.
  std::vector<TextBlock> raw;
  for (int i = 0; i < 100; ++i) {
    std::string s(1 + rng() % 300, '\0');
    // Takes the low eight bits, so any byte value can occur, including zero in the middle of a
    // string.
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    raw.push_back(TextBlock{"r/" + std::to_string(i), s});
  }
  expect_sound(raw);
}

// Long inputs that keep a pattern matching without letting it finish, where a matcher that
// backtracks or rescans would slow down sharply. No time limit is asserted; a hang shows as a test
// that does not end.
TEST(PatternDetectorRobustness, LongRunsAndNearMatches) {
  std::vector<TextBlock> blocks = {
      {"digits", std::string(1 << 20, '7')},
      {"spaced", [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "12 ";
         return s;
       }()},
      {"hex", "0x" + std::string(200000, 'a')},
      {"base58", std::string(200000, 'z')},
      {"bech32", "bc1" + std::string(100000, 'q')},
      {"labels", [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "выдан ОВД CLABE Ref: № ";
         return s;
       }()},
      {"iban", [] {
         // Each " A1" is another plausible group, so the candidate after DE87 could go on for
         // 150000 characters.
         std::string s = "DE87";
         for (int i = 0; i < 50000; ++i) s += " A1";
         return s;
       }()},
      {"separators", [] {
         // Single separators between single digits never break the run, whereas two in a row
         // would.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "4-";
         return s;
       }()},
      {"passport", std::string(100000, ' ') + "Passport No. HK-"},
      {"tail", "AB12-CD34-E"},
  };
  // The blocks go in together and in order, because "tail" is the second half of the passport
  // number that "passport" ends with.
  expect_sound(blocks);
}

}  // namespace
}  // namespace quorvel
