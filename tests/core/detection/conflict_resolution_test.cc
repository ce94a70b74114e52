/*
 * Covers how overlapping findings are reduced to a set without overlaps, and how the ranking of
 * detectors behind that choice is put together from a core table and the language packs. Entities
 * are built from a detector name and a span, resolved, and compared in a short "detector@start"
 * form. The remaining tests pin the error texts for clashing packs, the warning for an unranked
 * detector and the handling of very many blocks.
 */
#include "core/detection/conflict_resolution.h"

#include <gtest/gtest.h>

#include "core/language/packs/registry.h"

namespace quorvel {
namespace {

// The text is "x" whatever the span, so the outcome of a case rests on detector, offsets and
// block.
Entity E(const std::string& detector, int start, int end, const std::string& block = "b",
         TokenType type = TokenType::NUMBER) {
  return Entity(type, "x", TextSpan(block, start, end), detector);
}

// The block id is left out of the result, so a case with several blocks needs different detectors
// to tell them apart.
std::vector<std::string> detectors(const std::vector<Entity>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.detector() + "@" + std::to_string(e.span().start()));
  return out;
}

using V = std::vector<std::string>;

TEST(BuildPrecedence, MergesPackTablesOverTheCoreTable) {
  const auto& table = default_precedence();
  EXPECT_EQ(table.at("manual_override"), 1000);
  EXPECT_EQ(table.at("phone"), 90);
  EXPECT_EQ(table.at("address_ner"), 20);
  EXPECT_EQ(table.at("company_en_legal_form"), 50);
  EXPECT_EQ(table.at("person_ru"), 40);
  EXPECT_EQ(table.at("legal_identifier_it"), 95);
  EXPECT_EQ(table.at("person_en_name_fallback"), 25);
  EXPECT_EQ(table.at("legal_identifier_es"), 95);
  EXPECT_EQ(table.at("legal_identifier_de"), 95);
  EXPECT_EQ(table.at("company_es_legal_form"), 50);
  // The sizes add up only while no name is claimed twice; a precedence name added to a pack has to
  // be counted here too.
  EXPECT_EQ(table.size(), core_precedence().size() + 3 + 5 + 4 + 3 + 3);
}

TEST(BuildPrecedence, CollisionsAreRefused) {
  language::LanguagePack a, b, c;
  a.code = "aa";
  a.ner_precedence = {{"person_aa", 40}, {"shared_y", 30}, {"shared_x", 10}};
  b.code = "bb";
  // Both packs list shared_y first, yet the error names shared_x, so the choice does not follow
  // the order of listing.
  b.ner_precedence = {{"shared_y", 5}, {"shared_x", 5}};
  c.code = "cc";
  // Clashes with the core table are reported together and in alphabetical order, though "phone" is
  // written first here.
  c.ner_precedence = {{"phone", 1}, {"date", 2}, {"person_cc", 3}};
  try {
    build_precedence({&a, &b});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "language pack 'bb' redefines detector precedence 'shared_x' already claimed by 'aa'");
  }
  try {
    build_precedence({&a, &c});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "language pack 'cc' redefines core detector precedence: date, phone");
  }
  EXPECT_EQ(build_precedence({&a}).at("shared_x"), 10);
}

// Precedence decides before length: phone 5-12 beats date 0-30. At equal precedence the longer
// span wins, then the earlier start. Ends are exclusive, so 0-5 and 5-9 do not overlap. Block ids
// sort as strings, which puts "line/10" before "line/2".
TEST(ResolveConflicts, DesignCases) {
  struct Case {
    const char* name;
    std::vector<Entity> input;
    V expected;
  } cases[] = {
      {"manual mask beats a longer finding", {E("iban", 0, 20), E("manual_override", 3, 5)}, {"manual_override@3"}},
      {"longer iban beats inner card", {E("iban", 0, 22), E("card", 4, 20)}, {"iban@0"}},
      {"equal spans go to the later entity", {E("iban", 0, 16), E("card", 0, 16)}, {"card@0"}},
      {"phone beats a longer date", {E("date", 0, 30), E("phone", 5, 12)}, {"phone@5"}},
      {"person inside a company wins", {E("company_en", 0, 19), E("person_en", 0, 10)}, {"person_en@0"}},
      {"touching spans both stay", {E("date", 0, 5), E("date", 5, 9)}, {"date@0", "date@5"}},
      {"a lower candidate is dropped, the accepted entity stays", {E("iban", 0, 8), E("date", 2, 20)}, {"iban@0"}},
      {"a dropped entity never comes back",
       {E("address_ner", 0, 20), E("card", 5, 10), E("date", 12, 18)},
       {"card@5", "date@12"}},
      {"unknown detector ranks at zero", {E("no_such_detector", 0, 30), E("address_ner", 10, 12)}, {"address_ner@10"}},
      {"same precedence: earlier start wins on equal length", {E("date", 4, 10), E("date", 0, 6)}, {"date@0"}},
      {"identical duplicates collapse", {E("email", 0, 5), E("email", 0, 5)}, {"email@0"}},
      {"blocks never overlap and sort by id",
       {E("date", 0, 5, "line/2"), E("phone", 0, 5, "line/10"), E("email", 0, 5, "line/2")},
       {"phone@0", "email@0"}},
      {"empty input", {}, {}},
  };
  for (auto& c : cases) EXPECT_EQ(detectors(resolve_conflicts(c.input)), c.expected) << c.name;
}

TEST(ResolveConflicts, UnknownNameWarnsOncePerName) {
  ::testing::internal::CaptureStderr();
  // The memory of names already warned about outlives a call, so this name must not be resolved by
  // another test running earlier in the same process, or the captured output would be empty.
  resolve_conflicts({E("mystery_one", 0, 5), E("date", 1, 3)});
  resolve_conflicts({E("mystery_one", 0, 5), E("date", 1, 3)});
  std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line = "unknown detector 'mystery_one' in conflict resolution; using precedence 0\n";
  EXPECT_EQ(err, line);
}

TEST(ResolveConflicts, ManyOneEntityBlocksStayLinear) {
  std::vector<Entity> input;
  // Each entity has a block of its own, so none can conflict. Comparing all pairs would take about
  // 200 million steps here.
  for (int i = 0; i < 20000; ++i) input.push_back(E("email", 0, 5, "xlsx/S/" + std::to_string(i) + "/1"));
  EXPECT_EQ(resolve_conflicts(input).size(), 20000u);
}

}  // namespace
}  // namespace quorvel
