/*
 * Pins down the contracts of the core value types: what their constructors reject and with which
 * message, how they compare, hash and serialise, and how results and sessions aggregate their
 * data. The tests share no state; each builds its own objects and checks them directly. Validation
 * happens in constructors, so an invalid object never comes into being and the failure is an
 * exception at the point of creation. Exact message texts and JSON keys are compared, so changing
 * either breaks a test here.
 */
#include "core/models.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/errors.h"

namespace quorvel {
namespace {

TEST(TextSpan, RejectsEmptyAndNegativeRanges) {
  try {
    // An equal start and end is already an error: a span covers at least one position. The message
    // names the end first.
    TextSpan("b", 5, 5);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "end (5) must be > start (5)");
  }
  EXPECT_THROW(TextSpan("b", -1, 3), std::invalid_argument);
  EXPECT_EQ(TextSpan("b", 2, 7).length(), 5);
}

TEST(TableCellRef, ValidatesCountsButNotBounds) {
  EXPECT_THROW(TableCellRef("t", 0, 0, 0, 1), std::invalid_argument);
  // The index 7 lies far beyond the count 2 and is still accepted; only the counts themselves are
  // checked, as the zero in the line above shows.
  EXPECT_NO_THROW(TableCellRef("t", 7, 0, 2, 1));
}

TEST(HtmlSourceFragment, ValidationMessagesInOrder) {
  struct Case {
    std::string slot;
    int ts, te, vs, ve;
    std::optional<std::string> attr;
    const char* message;
  } cases[] = {
      {"text", 5, 4, 0, 0, std::nullopt, "text_end must be greater than or equal to text_start"},
      {"text", 0, 1, 3, 2, std::nullopt, "value_end must be greater than or equal to value_start"},
      {"attr", 0, 1, 0, 1, std::string(""), "attr_name is required for attr fragments"},
      {"attr", 0, 1, 0, 1, std::nullopt, "attr_name is required for attr fragments"},
      {"text", 0, 1, 0, 1, std::string("href"), "attr_name is only valid for attr fragments"},
  };
  // Each case breaks a single rule, so the message identifies the check that fired. An empty
  // attribute name is treated like a missing one.
  for (const auto& c : cases) {
    try {
      HtmlSourceFragment({0, 1}, c.slot, c.ts, c.te, c.vs, c.ve, c.attr);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Unlike TextSpan, a fragment may be empty: 3 to 3 and 0 to 0 are both valid.
  EXPECT_NO_THROW(HtmlSourceFragment({0}, "tail", 3, 3, 0, 0));
}

TEST(Entity, EqualityAndHashCoverEveryField) {
  Entity a(TokenType::EMAIL, "a@b.c", TextSpan("line/0", 0, 5), "email", "en", "a@b.c", 1.0);
  Entity b(TokenType::EMAIL, "a@b.c", TextSpan("line/0", 0, 5), "email", "en", "a@b.c", 1.0);
  Entity c(TokenType::EMAIL, "a@b.c", TextSpan("line/0", 0, 5), "email", "en", "a@b.c", 0.9);
  EXPECT_EQ(a, b);
  // Equal entities must hash alike or the set below would keep both. Nothing is claimed about the
  // hash of c, since unequal objects may collide.
  EXPECT_EQ(std::hash<Entity>{}(a), std::hash<Entity>{}(b));
  EXPECT_NE(a, c);
  std::unordered_set<Entity> set{a, b, c};
  // a and b collapse into one element, while c stays separate because its last argument is 0.9
  // instead of 1.0.
  EXPECT_EQ(set.size(), 2u);
}

TEST(ProcessingResult, BlocksDownloadByTier) {
  ProcessingResult r;
  EXPECT_FALSE(r.blocks_download(true));
  r.warnings.emplace_back("X", "x", "risky");
  // The argument decides whether "risky" is enough to block. "unsafe" blocks even when it is
  // false, and an unknown tier is rejected on construction.
  EXPECT_FALSE(r.blocks_download(false));
  EXPECT_TRUE(r.blocks_download(true));
  r.warnings.emplace_back("Y", "y", "unsafe");
  EXPECT_TRUE(r.blocks_download(false));
  EXPECT_THROW(Warning_("Z", "z", "fatal"), std::invalid_argument);
}

TEST(ProcessingResult, TokenSourceVariantsCountsAndOrders) {
  ProcessingResult r;
  r.token_mapping_summary = {{"[EMAIL_1]", {"a@x.ru", "A@X.RU", "b@x.ru", "A@X.RU", "b@x.ru", "b@x.ru"}}};
  auto v = r.token_source_variants("EMAIL_1");
  // Stops here on a wrong size, because the next lines index the vector.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], (std::pair<std::string, int>{"b@x.ru", 3}));
  EXPECT_EQ(v[1], (std::pair<std::string, int>{"A@X.RU", 2}));
  EXPECT_EQ(v[2], (std::pair<std::string, int>{"a@x.ru", 1}));
  EXPECT_TRUE(r.token_source_variants("EMAIL_9").empty());
}

TEST(Errors, MessagesFollowTheirArguments) {
  MissingLanguageModelError missing({"it", "de", "it"});
  // The languages come back sorted and without duplicates, so {"it", "de", "it"} becomes "de, it".
  // The Tesseract packs below keep the order they were given.
  EXPECT_EQ(missing.languages(), (std::vector<std::string>{"de", "it"}));
  EXPECT_STREQ(missing.what(), "missing language models: de, it");
  EXPECT_STREQ(OcrUnavailableError().what(), "Tesseract OCR runtime is unavailable");
  EXPECT_STREQ(OcrUnavailableError(true, {"rus", "eng"}).what(),
               "Tesseract OCR executable is not installed; missing Tesseract language packs: rus, eng");
  EncryptedFileError enc("/x/a.pdf", "password required");
  EXPECT_STREQ(enc.what(), "/x/a.pdf: encrypted file rejected \u2014 password required");
  EXPECT_EQ(enc.reason(), "password required");
  const QuorvelError& base = enc;
  // Code that catches only std::runtime_error also receives these errors.
  EXPECT_NE(dynamic_cast<const std::runtime_error*>(&base), nullptr);
}

TEST(Session, CreateAndReset) {
  Session s = Session::create();
  EXPECT_EQ(s.id.size(), 32u);
  // Index 12 of a UUID written without hyphens is its version digit, and 4 marks a random one.
  EXPECT_EQ(s.id[12], '4');
  EXPECT_EQ(s.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(Session::create().id, s.id);
  s.mapping.counters[TokenType::EMAIL] = 3;
  s.mapping.add_surface("[EMAIL_3]", "x@y.z");
  // Copied before the reset to show that the session keeps its identity while its counters and
  // recorded surfaces are cleared.
  auto id = s.id;
  s.reset();
  EXPECT_TRUE(s.mapping.counters.empty());
  EXPECT_TRUE(s.mapping.by_token().empty());
  EXPECT_EQ(s.id, id);
}

TEST(Json, RecordsSerialiseWithTheirFieldNames) {
  // The name has four letters but takes eight bytes in UTF-8, and the run ends at 4: offsets count
  // characters, not bytes.
  TextBlock block{"line/0", "Иван", {quorvel::Run{0, 0, 4}}, TableCellRef("t", 1, 2, 3, 4)};
  nlohmann::json j = block;
  EXPECT_EQ(j["block_id"], "line/0");
  EXPECT_EQ(j["runs"][0]["text_end"], 4);
  EXPECT_TRUE(j["runs"][0]["bbox"].is_null());
  EXPECT_EQ(j["table"]["col_count"], 4);
  Entity e(TokenType::PERSON, "Иван", TextSpan("line/0", 0, 4), "person_ru");
  nlohmann::json je = e;
  EXPECT_EQ(je["type"], "Person");
  EXPECT_EQ(je["span"]["end"], 4);
  // A value that was not given appears as null instead of being left out, so readers find the same
  // keys in each record.
  EXPECT_TRUE(je["language"].is_null());
  // Without an explicit tier a warning is informational.
  nlohmann::json jw = Warning_("LANGUAGE_HINT", "m");
  EXPECT_EQ(jw, (nlohmann::json{{"code", "LANGUAGE_HINT"}, {"message", "m"}, {"tier", "informational"}}));
}

TEST(TokenType, LabelsAndNames) {
  EXPECT_EQ(label(TokenType::PERSON), "Person");
  EXPECT_EQ(label(TokenType::COMPANY), "Company");
  EXPECT_EQ(label(TokenType::CRYPTO), "CRYPTO");
  EXPECT_EQ(member_name(TokenType::PERSON), "PERSON");
  EXPECT_EQ(token_type_from_label("Company"), TokenType::COMPANY);
  // Lookup goes by label and is case-sensitive, so the member name "COMPANY" finds nothing
  // although "Company" does.
  EXPECT_FALSE(token_type_from_label("COMPANY"));
}

}  // namespace
}  // namespace quorvel
