/*
 * Tests the rule that clears findings a model wrongly made of court names, registries, headings
 * and role words. Each case places a finding in a line by searching for its text, runs the rule,
 * and expects it to be dropped, cut down to the name inside it, or left whole. Two further tests
 * cover several findings spread over two blocks, and a finding of a type the rule does not touch.
 */
#include "core/detection/legal/court_phrases.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

// A finding may cover only part of a phrase: "MILANO" in "IL TRIBUNALE ORDINARIO DI MILANO" is
// dropped because of the words around it. Some lines appear twice, once for the word to drop
// ("CONDENO") and once for the name beside it that must survive.
struct Case {
  const char* line;
  const char* found;  // the detector's finding, at its first occurrence in the line
  TokenType type;
  // This is the exact remaining text, so "Presidente Mario Rossi" expects "Mario Rossi", while
  // "Richter Schulz" is expected back unchanged, role word included.
  const char* kept;   // what is left of it; "" when it is dropped
};

// Courts, registries and authorities, headings, dispositive and role words: dropped, or cut
// where a name goes on past them. Names beside them stay whole.
const Case kCases[] = {
    {"Amtsgericht Pankow", "Amtsgericht Pankow", TokenType::PERSON, ""},
    {"Das Landgericht München I hat entschieden.", "Landgericht München I", TokenType::COMPANY, ""},
    {"Eintragung im Handelsregister des Amtsgerichts Charlottenburg", "Handelsregister", TokenType::PERSON, ""},
    {"hat das Amtsgericht durch die Richterin für Recht erkannt:", "für Recht erkannt", TokenType::PERSON, ""},
    {"IL TRIBUNALE ORDINARIO DI MILANO", "MILANO", TokenType::ADDRESS, ""},
    {"REPUBBLICA ITALIANA", "REPUBBLICA ITALIANA", TokenType::COMPANY, ""},
    {"P.Q.M.", "P.Q.M.", TokenType::PERSON, ""},
    {"La Corte d'Appello di Milano ha confermato.", "Corte d'Appello", TokenType::COMPANY, ""},
    {"Visura presso il Registro delle Imprese di Milano.", "Registro delle Imprese di Milano", TokenType::COMPANY, ""},
    {"è competente in via esclusiva il Foro di Milano.", "Milano", TokenType::ADDRESS, ""},
    {"JUZGADO DE PRIMERA INSTANCIA N.º 3 DE MADRID", "JUZGADO DE PRIMERA", TokenType::COMPANY, ""},
    {"El Juzgado de lo Social n.º 2 de Sevilla", "Juzgado de lo Social", TokenType::COMPANY, ""},
    {"la Audiencia Provincial de Madrid resolvió", "Audiencia Provincial de Madrid", TokenType::COMPANY, ""},
    {"CONDENO a Jorge Navarro al pago de las costas.", "CONDENO", TokenType::COMPANY, ""},
    {"Admitida la demanda, se dio traslado.", "Admitida", TokenType::COMPANY, ""},
    {"Хамовнический районный суд города Москвы", "Хамовнический районный суд города Москвы", TokenType::COMPANY, ""},
    {"Арбитражный суд города Москвы отказал.", "Арбитражный суд города Москвы", TokenType::COMPANY, ""},
    {"РЕШИЛ:", "РЕШИЛ", TokenType::PERSON, ""},
    {"The High Court of Justice and the Court of Appeal dismissed it.", "High Court of Justice", TokenType::COMPANY,
     ""},
    {"The European Court of Human Rights held", "European Court of Human Rights", TokenType::COMPANY, ""},
    {"IN THE NAME OF THE PEOPLE", "THE PEOPLE", TokenType::PERSON, ""},
    // A role word on the edge of a name is cut off; the name stays found.
    {"representado por el Letrado D. Pablo Ortega Sanz", "Letrado D. Pablo Ortega Sanz", TokenType::PERSON,
     "D. Pablo Ortega Sanz"},
    {"Судья\tА.С. Петрова", "Судья\tА.С. Петрова", TokenType::PERSON, "А.С. Петрова"},
    {"Il Presidente Mario Rossi", "Presidente Mario Rossi", TokenType::PERSON, "Mario Rossi"},
    {"Amtsgericht Pankow, Parkstraße 71, 13187 Berlin", "Amtsgericht Pankow, Parkstraße 71, 13187 Berlin",
     TokenType::ADDRESS, "Parkstraße 71, 13187 Berlin"},
    // Names beside a court, a heading or a role stay whole.
    {"CONDENO a Jorge Navarro al pago de las costas.", "Jorge Navarro", TokenType::PERSON, "Jorge Navarro"},
    {"Giulia Ferraro, Tribunale di Roma", "Giulia Ferraro", TokenType::PERSON, "Giulia Ferraro"},
    {"in Anwesenheit der Richterin Dr. Sabine Vogel", "Sabine Vogel", TokenType::PERSON, "Sabine Vogel"},
    {"Richter Schulz verkündete das Urteil.", "Richter Schulz", TokenType::PERSON, "Richter Schulz"},
    {"Segundo Ramírez compareció.", "Segundo Ramírez", TokenType::PERSON, "Segundo Ramírez"},
    {"Court of Appeal: Lord Justice Hale", "Hale", TokenType::PERSON, "Hale"},
    {"Entered by Judge Helen Carter", "Helen Carter", TokenType::PERSON, "Helen Carter"},
};

