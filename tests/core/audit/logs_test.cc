// Feedback, dismissal and crash records: what they hold, where they go, and that no entity
// text, context text or error message reaches a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/audit/logs.h"
#include "tests/support/temp_dir.h"

namespace quorvel::audit {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Points HOME (and so ~/.quorvel/logs) at a scratch directory for one test.
class AuditLogTest : public ::testing::Test {
 protected:
  // Both directory variables are cleared as well as HOME being replaced, since a value inherited
  // from the developer's shell would send the records somewhere other than logs().
  void SetUp() override {
    // The value is copied into a string before setenv runs, because the pointer from getenv may no
    // longer be valid afterwards.
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("QUORVEL_FEEDBACK_LOG_DIR");
    ::unsetenv("QUORVEL_STATE_DIR");
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    ::unsetenv("QUORVEL_FEEDBACK_LOG_DIR");
  }
  fs::path logs() const { return home_.path() / ".quorvel" / "logs"; }
  // A file that cannot be opened gives an empty vector rather than an error, so callers check the
  // size or use at(). The newline ending the last record adds no empty entry.
  static std::vector<std::string> lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Builds the instant from calendar fields in UTC, so the expected file names and timestamps do
  // not depend on the machine's time zone.
  static Clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int micros = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + microseconds{micros};
  }
  // A valid missed_entity record that the tests then alter field by field. Its fixed time is what
  // puts it in feedback-2024-03-05.jsonl; a test that needs another day overwrites a.at.
  FeedbackArgs missed(std::string entity, std::string before, std::string after) {
    FeedbackArgs a;
    a.session_id = "s1";
    a.document_format = "docx";
    a.feedback_type = "missed_entity";
    a.entity_text = std::move(entity);
    a.surrounding_before = std::move(before);
    a.surrounding_after = std::move(after);
    a.at = utc(2024, 3, 5, 10, 11, 12, 250);
    return a;
  }

  testing::TempDir home_;
  // Empty when HOME was not set before the test, which is different from HOME being set to an
  // empty string.
  std::optional<std::string> old_home_;
};

