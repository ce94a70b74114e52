/*
 * Checks the address finder by its patterns alone, then the gates that decide whether a language
 * pack may read a block. The address tests go through one helper that switches models off, runs
 * the detector on a single block and resolves overlaps, so the expected lists are final results
 * and not raw candidates. The gate tests call their functions directly with a pack or language
 * list and a hint. Add-on languages such as German and Italian stay silent without a matching
 * hint, which both groups rely on.
 */
#include "core/detection/ner_detectors/address.h"

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <cstdlib>

#include "core/detection/conflict_resolution.h"
#include "core/detection/ner_base.h"

namespace quorvel {
namespace {

// Pattern results only: with external models only and no model root, no pack has a model.
class PatternsOnly {
 public:
  // The environment belongs to the whole process, so both variables are set here rather than
  // trusted to be right; the final 1 makes setenv replace an existing value.
  PatternsOnly() { setenv("QUORVEL_EXTERNAL_MODELS_ONLY", "1", 1); unsetenv("QUORVEL_MODEL_DIR"); }
  ~PatternsOnly() { unsetenv("QUORVEL_EXTERNAL_MODELS_ONLY"); }
};

std::vector<std::string> addresses(const std::string& text, QuorvelConfig config = {},
                                   std::optional<std::string> hint = std::nullopt) {
  // Declared first, so the variables are in place when the detector is built and while it runs,
  // and it is destroyed after the detector.
  PatternsOnly no_models;
  AddressDetector d;
  DetectionContext context;
  context.config = config;
  context.language_hint = std::move(hint);
  std::vector<std::string> out;
  for (const auto& e : resolve_conflicts(d.detect({TextBlock{"line/0", text, {}, std::nullopt}}, context)))
    out.push_back(e.text());
  return out;
}

// Capital letters are required: "123 main street" gives nothing. When no house number ties the
// parts together, as in the last case, the places come out as separate results.
TEST(AddressPatterns, EnglishShapes) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"Send to 123 Main Street, Springfield, IL 62704, USA", {"123 Main Street, Springfield, IL 62704, USA"}},
      {"at 45 N. Oak Ave today", {"45 N. Oak Ave"}},
      {"123 main street", {}},
      {"10 Downing Street, London SW1A 2AA", {"10 Downing Street, London SW1A 2AA"}},
      {"221B Baker Street, London NW1 6XE, United Kingdom", {"221B Baker Street, London NW1 6XE, United Kingdom"}},
      {"Suite 1201, 12/F, Central Tower", {"Suite 1201, 12/F, Central Tower"}},
      {"Flat 5, 3/F", {"Flat 5, 3/F"}},
      {"Queen's Road, Central, Hong Kong", {"Central", "Hong Kong"}},
  };
  for (const auto& c : cases) EXPECT_EQ(addresses(c.text), c.expected) << c.text;
}

// What follows the street type decides. "45 Oak Dr," goes on to the city and postcode, but "Dr"
// before a name is a title. A unit is included only after a comma: "9 Pine St, Apt 4" is taken
// whole, while "9 Pine St. Apt 4" ends at the street.
TEST(AddressPatterns, DatesAndTitlesNeverFeedAUsStreet) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      // "Dr" and "St" are titles before a name; a date is not a house number and street.
      {"the report of 5 March 2004 Dr Gibson found", {}},
      {"on 12 Jan. 2020 St Paul wrote", {}},
      {"visit 14 Main St John said", {}},
      // As street types they end the street before a comma, the end or a unit.
      {"at 45 Oak Dr, Austin, TX 78701", {"45 Oak Dr, Austin, TX 78701"}},
      {"lives at 12 Elm St", {"12 Elm St"}},
      {"at 9 Pine St. Apt 4", {"9 Pine St."}},
      {"at 9 Pine St, Apt 4", {"9 Pine St, Apt 4"}},
      {"at 700 Sunset Drive Miami", {"700 Sunset Drive"}},
  };
  for (const auto& c : cases) EXPECT_EQ(addresses(c.text), c.expected) << c.text;
}