// A model's finding of `text` at its first occurrence in the block.
Entity at(const TextBlock& block, const std::string& text, TokenType type) {
  // The first occurrence is taken, so a finding whose text also appears earlier in its line would
  // get the wrong span.
  const std::size_t byte = block.text.find(text);
  EXPECT_NE(byte, std::string::npos) << text;
  // The byte position is converted to code points, the unit of spans; in Cyrillic lines the two
  // differ from the second letter on.
  const int start = static_cast<int>(utf8::length(std::string_view(block.text).substr(0, byte)));
  // No language is passed here, so the phrases have to be recognised without that hint.
  return Entity(type, text, TextSpan(block.block_id, start, start + static_cast<int>(utf8::length(text))), "model");
}

TEST(CourtPhrases, DropsOrCutsFindingsInsideCourtPhrases) {
  for (const Case& c : kCases) {
    const std::vector<TextBlock> blocks{TextBlock{"line/0", c.line, {}, std::nullopt}};
    const std::string line = c.line;
    std::vector<Entity> found{at(blocks[0], c.found, c.type)};
    drop_court_phrases(blocks, found);
    if (std::string(c.kept).empty()) {
      EXPECT_TRUE(found.empty()) << c.line << " kept " << (found.empty() ? "" : found[0].text());
      // A dropped finding leaves nothing to index, so the checks on found[0] below must be
      // skipped.
      continue;
    }
    // An assertion rather than an expectation, since found[0] is read next; a failure here ends
    // the test and leaves the later cases unchecked.
    ASSERT_EQ(found.size(), 1u) << c.line;
    EXPECT_EQ(found[0].text(), c.kept) << c.line;
    // Text and span have to be cut together. "Presidente Mario Rossi" is found at 3-25, and after
    // the cut the span must be 14-25; a finding with new text but its old offsets would pass the
    // check above and fail here.
    EXPECT_EQ(utf8::substr_cp(line, found[0].span().start(), found[0].span().end()), c.kept) << c.line;
  }
}

TEST(CourtPhrases, EveryFindingOfABlockIsRead) {
  const std::vector<TextBlock> blocks{
      TextBlock{"line/0", "CONDENO a Jorge Navarro; recurso ante el Juzgado de lo Social n.º 2", {}, std::nullopt},
      TextBlock{"line/1", "Дело передано в Московский городской суд. Судья Петрова А.С.", {}, std::nullopt}};
  // The name sits between two findings that are dropped, so removing one must not skip or disturb
  // its neighbour. The second block adds one finding to drop and one to cut, this time with the
  // initials after the surname.
  std::vector<Entity> found{at(blocks[0], "CONDENO", TokenType::COMPANY),
                            at(blocks[0], "Jorge Navarro", TokenType::PERSON),
                            at(blocks[0], "Juzgado de lo Social", TokenType::COMPANY),
                            at(blocks[1], "Московский городской суд", TokenType::COMPANY),
                            at(blocks[1], "Судья Петрова А.С.", TokenType::PERSON)};
  drop_court_phrases(blocks, found);
  std::vector<std::string> texts;
  for (const auto& e : found) texts.push_back(e.text());
  // Survivors are expected in their input order, the cut one with its shortened text.
  EXPECT_EQ(texts, (std::vector<std::string>{"Jorge Navarro", "Петрова А.С."}));
}

TEST(CourtPhrases, OtherFindingsAreLeftAlone) {
  const std::vector<TextBlock> blocks{TextBlock{"line/0", "Amtsgericht Pankow, Az. 5 C 123/19", {}, std::nullopt}};
  // The same words found as a person are dropped in the first case of the table; as a number they
  // stay.
  std::vector<Entity> found{Entity(TokenType::NUMBER, "Amtsgericht Pankow", TextSpan("line/0", 0, 18), "x")};
  drop_court_phrases(blocks, found);
  EXPECT_EQ(found.size(), 1u);
}

}  // namespace
}  // namespace quorvel::legal