TEST_F(AuditLogTest, MissedEntityHashesOnlyRedactedWindowsAndNoEntityPartReachesTheFile) {
  FeedbackArgs a = missed("Ivanov Petr", "The contract signed by Mr. Ivanov,", " and Petr's wife Anna agreed today");
  a.suggested_token_type = "person";
  a.language_hint = "ru+en";
  a.app_version = "1.4.0";
  const fs::path file = write_feedback(a);
  EXPECT_EQ(file, logs() / "feedback-2024-03-05.jsonl");
  const auto written = lines(file);
  ASSERT_EQ(written.size(), 1u);
  // std::get throws if the line parses to another alternative, so this also checks that
  // missed_entity is stored as a ManualMaskAdded event.
  auto record = std::get<ManualMaskAdded>(parse_feedback_line(written[0])).record;
  // "Ivanov," is a fragment of the entity, so the three last words are "by Mr. [REDACTED]";
  // after: "Petr's" compacts to "petrs", which is no part of "ivanovpetr", so it stays.
  EXPECT_EQ(record["context_preceding_hash"], digest("by Mr. [REDACTED]"));
  EXPECT_EQ(record["context_following_hash"], digest("and Petr's wife"));
  // Counted after redaction: "by", "Mr." and "[REDACTED]" make three.
  EXPECT_EQ(record["context_preceding_word_count"], 3);
  // Unlike the two hashes above, this one covers unredacted text: the last 20 characters before
  // the entity, the entity itself and the first 20 after it. The cut ignores word boundaries,
  // hence "igned" and "Ann".
  EXPECT_EQ(record["context_hash"], digest("igned by Mr. Ivanov,Ivanov Petr and Petr's wife Ann"));
  EXPECT_EQ(record["token_type_chosen_by_user"], "PERSON");
  // Only the length of the entity is stored: 6 letters, a space and 4 letters make 11.
  EXPECT_EQ(record["missed_text_length"], 11);
  EXPECT_EQ(record["language_hint"], "ru+en");
  // The fraction has six digits, so the 250 microseconds from missed() appear as .000250.
  EXPECT_EQ(record["timestamp"], "2024-03-05T10:11:12.000250Z");
  // The position of the keys is part of the layout, so the names are collected in record order and
  // "event" is expected fourth.
  std::vector<std::string> keys;
  for (const auto& [k, _] : record.items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "timestamp");
  EXPECT_EQ(keys[3], "event");
  // Searches the raw line instead of the parsed fields, so a leak under an unexpected key would be
  // caught too. "contract" and "wife" stand for the context, the others for the entity.
  for (const char* surface : {"Ivanov", "Petr", "contract", "wife"})
    EXPECT_EQ(written[0].find(surface), std::string::npos) << surface;
  // The mask drops the file-type bits, leaving the permissions: read and write for the owner,
  // nothing for group and others.
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each row writes one record and checks one field of it. Types are upper-cased, and an absent or
// unknown one becomes DATA. AMOUNT also becomes DATA as an unmask reason, which agrees with
// parse_feedback_line refusing AMOUNT there. A context of nothing but whitespace gives an empty
// string, not the digest of one, and a word count of 0.
TEST_F(AuditLogTest, WindowsTypesAndReasons) {
  struct Case {
    std::string type;
    std::optional<std::string> suggested;
    std::string before;
    std::string field;
    // A JSON value, so that one column can hold both the strings and the number 0.
    ordered_json expected;
  };
  for (const Case& c : std::vector<Case>{
           {"missed_entity", "salary", "x", "token_type_chosen_by_user", "DATA"},
           {"missed_entity", std::nullopt, "x", "token_type_chosen_by_user", "DATA"},
           {"missed_entity", "Job_Title", "x", "token_type_chosen_by_user", "JOB_TITLE"},
           {"missed_entity", "EMAIL", " \t\n ", "context_preceding_hash", ""},
           {"missed_entity", "EMAIL", " \t\n ", "context_preceding_word_count", 0},
           {"false_positive", "AMOUNT", "x", "token_type_unmask_reason", "DATA"},
           {"wrong_token", "company", "x", "token_type_unmask_reason", "COMPANY"},
       }) {
    FeedbackArgs a = missed("Acme", c.before, "");
    a.feedback_type = c.type;
    a.suggested_token_type = c.suggested;
    // The rows share one date and so one file, to which records are appended; the last line is the
    // one just written.
    const auto written = lines(write_feedback(a));
    auto record = ordered_json::parse(written.back());
    EXPECT_EQ(record[c.field], c.expected) << c.type << " " << c.field;
    EXPECT_NO_THROW(parse_feedback_line(written.back()));
  }
}

// Five records with one broken rule each: a two-part version, an entity of 1001 characters, an
// empty entity, an unknown format and an unknown feedback type.
TEST_F(AuditLogTest, InvalidRecordsWriteNothing) {
  FeedbackArgs bad_version = missed("Acme", "", "");
  bad_version.app_version = "1.2";
  FeedbackArgs too_long = missed(std::string(1001, 'x'), "", "");
  FeedbackArgs empty = missed("", "", "");
  FeedbackArgs bad_format = missed("Acme", "", "");
  bad_format.document_format = "odt";
  FeedbackArgs bad_type = missed("Acme", "", "");
  bad_type.feedback_type = "praise";
  for (const auto* a : {&bad_version, &too_long, &empty, &bad_format, &bad_type})
    EXPECT_THROW(write_feedback(*a), ValidationError);
  // Must come before the valid record below, which creates this very file. It shows that
  // validation happens before the file is opened for writing.
  EXPECT_FALSE(fs::exists(logs() / "feedback-2024-03-05.jsonl"));
  FeedbackArgs ok = missed("Acme", "", "");
  ok.app_version = "0.0.0";
  EXPECT_NO_THROW(write_feedback(ok));
}

TEST_F(AuditLogTest, StateDirectoryMovesEveryLog) {
  testing::TempDir state;
  ::setenv("QUORVEL_STATE_DIR", state.path().c_str(), 1);
  // The state directory takes the place of ~/.quorvel, so "logs" is still appended to it.
  // QUORVEL_FEEDBACK_LOG_DIR, by contrast, is used as the log directory itself.
  EXPECT_EQ(write_feedback(missed("Acme", "", "")).parent_path(), state.path() / "logs");
  ::unsetenv("QUORVEL_STATE_DIR");
}

// The two records lie one second apart, half a second on either side of midnight UTC. The file
// name has to follow the record's own time, not the clock at the moment of writing.
TEST_F(AuditLogTest, RecordsAroundMidnightGoToTwoFiles) {
  FeedbackArgs a = missed("Acme", "", "");
  a.at = utc(2024, 12, 31, 23, 59, 59, 500000);
  const fs::path first = write_feedback(a);
  a.at = utc(2025, 1, 1, 0, 0, 0, 500000);
  const fs::path second = write_feedback(a);
  EXPECT_EQ(first.filename(), "feedback-2024-12-31.jsonl");
  EXPECT_EQ(second.filename(), "feedback-2025-01-01.jsonl");
}

TEST_F(AuditLogTest, DismissalRecordLayoutAndDirectory) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
  fs::path file = log_detector_overreach("abc", "[COMPANY_12]", {"Company", "Компания"}, utc(2024, 3, 5, 10, 11, 12));
  EXPECT_EQ(file, logs() / "feedback-2024-03-05.jsonl");
  // Compared as a whole line, so key order, the spaces after colons and commas and the escaping of
  // non-ASCII letters are all fixed. The document hash keeps the first 16 hex digits of the
  // SHA-256, the token loses its brackets and number, and a time without microseconds is written
  // without a fraction.
  EXPECT_EQ(lines(file).at(0),
            "{\"event\": \"detector_overreach\", \"doc_id_hash\": \"ba7816bf8f01cfea\", \"token_pattern\": "
            "\"COMPANY_*\", \"categories\": [\"Company\", \"\\u041a\\u043e\\u043c\\u043f\\u0430\\u043d\\u0438\\u044f\"], "
            "\"timestamp\": \"2024-03-05T10:11:12+00:00\"}");
  // Dismissals land in the same file as feedback but are not feedback events, so code that reads
  // such a file back cannot hand every line to this parser.
  EXPECT_THROW(parse_feedback_line(lines(file).at(0)), ValidationError);

  testing::TempDir other;
  ::setenv("QUORVEL_FEEDBACK_LOG_DIR", other.path().c_str(), 1);
  file = log_detector_overreach("abc", "EMAIL", {}, utc(2024, 3, 5, 1, 2, 3, 7));
  EXPECT_EQ(file, other.path() / "feedback-2024-03-05.jsonl");
  EXPECT_NE(lines(file).at(0).find("\"token_pattern\": \"EMAIL\", \"categories\": [], \"timestamp\": "
                                   "\"2024-03-05T01:02:03.000007+00:00\""),
            std::string::npos);
  // Only dismissals move: feedback stays in the default directory.
  EXPECT_EQ(write_feedback(missed("Acme", "", "")).parent_path(), logs());
}