// The abbreviation "д." stands for a village before a name and for a house before a number, and
// one case has both: "д. Грязь" and "д. 3". "Баумана" has no street word, yet it stays in the
// address between the city and the house number.
TEST(AddressPatterns, RussianShapes) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"адрес: г. Москва, ул. Тверская, д. 7, кв. 12", {"г. Москва, ул. Тверская, д. 7, кв. 12"}},
      {"г. Санкт-Петербург, Невский проспект, д. 1", {"г. Санкт-Петербург, Невский проспект, д. 1"}},
      {"г. Казань, Баумана, д. 5", {"г. Казань, Баумана, д. 5"}},
      {"Московская область, Одинцовский район, д. Грязь, ул. Лесная, д. 3",
       {"Московская область, Одинцовский район, д. Грязь, ул. Лесная, д. 3"}},
      // The postcode belongs to the address.
      {"123456, г. Москва, ул. Тверская, д. 7", {"123456, г. Москва, ул. Тверская, д. 7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(addresses(c.text), c.expected) << c.text;
}

TEST(AddressPatterns, AddOnPackFindersNeedTheirHint) {
  struct Case {
    std::string text;
    std::optional<std::string> hint;
    std::vector<std::string> expected;
  };
  // The same sentence is tried with different hints, so the hint alone explains the change from a
  // full address to nothing.
  const std::vector<Case> cases = {
      {"Lieferanschrift: Hauptstraße 5, 10115 Berlin", "de", {"Hauptstraße 5, 10115 Berlin"}},
      {"Lieferanschrift: Hauptstraße 5, 10115 Berlin", "en", {}},
      {"Lieferanschrift: Hauptstraße 5, 10115 Berlin", std::nullopt, {}},
      {"con sede in Via Roma 1, 20121 Milano", "it", {"Via Roma 1, 20121 Milano"}},
      {"con sede in Via Roma 1, 20121 Milano", "en", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(addresses(c.text, {}, c.hint), c.expected) << c.text << " / " << c.hint.value_or("(none)");
}

TEST(Gates, BlockLanguage) {
  const std::string de = "Der Auftragnehmer verpflichtet sich, die Leistungen fristgerecht und vollständig zu erbringen.";
  const std::string en = "The Contractor shall perform the services on time and in full in accordance with this Agreement.";
  struct Case {
    // Points at the two sentences above, which therefore have to outlive the table.
    const std::string* text;
    std::string pack;
    std::vector<std::string> hint;
    bool reads;
  };
  // A block is refused when its own language is hinted and differs from that of the pack. German
  // text is refused for the English pack under en+de, but let through under ru+en, where no German
  // pack would pick it up.
  const std::vector<Case> cases = {
      {&de, "en", {"en", "de"}, false},  // German sentence of an en+de document: not for the English model
      {&de, "de", {"en", "de"}, true},
      {&en, "de", {"en", "de"}, false},
      {&en, "en", {"en", "de"}, true},
      {&de, "en", {"ru", "de"}, false},  // the English model, looking for places, skips German text
      {&de, "en", {"ru", "en"}, true},   // German not hinted: nothing to route it to
      {&de, "ru", {"ru", "de"}, true},   // the gate is for Latin-script packs only
  };
  for (const auto& c : cases)
    EXPECT_EQ(passes_block_language_gate(*c.text, c.pack, c.hint), c.reads) << c.pack << " " << c.text->substr(0, 20);
  EXPECT_TRUE(passes_block_language_gate("Herr Becker", "en", {"en", "de"}));  // too short to classify
}

TEST(BareCountryName, Table) {
  struct Case {
    const char* text;
    bool country;
  } cases[] = {{"Российская Федерация", true}, {"U.S.A.", true}, {"United Kingdom", true},
               {"the United States", false},   {"Москва", false}, {"", false}};
  // The whole string has to be the name: a leading article is enough to fail, and so is a city.
  for (const auto& c : cases) EXPECT_EQ(is_bare_country_name(c.text), c.country) << c.text;
}

TEST(Gates, ScriptAndLanguage) {
  EXPECT_TRUE(passes_script_gate("Иван", "ru"));
  EXPECT_FALSE(passes_script_gate("Ivan", "ru"));
  EXPECT_FALSE(passes_script_gate("Иван", "en"));
  // Cyrillic is refused for the English pack above but accepted for the German one, so the
  // Latin-script packs are not treated alike.
  EXPECT_TRUE(passes_script_gate("Иван", "de"));
  std::vector<std::string> ru = {"ru"}, es = {"es"};
  EXPECT_TRUE(passes_language_gate(std::nullopt, ru));
  EXPECT_FALSE(passes_language_gate(std::nullopt, es));  // add-on languages need a hint
  // A combined hint passes when one of its parts matches.
  EXPECT_TRUE(passes_language_gate("ru+es", es));
  EXPECT_FALSE(passes_language_gate("en", ru));
  // An unknown language does not block the Russian pack, just as a missing hint does not.
  EXPECT_TRUE(passes_language_gate("unknown", ru));
  // With no language list there is nothing to compare the hint with, so the gate stays open.
  EXPECT_TRUE(passes_language_gate("en", std::nullopt));
}

}  // namespace
}  // namespace quorvel
