// The shared label tables: one per identifier kind, the five languages in each, and the
// phrase rules a reader of identifier_labels.json relies on.
#include "core/language/identifier_labels.h"

#include <gtest/gtest.h>

#include "core/text/regex.h"

namespace quorvel::language {
namespace {

TEST(IdentifierLabels, EveryKindSpeaksEveryLanguageAndCompiles) {
  const auto& table = identifier_label_table();
  ASSERT_GE(table.size(), 10u);
  for (const auto& [kind, by_language] : table) {
    for (const char* code : {"ru", "en", "es", "de", "it"}) {
      auto it = by_language.find(code);
      ASSERT_NE(it, by_language.end()) << kind << " has no " << code << " labels";
      EXPECT_FALSE(it->second.empty()) << kind << " " << code;
    }
    EXPECT_EQ(by_language.size(), 5u) << kind;
    EXPECT_NO_THROW(Regex(identifier_label_pattern(kind), Regex::kCaseless)) << kind;
  }
  EXPECT_THROW(identifier_label_pattern("no_such_kind"), std::out_of_range);
}

TEST(IdentifierLabels, PhrasesMatchAsWrittenInDocuments) {
  struct Case {
    const char* entry;
    const char* text;
    bool matches;
  } cases[] = {
      {"VAT number", "VAT number", true},
      {"VAT number", "vat\n  NUMBER", true},  // any white space, any case
      {"VAT number", "VATnumber", false},
      {"Steuer-ID", "Steuer-ID", true},
      {"Steuer-ID", "Steuer ID", true},
      {"Steuer-ID", "SteuerID", true},
      {"VAT No.", "VAT No.", true},
      {"VAT No.", "VAT NoX", false},  // a full stop is a full stop
      {"a/c", "A/C", true},
      {"carta d'identità", "CARTA D'IDENTITÀ", true},
      {"номер плательщика НДС", "Номер плательщика ндс", true},
      {"re:USt\\.?-?IdNr\\.?", "ust-idnr.", true},
  };
  for (const auto& c : cases) {
    const Regex re(label_entry_pattern(c.entry));
    EXPECT_EQ(re.full_match(c.text).has_value(), c.matches) << c.entry << " / " << c.text;
  }
}

TEST(IdentifierLabels, TheLongestLabelWins) {
  // "VAT registration number" is not cut to "VAT", nor "Steuer-ID-Nr." to "Steuer-ID".
  const Regex vat("^" + identifier_label_pattern("vat_number"));
  EXPECT_EQ(vat.search("VAT registration number: IT01234560587")->str(), "VAT registration number");
  const Regex tax("^" + identifier_label_pattern("tax_id_de"));
  EXPECT_EQ(tax.search("Steuer-ID-Nr. 86095742719")->str(), "Steuer-ID-Nr.");
}

}  // namespace
}  // namespace quorvel::language