// Brackets are dropped and a trailing number becomes "*". Only the last part is replaced, so
// INTERNAL_CODE_3 keeps its inner underscore, and a name without a number stays as it is.
TEST(GeneralizeTokenName, Cases) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"[Person_1]", "Person_*"}, {"Person_1", "Person_*"}, {"EMAIL", "EMAIL"},
           {"[COMPANY_12]", "COMPANY_*"}, {"[INTERNAL_CODE_3]", "INTERNAL_CODE_*"}})
    EXPECT_EQ(generalize_token_name(in), out) << in;
}

// Three ways of matching: the entity as written, its compact form without case and punctuation,
// and single words contained in that form. "Ivan" is part of "ivanovpetr" and long enough, while
// "Iva" is too short. A word matched as a fragment goes with its punctuation, so the comma after
// "Ivanov," vanishes, but a literal match leaves the "x" behind. Runs of whitespace shrink to one
// space.
TEST(RedactEntityFragments, Cases) {
  for (auto [context, entity, out] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"contract signed by Mr. Ivanov,", "Ivanov Petr", "contract signed by Mr. [REDACTED]"},
           {"see IVANOV-PETR here", "Ivanov Petr", "see [REDACTED] here"},  // compact form
           {"a  b\tIvanov Petrx", "Ivanov Petr", "a b [REDACTED]x"},
           {"Ivan met him", "Ivanov Petr", "[REDACTED] met him"},
           {"Iva met him", "Ivanov Petr", "Iva met him"},  // under four characters
           {"Сергей Петров писал", "Петров С.", "Сергей [REDACTED] писал"}})
    EXPECT_EQ(redact_entity_fragments(context, entity), out) << context;
}

