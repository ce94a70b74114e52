#include "core/tokens/session_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "core/io/files.h"

namespace quorvel::tokens {
namespace {
namespace fs = std::filesystem;

// The lowest cost the format allows: these tests are about the file, not the cost.
SessionKey cheap_key(std::string_view passphrase) { return SessionKey::derive(passphrase, 1, 8192); }

TokenMapping sample_mapping(int people = 2) {
  TokenMapping m;
  for (int i = 1; i <= people; ++i) {
    const std::string token = "[Person_" + std::to_string(i) + "]";
    m.add_surface(token, "Person Number" + std::to_string(i));
    m.add_surface(token, "P. Number" + std::to_string(i));
    m.by_key.emplace(CanonicalKey{"PERSON", "number" + std::to_string(i), "p", std::nullopt}, token);
  }
  m.counters[TokenType::PERSON] = people;
  m.add_surface("[EMAIL_1]", "иван@example.ru");
  m.by_key.emplace(CanonicalKey{"EMAIL", "иван@example.ru"}, "[EMAIL_1]");
  m.counters[TokenType::EMAIL] = 1;
  return m;
}

void expect_same(const TokenMapping& a, const TokenMapping& b) {
  EXPECT_EQ(a.by_token(), b.by_token());
  EXPECT_EQ(a.by_key, b.by_key);
  EXPECT_EQ(a.counters, b.counters);
}

class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorvel-session-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SessionFile, RoundTripWithModeSixHundredAndNoOriginalInClear) {
  const fs::path path = dir_ / "matter.qvsession";
  TokenMapping m = sample_mapping();
  save_session_file(path, m, cheap_key("correct horse"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string raw = io::read_file(path);
  EXPECT_EQ(raw.find("Number1"), std::string::npos);
  EXPECT_EQ(raw.find("Person_"), std::string::npos);

  OpenedSession opened = load_session_file(path, "correct horse");
  expect_same(opened.mapping, m);
  // Saved again with the key it was opened with: a new nonce, the same passphrase.
  save_session_file(path, opened.mapping, opened.key);
  EXPECT_NE(io::read_file(path), raw);
  expect_same(load_session_file(path, "correct horse").mapping, m);
}

TEST_F(SessionFile, WrongPassphraseTruncationAndFlippedBytesAreRefused) {
  const std::string sealed = seal_session(sample_mapping(), cheap_key("pass one"));
  using Kind = SessionFileError::Kind;
  struct Case {
    std::string what;
    std::string bytes;
    std::string passphrase;
    Kind kind;
  };
  std::vector<Case> cases = {
      {"wrong passphrase", sealed, "pass two", Kind::WrongPassphrase},
      {"empty file", "", "pass one", Kind::NotASessionFile},
      {"other file", "%PDF-1.7\n" + std::string(200, 'x'), "pass one", Kind::NotASessionFile},
      {"header cut", sealed.substr(0, 40), "pass one", Kind::Damaged},
      {"tag cut", sealed.substr(0, sealed.size() - 1), "pass one", Kind::Damaged},
      {"half", sealed.substr(0, sealed.size() / 2), "pass one", Kind::Damaged},
  };
  // One flipped bit in each part of the file. Changing the cost, the salt or the check gives
  // another key: indistinguishable from a wrong passphrase, and the message says both.
  const struct {
    const char* part;
    std::size_t at;
    Kind kind;
  } flips[] = {{"magic", 0, Kind::NotASessionFile},  {"version", 8, Kind::NotASessionFile},
               {"reserved", 10, Kind::Damaged},      {"cost", 16, Kind::WrongPassphrase},
               {"salt", 20, Kind::WrongPassphrase},  {"nonce", 36, Kind::Damaged},
               {"check", 60, Kind::WrongPassphrase}, {"body", 80, Kind::Damaged},
               {"tag", sealed.size() - 1, Kind::Damaged}};
  for (const auto& f : flips) {
    std::string b = sealed;
    b[f.at] = static_cast<char>(b[f.at] ^ 0x01);
    cases.push_back({std::string("flipped ") + f.part, b, "pass one", f.kind});
  }
  for (const auto& c : cases) {
    try {
      open_session(c.bytes, c.passphrase, "f");
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const SessionFileError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("f: ", 0), 0u) << e.what();
    }
  }
  // The original still opens.
  expect_same(open_session(sealed, "pass one", "f").mapping, sample_mapping());
}

TEST(SessionMapping, ContentIsCheckedBeforeUse) {
  struct Case {
    const char* what;
    const char* json;
  } cases[] = {
      {"not json", "{"},
      {"other format", R"({"format":"x","version":1})"},
      {"bad token", R"({"format":"quorvel-session","version":1,"counters":{},"tokens":[{"token":"[Nobody_1]","surfaces":["a"]}],"keys":[]})"},
      {"leading zero", R"({"format":"quorvel-session","version":1,"counters":{},"tokens":[{"token":"[Person_01]","surfaces":["a"]}],"keys":[]})"},
      {"no surface", R"({"format":"quorvel-session","version":1,"counters":{},"tokens":[{"token":"[Person_1]","surfaces":[]}],"keys":[]})"},
      {"twice", R"({"format":"quorvel-session","version":1,"counters":{},"tokens":[{"token":"[Person_1]","surfaces":["a"]},{"token":"[Person_1]","surfaces":["b"]}],"keys":[]})"},
      {"key of unknown token", R"({"format":"quorvel-session","version":1,"counters":{},"tokens":[],"keys":[{"key":["EMAIL","a"],"token":"[EMAIL_1]"}]})"},
      {"bad counter", R"({"format":"quorvel-session","version":1,"counters":{"PERSON":-1},"tokens":[],"keys":[]})"},
      {"name list", R"({"format":"quorvel-session","version":1,"counters":{},"tokens":[],"keys":[],"names":{}})"},
      {"name of an e-mail", R"({"format":"quorvel-session","version":1,"counters":{},"tokens":[],"keys":[],"names":[{"type":"EMAIL","text":"a b","party":"a b","language":null}]})"},
      {"name without text", R"({"format":"quorvel-session","version":1,"counters":{},"tokens":[],"keys":[],"names":[{"type":"PERSON","party":"a b","language":"en"}]})"},
  };
  for (const auto& c : cases) EXPECT_THROW(mapping_from_json(c.json), SessionFileError) << c.what;

  // A counter below its tokens' numbers is raised, so no token is issued twice.
  TokenMapping m = mapping_from_json(
      R"({"format":"quorvel-session","version":1,"counters":{"PERSON":1},"tokens":[{"token":"[Person_7]","surfaces":["a"]}],"keys":[]})");
  EXPECT_EQ(m.counters[TokenType::PERSON], 7);

  // The session's names come back as they were saved; a file without them has none.
  TokenMapping named;
  named.add_name({TokenType::PERSON, "Смирнова Анна", "Смирнова Анна", "ru"});
  named.add_name({TokenType::COMPANY, "Vector LLC", "Vector LLC", std::nullopt});
  named.add_name({TokenType::PERSON, "Смирнова Анна", "Смирнова Анна", "ru"});
  ASSERT_EQ(named.names().size(), 2u);
  EXPECT_EQ(mapping_from_json(mapping_to_json(named)).names(), named.names());
  // So do its mask and keep terms.
  named.add_mask_term({TokenType::CUSTOM, "Falcon", false});
  named.add_mask_term({TokenType::PERSON, "re:Big\\s+Tony", true});
  named.add_keep_term({TokenType::CUSTOM, "Acme Law LLP", false});
  const TokenMapping back = mapping_from_json(mapping_to_json(named));
  EXPECT_EQ(back.mask_terms(), named.mask_terms());
  EXPECT_EQ(back.keep_terms(), named.keep_terms());
  EXPECT_THROW(mapping_from_json(R"({"format":"quorvel-session","version":1,"counters":{},"tokens":[],"keys":[],"mask_terms":[{"type":"CUSTOM","text":"","pattern":false}]})"),
               SessionFileError);
  EXPECT_TRUE(m.names().empty());
}

// A save that dies while writing (here: killed by the file-size limit halfway through the
// temporary file) leaves the previous session file exactly as it was.
TEST_F(SessionFile, AKilledWriteNeverReplacesThePreviousFile) {
  const fs::path path = dir_ / "matter.qvsession";
  SessionKey key = cheap_key("pass");
  TokenMapping before = sample_mapping(2);
  save_session_file(path, before, key);
  const std::string previous = io::read_file(path);
  TokenMapping bigger = sample_mapping(5000);
  ASSERT_GT(seal_session(bigger, key).size(), 64u * 1024);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{32 * 1024, 32 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_DFL);
    try {
      save_session_file(path, bigger, key);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was expected to die midway, status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(io::read_file(path), previous);
  expect_same(load_session_file(path, "pass").mapping, before);
}

}  // namespace
}  // namespace quorvel::tokens
