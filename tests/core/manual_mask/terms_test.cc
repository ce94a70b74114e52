/*
 * Checks how mask and keep terms are read and then applied to text. The parsing tests feed a whole
 * file to parse_terms or a single entry to parse_term, and compare the MatterTerm values or the
 * start of the TermsError message. The last test compiles mask and keep terms together, collects
 * mask hits from two text blocks, adds a finding from elsewhere and lets drop_kept thin that same
 * list in place, so drop_kept has to run after both have filled it.
 */
#include "core/manual_mask/terms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text/utf8.h"

namespace quorvel::manual_mask {
namespace {

TEST(Terms, FileLinesGiveTermsTypesAndPatterns) {
  // The literal is split after \xBF because F is a hex digit and would be read as part of the
  // escape. The byte order mark, the CR and the empty line leave no trace, a tab parts type from
  // term, and blanks around both are trimmed, so the last line gives COMPANY with Acme\w+.
  auto terms = parse_terms("\xEF\xBB\xBF" "Falcon\r\n\nPerson\tBig Tony\nre:FAL-\\d{4}\n  Company\t re:Acme\\w+ \n", "t.txt");
  ASSERT_EQ(terms.size(), 4u);
  EXPECT_EQ(terms[0], (MatterTerm{TokenType::CUSTOM, "Falcon", false}));
  EXPECT_EQ(terms[1], (MatterTerm{TokenType::PERSON, "Big Tony", false}));
  EXPECT_EQ(terms[2], (MatterTerm{TokenType::CUSTOM, "FAL-\\d{4}", true}));
  EXPECT_EQ(terms[3], (MatterTerm{TokenType::COMPANY, "Acme\\w+", true}));
}

TEST(Terms, BadLinesAreOneLineErrorsNamingFileAndLine) {
  struct Case {
    std::string content, message;
  } cases[] = {
      {"ok\nre:(unclosed\n", "t.txt:2: invalid pattern"},
      {"ok\n\xC3\x28 bad\n", "t.txt:2: not UTF-8"},
      {"Nobody\tterm\n", "t.txt:1: unknown token type 'Nobody'"},
      {"Person\t  \n", "t.txt:1: a type without a term"},
      {"re:\n", "t.txt:1: empty pattern"},
  };
  for (const auto& c : cases) {
    try {
      parse_terms(c.content, "t.txt");
      ADD_FAILURE() << "no error for " << c.content;
    } catch (const TermsError& e) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // and the message may go on after it.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
  EXPECT_THROW(read_terms_file("/nonexistent/terms.txt"), TermsError);
}

// The page's form gives type and text apart; its errors carry no file or line.
TEST(Terms, OneTermFromTheForm) {
  struct Good {
    std::string type, text;
    MatterTerm term;
  } good[] = {
      {"", "  Falcon ", {TokenType::CUSTOM, "Falcon", false}},
      {"Person", "Big Tony", {TokenType::PERSON, "Big Tony", false}},
      {"ADDRESS", "re:Via \\w+", {TokenType::ADDRESS, "Via \\w+", true}},
      {"company", "Acme", {TokenType::COMPANY, "Acme", false}},
  };
  // An empty type means CUSTOM, and type names match in any case, as ADDRESS and company show.
  for (const auto& c : good) EXPECT_EQ(parse_term(c.type, c.text), c.term) << c.text;
  struct Bad {
    std::string type, text, message;
  } bad[] = {
      {"", "   ", "empty term"},
      {"", "re:", "empty pattern"},
      {"", "re:(a", "invalid pattern: "},
      {"Nobody", "x", "unknown token type 'Nobody'"},
  };
  for (const auto& c : bad) {
    try {
      parse_term(c.type, c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const TermsError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

std::vector<std::string> texts(const std::vector<Entity>& entities) {
  std::vector<std::string> out;
  for (const auto& e : entities) out.push_back(e.text());
  return out;
}

// Mask terms as whole words in any case and script; keep terms drop what lies inside them,
// a mask term too, unless the mask term is the longer.
TEST(Terms, MaskEverywhereKeepWins) {
  std::vector<TextBlock> blocks{{"line/0", "Project FALCON and falconry; Проект Сокол, проект сокол.", {}, std::nullopt},
                                {"line/1", "Acme Law LLP acts for Acme Falcon Fund; FAL-2024 closed.", {}, std::nullopt}};
  CompiledTerms terms({{TokenType::CUSTOM, "falcon", false},
                       {TokenType::CUSTOM, "проект сокол", false},
                       {TokenType::CUSTOM, "Acme", false},
                       {TokenType::COMPANY, "Acme Falcon Fund", false},
                       {TokenType::CUSTOM, "FAL-\\d{4}", true}},
                      {{TokenType::CUSTOM, "Acme Law LLP", false}});
  auto found = terms.mask_occurrences(blocks);
  for (const auto& e : found) {
    const auto& text = e.span().block_id() == "line/0" ? blocks[0].text : blocks[1].text;
    // Spans count code points, not bytes: a Cyrillic letter takes two bytes, so byte offsets would
    // cut the wrong text in line/0.
    EXPECT_EQ(utf8::substr_cp(text, e.span().start(), e.span().end()), e.text());
  }
  // A detector's finding inside the kept name goes too.
  found.emplace_back(TokenType::COMPANY, "Law LLP", TextSpan("line/1", 5, 12), "company_en");
  // The added span 5 to 12 lies within the kept "Acme Law LLP" at 0 to 12, and so does the mask
  // hit "Acme" at 0 to 4; both go.
  terms.drop_kept(blocks, found);
  // "falconry" is another word; the Acme and Falcon inside the fund's name are left to
  // conflict resolution, where the longer finding wins.
  EXPECT_EQ(texts(found), (std::vector<std::string>{"FALCON", "Проект Сокол", "проект сокол", "FAL-2024",
                                                    "Acme Falcon Fund", "Acme", "Falcon"}));
  EXPECT_EQ(found[4].type(), TokenType::COMPANY);
  EXPECT_EQ(found[0].type(), TokenType::CUSTOM);
}

}  // namespace
}  // namespace quorvel::manual_mask