// Declared inside namespaces on purpose of the check below: error_type must be the bare class name
// without any qualifier.
struct DocumentRejected : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST_F(AuditLogTest, CrashRecordKeepsTheClassAndADigestOnly) {
  std::exception_ptr error;
  try {
    // The message carries a path, a name and a phrase of its own, which the searches below look
    // for in the written line.
    throw DocumentRejected("/home/u/Ivanov Petr contract.docx: bad byte near 'Ivanov Petr'");
  } catch (...) {
    error = std::current_exception();
  }
  CrashArgs args{"session-1", "processing", "docx", "0.1.0", utc(2024, 3, 5, 0, 0, 1)};
  const fs::path file = write_crash(args, error);
  EXPECT_EQ(file, logs() / "crash-2024-03-05.jsonl");
  const auto written = lines(file);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NO_THROW(validate_crash_line(written[0]));
  auto record = ordered_json::parse(written[0]);
  std::vector<std::string> keys;
  for (const auto& [k, _] : record.items()) keys.push_back(k);
  // Compares the complete list in order, so a field added to the crash record fails here until it
  // is listed.
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "timestamp", "quorvel_version", "session_id", "phase",
                                            "error_type", "traceback_hash", "document_format"}));
  EXPECT_EQ(record["error_type"], "DocumentRejected");
  EXPECT_EQ(written[0].find("Ivanov"), std::string::npos);
  EXPECT_EQ(written[0].find("bad byte"), std::string::npos);
  // The same error in another phase hashes differently; no format is written as null.
  CrashArgs other{"session-1", "rerun", std::nullopt, "0.1.0", utc(2024, 3, 5, 0, 0, 2)};
  // Same day, so the record is appended to the first one's file and is its second line.
  auto second = ordered_json::parse(lines(write_crash(other, error)).at(1));
  EXPECT_NE(second["traceback_hash"], record["traceback_hash"]);
  EXPECT_TRUE(second["document_format"].is_null());
  EXPECT_THROW(validate_crash_line(R"({"event":"crash"})"), ValidationError);
}

TEST(ParseFeedbackLine, RefusesUnknownFieldsEventsAndBrokenRules) {
  const std::string good =
      R"({"timestamp":"2024-03-05T10:11:12.000001Z","quorvel_version":"1.0.0","session_id":"s","event":"manual_unmask",)"
      R"("token_type_unmask_reason":"PERSON","context_hash":"sha256:)" + std::string(64, 'a') + "\"}";
  EXPECT_NO_THROW(std::get<ManualUnmask>(parse_feedback_line(good)));
  // Replaces the first occurrence only. If from is not in the good line, find returns npos and
  // replace throws, so a stale pattern cannot pass unnoticed.
  auto broken = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // In turn: a reason outside the accepted types, a two-part version, an upper-case hex digit, a
  // missing field, an extra field, an event of another kind, text that is not JSON, and a space
  // where the timestamp needs its T.
  for (const std::string& bad : {broken("\"PERSON\"", "\"AMOUNT\""), broken("1.0.0", "1.0"),
                                 broken("sha256:a", "sha256:A"), broken("\"session_id\":\"s\",", ""),
                                 broken("\"event\"", "\"extra\":1,\"event\""), broken("manual_unmask", "crash"),
                                 std::string("{not json"), broken("2024-03-05T", "2024-03-05 ")})
    EXPECT_THROW(parse_feedback_line(bad), ValidationError) << bad;
  // Also shows what is allowed: a timestamp without a fraction, an empty language hint and a null
  // recall.
  const std::string summary =
      R"({"timestamp":"2024-03-05T10:11:12Z","quorvel_version":"1.0.0","session_id":"s","event":"document_summary",)"
      R"("document_format":"pdf","language_hint":"","entity_count_by_type":{"PERSON":2},"processing_time_ms":5,)"
      R"("recall_estimate":null})";
  EXPECT_NO_THROW(std::get<DocumentSummary>(parse_feedback_line(summary)));
  std::string bad_recall = summary;
  bad_recall.replace(bad_recall.find("null"), 4, "1.5");
  EXPECT_THROW(parse_feedback_line(bad_recall), ValidationError);
}

}  // namespace
}  // namespace quorvel::audit
