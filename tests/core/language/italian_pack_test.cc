// The Italian pack: model spans cleaned (signature suffixes, titles, headings), name and
// company fallbacks, structured addresses with the pack's city list, the noise filters.
#include <gtest/gtest.h>

#include "core/language/packs/italian/detectors.h"
#include "core/language/packs/italian/filters.h"
#include "tests/core/language/pack_test_support.h"

namespace quorvel::language {
namespace {

using namespace pack_testing;

// The pack's ruler has no patterns, so whatever is found here comes from the detector's own name
// patterns and not from a model span.
TEST(PersonIt, FallbacksNeedCapitalsAndContext) {
  auto pack = ruler_pack("it", {});
  PersonItDetector d;
  struct Case {
    std::string block;
    std::vector<Found> expected;
  };
  // The bare "Mario Rossi" yields nothing, while the same words after "Firmato da" are a name:
  // capitals alone are not enough. A lower-case name after the same lead-in fails too. The
  // particle in "De Santis" and the apostrophe in "D'Amico" stay inside the name.
  const std::vector<Case> cases = {
      {"Firmato da Mario Rossi", {{"Mario Rossi", "person_it"}}},
      {"firmato da mario rossi", {}},
      {"rappresentato da Giulia D'Amico, nata a Roma", {{"Giulia D'Amico", "person_it"}}},
      {"rappresentato da Luca De Santis", {{"Luca De Santis", "person_it"}}},
      {"Referente è Anna Bianchi.", {{"Anna Bianchi", "person_it"}}},
      {"Mario Rossi", {}},
  };
  // Each text is run as a document of its own, so a lead-in in one case cannot help another.
  for (const auto& c : cases) EXPECT_EQ(run(d, blocks_of({c.block}), pack.get(), "it"), c.expected) << c.block;
}

// The ruler tags five spans as persons and three survive. "– firma" is cut from the end and
// "sig.ra" from the front, while the heading and the field label are dropped whole. A lone surname
// is kept when the model supplies it.
TEST(PersonIt, ModelSpansCleaned) {
  auto pack = ruler_pack("it", {{"PER", "Mario Rossi – firma"},
                                {"PER", "sig.ra Maria Rossi Bianchi"},
                                {"PER", "Contratto di Compravendita"},
                                {"PER", "Codice Fiscale"},
                                {"PER", "Rossi"}});
  PersonItDetector d;
  auto found = run(d,
                   blocks_of({"Mario Rossi – firma", "è comparsa la sig.ra Maria Rossi Bianchi, codice fiscale",
                              "Contratto di Compravendita", "Codice Fiscale", "il Rossi"}),
                   pack.get(), "it");
  EXPECT_EQ(found, (std::vector<Found>{
                       {"Mario Rossi", "person_it"}, {"Maria Rossi Bianchi", "person_it"}, {"Rossi", "person_it"}}));
}

// "Gamma" is tagged MISC, yet it becomes a company because a legal form follows, and the span
// grows over the comma to "Gamma, S.r.l.". "Premio Strega" has the same tag but no legal form, so
// it is dropped, as is the label "Telefono" despite its ORG tag.
TEST(CompanyIt, FallbacksAndExtension) {
  auto pack = ruler_pack("it", {{"MISC", "Gamma"}, {"MISC", "Premio Strega"}, {"ORG", "Telefono"}});
  CompanyItDetector d;
  auto found = run(d,
                   blocks_of({"tra Alfa Costruzioni S.r.l. e Beta 2000 S.p.A.", "Gamma, S.r.l. con sede",
                              "vince il Premio Strega", "Telefono"}),
                   pack.get(), "it");
  // Model spans first, then the fallbacks.
  EXPECT_EQ(found, (std::vector<Found>{{"Gamma, S.r.l.", "company_it"},
                                      {"Alfa Costruzioni S.r.l.", "company_it"},
                                      {"Beta 2000 S.p.A.", "company_it"}}));
}

TEST(ItalianAddresses, StructuredFinderAndNoiseFilter) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // The city may stand before or after the street, and floor and flat details belong to the
  // address. The last case has a street word but no number or city, so it must give nothing.
  const std::vector<Case> cases = {
      {"Via Giuseppe Garibaldi 12, 00184 Roma (RM)", {"Via Giuseppe Garibaldi 12, 00184 Roma (RM)"}},
      {"sede in Corso Buenos Aires 5, Milano.", {"Corso Buenos Aires 5, Milano"}},
      {"Milano, Via Roma 1", {"Milano, Via Roma 1"}},
      {"Piazza della Repubblica 10/B, piano terzo, interno 4", {"Piazza della Repubblica 10/B, piano terzo, interno 4"}},
      {"via Dante n. 3, CAP 20121, Comune di Milano (MI)", {"via Dante n. 3, CAP 20121, Comune di Milano (MI)"}},
      {"la via principale del paese", {}},
  };
  // The finder gets the text alone, without pack or model. Comparing whole lists makes an extra or
  // split match fail as well as a missed one.
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& m : italian::iter_italian_structured_addresses(c.text)) got.push_back(m.text);
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // Case matters: "roma" is noise, whereas the capitalised city name below is kept.
  for (const char* noise : {"Comune di Milano", "il", "roma", "Foglio 12", "Indirizzo"})
    EXPECT_TRUE(italian::is_italian_address_ner_noise(noise)) << noise;
  EXPECT_FALSE(italian::is_italian_address_ner_noise("Milano"));
}

// The sentence would match both the ruler and the fallback pattern, so an empty result can come
// only from the gates: a foreign hint, no hint, or a model that cannot be loaded.
TEST(ItalianPack, GatesHintAndModel) {
  auto pack = ruler_pack("it", {{"PER", "Mario Rossi"}});
  PersonItDetector d;
  const auto blocks = blocks_of({"Firmato da Mario Rossi"});
  EXPECT_TRUE(run(d, blocks, pack.get(), "en").empty());
  EXPECT_TRUE(run(d, blocks, pack.get()).empty());
  // With the right hint but a package that is not installed, the fallback stays silent too,
  // although it needs no model span to find this name.
  LanguagePack missing = no_model_pack("it");
  missing.model_package = "it_model_that_is_not_installed";
  EXPECT_TRUE(run(d, blocks, &missing, "it").empty());
}

}  // namespace
}  // namespace quorvel::language
