/*
 * Exercises the rule that removes person findings made of ordinary words, such as "the Bank",
 * unless the text around them shows a name. Each table row is turned into a one-line block with
 * one or two findings, passed through the rule with small test lexicons, and checked for whether
 * the first finding survives.
 */
#include "core/detection/legal/common_word_names.h"

#include <gtest/gtest.h>

#include "core/text/utf8.h"

namespace quorvel::legal {
namespace {

// Small lexicons in the shape of the packs' lists (case-folded, sorted).
const language::CommonWords& lexicon(std::string_view code) {
  // The lexicons are static because the function hands out references to them. Words are separated
  // by newlines and must stay sorted when one is added.
  static const language::CommonWords en("bank\ncertificate\nplan\nprospectus\nstates\nsupplement\nunited\n");
  static const language::CommonWords de("kardinal\n");
  static const language::CommonWords it("barra\ncavaliere\n");
  static const language::CommonWords none;
  // An unlisted code such as "xx" gets the empty lexicon, which is why its "the Plan" is kept.
  return code == "en" ? en : code == "de" ? de : code == "it" ? it : none;
}

// One finding, its line and whether it survives. The second finding in `also` supplies evidence
// from elsewhere in the line: "Daniel Bank" makes a later "Bank" a surname, whereas "Bank
// Olympia", where the word comes first, does not.
struct Case {
  const char* line;
  const char* found;     // a person finding at the last occurrence of its text in the line
  const char* detector;
  const char* language;
  const char* also;      // another person finding of the line, or ""
  bool kept;
};

// "We", "May Not" and "Stockholders In" are dropped although the test lexicon holds none of their
// words, so the rule does not rest on the lexicon alone.
const Case kCases[] = {
    // Pronouns, common nouns after a determiner, phrases of common words: not persons.
    {"We and Our affiliates will notify You.", "We", "person_model", "en", "", false},
    {"We and Our affiliates will notify You.", "Our", "person_model", "en", "", false},
    {"The Bank issues the Certificate.", "Bank", "person_model", "en", "", false},
    {"The Bank issues the Certificate.", "Certificate", "person_model", "en", "", false},
    {"as described in the Prospectus Supplement.", "Prospectus Supplement", "person_model", "en", "", false},
    {"sold in the United States only", "United States", "person_model", "en", "", false},
    {"THE PLAN PARTICIPANTS", "PLAN", "person_model", "en", "", false},
    {"Distributions May Not Exceed", "May Not", "person_model", "en", "", false},
    {"Report to Stockholders In Detail", "Stockholders In", "person_model", "en", "", false},
    {"Zuvor hatte der Kardinal abgelehnt.", "Kardinal", "person_model", "de", "", false},
    // The same words where the text shows a name.
    {"a letter from Mr Bank about the sale", "Bank", "person_model", "en", "", true},
    {"a letter from J. Plan about the sale", "Plan", "person_model", "en", "", true},
    {"a letter from the Dr Plan", "Plan", "person_title", "en", "", true},
    {"Daniel Bank signed; later the Bank alone", "Bank", "person_model", "en", "Daniel Bank", true},
    {"Bank Olympia signed; later the Bank alone", "Bank", "person_model", "en", "Bank Olympia", false},
    {"Bank takes the captaincy, said Bank.", "Bank", "person_model", "en", "", true},
    {"\"Das reicht nicht\", sagte Kardinal.", "Kardinal", "person_model", "de", "", true},
    // Italian puts articles before surnames and nicknames.
    {"perché la Barra scegliesse", "Barra", "person_model", "it", "", true},
    {"ha commentato il Cavaliere.", "Cavaliere", "person_model", "it", "", true},
    // Not only common words: a name.
    {"signed by Daniel Bank", "Daniel Bank", "person_model", "en", "", true},
    {"signed by Bank O'Neill", "Bank O'Neill", "person_model", "en", "", true},
    {"signed by Kim In-soo", "Kim In-soo", "person_model", "en", "", true},
    {"a letter from Bonnie and Clyde", "Bonnie and Clyde", "person_model", "en", "", true},
    // A language without a lexicon keeps everything.
    {"the Plan", "Plan", "person_model", "xx", "", true},
};

Entity at(const TextBlock& block, const std::string& text, const std::string& detector, const std::string& language) {
  // The last occurrence matters: in "Bank takes the captaincy, said Bank." the finding is the one
  // at 31, not the one opening the sentence.
  const std::size_t byte = block.text.rfind(text);
  EXPECT_NE(byte, std::string::npos) << text;
  // Spans count code points while rfind gives bytes; in "perché la Barra" the name is at byte 11
  // but code point 10.
  const int start = static_cast<int>(utf8::length(std::string_view(block.text).substr(0, byte)));
  return Entity(TokenType::PERSON, text, TextSpan(block.block_id, start, start + static_cast<int>(utf8::length(text))),
                detector, language);
}

TEST(CommonWordNames, DropsCommonWordsUnlessTheTextShowsAName) {
  for (const Case& c : kCases) {
    const std::vector<TextBlock> blocks{TextBlock{"line/0", c.line, {}, std::nullopt}};
    std::vector<Entity> found{at(blocks[0], c.found, c.detector, c.language)};
    if (*c.also) found.push_back(at(blocks[0], c.also, "person_model", c.language));
    drop_common_word_names(blocks, found, lexicon);
    // When the first finding is dropped, the one from `also` moves to index 0, so a non-empty list
    // proves nothing; text and detector have to match as well.
    const bool kept = !found.empty() && found[0].text() == c.found && found[0].detector() == c.detector;
    EXPECT_EQ(kept, c.kept) << c.line << " / " << c.found;
  }
}

// "bank" is in the English lexicon, but only person findings are subject to the rule.
TEST(CommonWordNames, OtherTypesStay) {
  const std::vector<TextBlock> blocks{TextBlock{"line/0", "Bank", {}, std::nullopt}};
  std::vector<Entity> found{Entity(TokenType::COMPANY, "Bank", TextSpan("line/0", 0, 4), "company_model", "en")};
  drop_common_word_names(blocks, found, lexicon);
  EXPECT_EQ(found.size(), 1u);
}

}  // namespace
}  // namespace quorvel::legal
