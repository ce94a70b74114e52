/*
 * Checks how terms defined in a contract, such as (the "Provider"), are recognised from the text
 * alone, with no findings passed in. The table runs definition phrases in several languages and
 * quote styles, along with quotes that define nothing. A last test looks at the position and party
 * flag of a single definition.
 */
#include "core/detection/legal/defined_terms.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

std::vector<std::string> terms(const std::string& text) {
  std::vector<TextBlock> blocks = {TextBlock{"line/0", text, {}, std::nullopt}};
  std::vector<std::string> out;
  for (const auto& d : find_defined_terms(blocks)) {
    // The offsets must cut exactly the term out of the text, in code points and without its quotes
    // or article.
    EXPECT_EQ(utf8::substr_cp(text, d.term_start, d.term_end), d.term) << text;
    out.push_back(d.term);
  }
  return out;
}

// Leading articles are stripped, even joined ones: “l’Acquirente” gives "Acquirente". Quotes are
// optional after a phrase like "именуемое в дальнейшем", and one parenthesis can define two terms.
// A quoted word with neither a definition phrase nor parentheses around it, like "Annex", is no
// term.
TEST(DefinedTerms, DefinitionPhrasesInFiveLanguagesAndEveryQuoteStyle) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {R"(Acme LLC (the "Provider") and)", {"Provider"}},
      {"Acme LLC (“Provider”) and", {"Provider"}},
      {R"(Jane Roe (hereinafter "the Client"))", {"Client"}},
      {"Jane Roe, hereinafter referred to as 'the Tenant', agrees", {"Tenant"}},
      {R"(Acme and Beta (each a "Party" and together the "Parties"))", {"Party", "Parties"}},
      {"Northwind Data Solutions LLC, a Delaware company (“Northwind”)", {"Northwind"}},
      {"ООО «Вектор» (далее — «Поставщик»)", {"Поставщик"}},
      {"ООО «Вектор», именуемое в дальнейшем «Покупатель», с одной стороны", {"Покупатель"}},
      {"ООО «Вектор», именуемое в дальнейшем Поставщик, с одной стороны", {"Поставщик"}},
      {"Иванов И.И. (далее по тексту – \"Заказчик\")", {"Заказчик"}},
      {"die Muster GmbH (im Folgenden „Auftragnehmer“)", {"Auftragnehmer"}},
      {"die Muster GmbH – nachfolgend „Käufer“ genannt –", {"Käufer"}},
      {"Beta S.L. (en adelante, \"el Cliente\")", {"Cliente"}},
      {"Beta S.L., en lo sucesivo «la Arrendataria»", {"Arrendataria"}},
      {"Gamma S.p.A. (di seguito \"il Fornitore\")", {"Fornitore"}},
      {"Gamma S.p.A., di seguito anche “l’Acquirente”", {"Acquirente"}},
      {R"("Borrower" means Northwind Data Solutions LLC.)", {"Borrower"}},
      {"«Товар» означает продукцию", {"Товар"}},
      // Quotes that define nothing.
      {R"(He said "hello" to the court.)", {}},
      {R"(see (page 4) and "Annex" below)", {}},
      {"no quotes at all (none)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(terms(c.text), c.expected) << c.text;
}

TEST(DefinedTerms, ParentheticalStartsAtItsParenthesis) {
  std::string text = R"(Acme LLC ("Acme") agrees)";
  std::vector<TextBlock> blocks = {TextBlock{"b", text, {}, std::nullopt}};
  auto found = find_defined_terms(blocks);
  ASSERT_EQ(found.size(), 1u);
  // "Acme LLC " takes up 0-8, so 9 is the opening parenthesis; the term itself starts at 11, after
  // the quote.
  EXPECT_EQ(found[0].marker_start, 9);
  EXPECT_TRUE(found[0].follows_party);
}

}  // namespace
}  // namespace quorvel::legal
