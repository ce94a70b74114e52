// The German pack: model spans cleaned, company and name fallbacks, structured addresses,
// the address noise filter and the gates (hint, model).
#include <gtest/gtest.h>

#include "core/language/packs/german/detectors.h"
#include "core/language/packs/german/filters.h"
#include "tests/core/language/pack_test_support.h"

namespace quorvel::language {
namespace {

using namespace pack_testing;

// Gives a German pack whose model is replaced by fixed patterns, each a label and the phrase to
// tag. Without patterns nothing is tagged, so whatever a detector then finds comes from its
// fallbacks.
std::shared_ptr<LanguagePack> german(std::vector<nlp::RulerPattern> patterns = {}) {
  return ruler_pack("de", std::move(patterns));
}

// The pack has no patterns here, so these names are found by their surroundings and capitals
// alone.
TEST(PersonDe, NameFallbacks) {
  PersonDeDetector d;
  auto pack = german();
  struct Case {
    std::string block;
    std::vector<Found> expected;
  };
  // Results are compared whole, as text and detector name. The name must end before ", Leiter
  // Einkauf" and before a closing full stop, and the lower-case name shows that a cue word is not
  // enough without capitals.
  const std::vector<Case> cases = {
      {"Ansprechpartner ist Max Mustermann, Leiter Einkauf", {{"Max Mustermann", "person_de"}}},
      {"Max Mustermann.", {{"Max Mustermann", "person_de"}}},
      {"Rückfragen an Erika Musterfrau.", {{"Erika Musterfrau", "person_de"}}},
      {"Anna Wegner", {}},                      // "weg" inside the name
      {"Ansprechpartner ist max mustermann", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(d, blocks_of({c.block}), pack.get(), "de"), c.expected) << c.block;
}

TEST(PersonDe, ModelSpansLoseTitlesAndNoise) {
  // Each phrase has a block of its own below. "Becker" also occurs inside "Herrn Thomas Becker",
  // where it must not give a second finding.
  auto pack = german({{"PER", "Herrn Thomas Becker"},
                      {"PER", "Prof. Dr. Hans von Trotha"},
                      {"PER", "Dr. med. Julia Krüger-Hansen"},
                      {"PER", "Becker"},
                      {"PER", "Anschrift"},
                      {"PER", "Muster | Name"},
                      {"PER", "Zimmer 12"}});
  PersonDeDetector d;
  // Findings are expected in block order. Form of address and titles are cut from the front,
  // "Prof. Dr." and "Dr. med." alike, while the particle "von" and the hyphenated surname stay
  // whole.
  auto found = run(d,
                   blocks_of({"vertreten durch den Geschäftsführer Herrn Thomas Becker",
                              "Gutachter: Prof. Dr. Hans von Trotha", "behandelt von Dr. med. Julia Krüger-Hansen",
                              "Wie Becker mitteilte, ist die Frist abgelaufen.", "Anschrift", "Muster | Name",
                              "Zimmer 12"}),
                   pack.get(), "de");
  // A lone surname the model tags stays a person (half the persons of German text stand
  // alone); labels, separators and digits do not.
  EXPECT_EQ(found, (std::vector<Found>{{"Thomas Becker", "person_de"},
                                      {"Hans von Trotha", "person_de"},
                                      {"Julia Krüger-Hansen", "person_de"},
                                      {"Becker", "person_de"}}));
}

// Two sources meet here: spans tagged by the patterns, which are cleaned and then extended over a
// legal form, and the fallback, which looks for a name followed by such a form.
TEST(CompanyDe, FallbacksExtensionAndNesting) {
  auto pack = german({{"ORG", "Muster Bau"}, {"ORG", "Muster"}, {"ORG", "Telefon"}, {"MISC", "WM 2006"}});
  CompanyDeDetector d;
  // The checks below ask only whether a text is present, so the order of findings and other
  // findings are not pinned.
  auto found = run(d,
                   blocks_of({"Die Muster Handels GmbH liefert.", "Muster gmbh", "Muster Bau, GmbH & Co. KG",
                              "Muster, GmbH", "Muster GmbH", "Telefon", "zwischen der Alpha Beta AG und uns"}),
                   pack.get(), "de");
  EXPECT_TRUE(has(found, "Muster Handels GmbH"));
  // The article at the start of the sentence is capitalised like a name and has to be cut off.
  EXPECT_FALSE(has(found, "Die Muster Handels GmbH"));
  EXPECT_FALSE(has(found, "Muster gmbh"));               // the fallback wants the form as written
  EXPECT_TRUE(has(found, "Muster Bau, GmbH & Co. KG"));  // model span extended over the form
  EXPECT_FALSE(has(found, "Muster Bau"));                // nested inside the extended span
  EXPECT_FALSE(has(found, "Muster, GmbH"));              // one word: dropped before the extension
  EXPECT_TRUE(has(found, "Muster GmbH"));                // the fallback still finds it
  // Tagged ORG and alone in its block, so nothing but the cleaning of model spans can remove it.
  EXPECT_FALSE(has(found, "Telefon"));
  EXPECT_FALSE(has(found, "WM 2006"));
  // No pattern covers this name. The fallback has to find it in mid-sentence and leave out
  // "zwischen der" before it and "und uns" after it.
  EXPECT_TRUE(has(found, "Alpha Beta AG"));
}

// The finder works on plain text and needs no pack or model. The noise filter is a separate
// yes-or-no test on a span, where true means it is not an address.
TEST(GermanAddresses, StructuredFinderAndNoiseFilter) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // The last three cases have the same shape as an address, a number, a comma and five digits, but
  // a company, a court or a payment stands where the street should be. In the others, lead-ins
  // such as "wohnhaft" and "Sitz:" stay outside, while "Am" and "Unter den" belong to the street
  // name.
  const std::vector<Case> cases = {
      {"Hauptstraße 5, 10115 Berlin", {"Hauptstraße 5, 10115 Berlin"}},
      {"Am Alten Markt 3, 14467 Potsdam", {"Am Alten Markt 3, 14467 Potsdam"}},
      {"wohnhaft Unter den Linden 77, 10117 Berlin.", {"Unter den Linden 77, 10117 Berlin"}},
      {"Sitz: Lange Straße 12a, 60311 Frankfurt am Main", {"Lange Straße 12a, 60311 Frankfurt am Main"}},
      {"Muster GmbH 5, 10115 Berlin", {}},
      {"Amtsgericht Charlottenburg 5, 10115 Berlin", {}},
      {"Zahlung 5, 10115 Euro", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& m : german::iter_german_structured_addresses(c.text)) got.push_back(m.text);
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // A city alone is too little for an address, though the same word is accepted as the end of a
  // full one.
  EXPECT_TRUE(german::is_german_address_ner_noise("Berlin"));
  EXPECT_TRUE(german::is_german_address_ner_noise("info@muster.de"));
  EXPECT_FALSE(german::is_german_address_ner_noise("Hauptstraße 5, 10115 Berlin"));
}

TEST(GermanPack, GatesHintAndModel) {
  auto pack = german({{"PER", "Thomas Becker"}, {"ORG", "Muster AG"}});
  PersonDeDetector person;
  CompanyDeDetector company;
  // The first block yields a person without any pattern, and the second holds both tagged phrases.
  // An empty result therefore means that fallbacks and model spans are both silent.
  const auto blocks = blocks_of({"Max Mustermann.", "Thomas Becker und die Muster AG"});
  EXPECT_TRUE(run(person, blocks, pack.get(), "en").empty());
  EXPECT_TRUE(run(company, blocks, pack.get(), "en").empty());
  EXPECT_TRUE(run(person, blocks, pack.get()).empty());  // no hint: add-on languages stay silent
  // German anywhere in a combined hint opens the gate. This also shows that the empty results
  // above come from the hint and not from the blocks.
  EXPECT_FALSE(run(person, blocks, pack.get(), "en+de").empty());
  // Hinted German but no model installed: neither the model nor the fallbacks run.
  LanguagePack missing = no_model_pack("de");
  // The package name is one that cannot be found, so the model fails to load while the pack's code
  // still matches the hint.
  missing.model_package = "de_model_that_is_not_installed";
  // Blocks and detectors are the same as above and the hint is German, which leaves the absent
  // model as the reason for silence.
  EXPECT_TRUE(run(person, blocks, &missing, "de").empty());
  EXPECT_TRUE(run(company, blocks, &missing, "de").empty());
}

}  // namespace
}  // namespace quorvel::language
