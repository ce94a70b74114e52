// The user settings file: tolerant reads, kept unknown keys, validation, owner-only modes
// and atomic replacement.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"
#include "webapp/session.h"
#include "webapp/settings.h"

namespace quorvel::webapp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Points the settings code at a file in a fresh temporary directory through an environment
// variable, then checks loads and saves by return values, raw bytes, permission bits and directory
// listings. The variable is set before each fixture test and unset after it, and one test
// redirects it midway to force a failing save. The last test leaves the fixture aside and walks a
// session manager through initialization, clearing, reset and cleanup, where the order of the
// calls carries the meaning.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "state" directory is not created here, so a test can either make it first or leave that
    // to the save.
    path_ = dir_ / "state" / "settings.json";
    ::setenv("QUORVEL_SETTINGS_PATH", path_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QUORVEL_SETTINGS_PATH"); }
  static unsigned mode(const fs::path& p) {
    // Zero-initialized, so a failed stat yields mode 0 and the comparison with 0600 or 0700 fails.
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  TempDir dir_;
  fs::path path_;
};

TEST_F(SettingsTest, DefaultsForMissingOrBadFiles) {
  EXPECT_EQ(settings::settings_path(), path_);
  EXPECT_FALSE(settings::load_strict_mode());
  EXPECT_EQ(settings::load_ui_language(), std::nullopt);
  EXPECT_EQ(settings::load_settings_pane(), "detection");
  fs::create_directories(path_.parent_path());
  // The first three texts are no JSON object at all; the last two are objects whose values are
  // unsupported, of the wrong type or falsy. Both kinds must end in the same defaults.
  for (const char* text : {"[1, 2]", "{not json", "", R"({"ui_language": "de", "settings_pane": "nope"})",
                           R"({"ui_language": 5, "strict_mode": 0})"}) {
    dir_.write("state/settings.json", text);
    EXPECT_FALSE(settings::load_strict_mode()) << text;
    EXPECT_EQ(settings::load_ui_language(), std::nullopt) << text;
    EXPECT_EQ(settings::load_settings_pane(), "detection") << text;
  }
  dir_.write("state/settings.json", R"({"strict_mode": "yes", "ui_language": "en", "settings_pane": "privacy"})");
  EXPECT_TRUE(settings::load_strict_mode());  // truthiness
  EXPECT_EQ(settings::load_ui_language(), "en");
  EXPECT_EQ(settings::load_settings_pane(), "privacy");
}

// Truncated or garbage files give the defaults and are kept aside byte for byte, with a
// warning; a valid object with unusable values is the user's file and stays where it is.
TEST_F(SettingsTest, UnusableFilesAreKeptAsideWithAWarning) {
  fs::create_directories(path_.parent_path());
  struct Case {
    std::string text;
    bool kept_aside;
  };
  const Case cases[] = {
      {R"({"strict_mode": true, "ui_lang)", true},
      {std::string("\x00\xff\xfe garbage", 11), true},
      {"", true},
      {"[true]", true},
      {R"({"strict_mode": true, "ui_language": "de"})", false},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, including its kept copy and the newly saved file, so the
    // count of exactly one copy below holds for this case alone.
    for (auto& e : fs::directory_iterator(path_.parent_path())) fs::remove(e.path());
    dir_.write("state/settings.json", c.text);
    ::testing::internal::CaptureStderr();
    // The first load is the one that moves the file away, so stderr is captured around this call
    // only.
    const bool strict = settings::load_strict_mode();
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<fs::path> aside;
    for (auto& e : fs::directory_iterator(path_.parent_path()))
      if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) aside.push_back(e.path());
    if (c.kept_aside) {
      // The truncated text does contain "strict_mode": true, yet nothing is salvaged from it.
      EXPECT_FALSE(strict) << c.text;
      ASSERT_EQ(aside.size(), 1u) << c.text;
      EXPECT_EQ(testing::read_bytes(aside[0]), c.text);
      EXPECT_FALSE(fs::exists(path_)) << c.text;
      EXPECT_NE(err.find("warning"), std::string::npos) << c.text;
      EXPECT_NE(err.find(aside[0].string()), std::string::npos) << err;
      // The next save starts a fresh file and leaves the kept copy alone.
      settings::save_strict_mode(true);
      EXPECT_TRUE(settings::load_strict_mode());
      EXPECT_EQ(testing::read_bytes(aside[0]), c.text);
    } else {
      // The unsupported language in the same object doesn't cost the user the valid strict_mode
      // value.
      EXPECT_TRUE(strict);
      EXPECT_TRUE(aside.empty());
      EXPECT_EQ(err, "");
      EXPECT_EQ(testing::read_bytes(path_), c.text);
    }
  }
}

TEST_F(SettingsTest, SaveKeepsUnknownKeysWithOwnerOnlyModesAndNoTemporaryLeft) {
  fs::create_directories(path_.parent_path());
  dir_.write("state/settings.json", R"({"future_key": {"x": [1]}, "ui_language": "en"})");
  settings::save_strict_mode(true);
  auto s = settings::load_settings();
  EXPECT_EQ(s["future_key"]["x"][0], 1);
  EXPECT_EQ(s["ui_language"], "en");
  EXPECT_EQ(s["strict_mode"], true);
  EXPECT_EQ(mode(path_), 0600u);
  // The test made this directory itself with default permissions, so under a usual umask the 0700
  // comes from the save tightening an existing directory.
  EXPECT_EQ(mode(path_.parent_path()), 0700u);
  int entries = 0;
  for (auto& e : fs::directory_iterator(path_.parent_path())) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "settings.json");
  }
  // Guards the loop above, which would pass on an empty directory too.
  EXPECT_EQ(entries, 1);
  // Non-ASCII is escaped, the object indented by 2 and ended by a line feed.
  settings::save_setting("note", "Привет");
  std::string text = testing::read_bytes(path_);
  // The first letter is U+041F, written as an escape with lowercase hex digits.
  EXPECT_NE(text.find("\\u041f"), std::string::npos);
  EXPECT_NE(text.find("\n  \"note\""), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(SettingsTest, CreatesThePrivateDirectoryAndRejectsBadValuesWithoutWriting) {
  settings::save_ui_language("ru");
  EXPECT_EQ(mode(path_.parent_path()), 0700u);
  EXPECT_EQ(settings::load_ui_language(), "ru");
  // Taken after a valid save, so the final comparison shows that both rejected values left the
  // file's bytes untouched.
  const std::string before = testing::read_bytes(path_);
  try {
    settings::save_settings_pane("advanced");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unsupported settings pane: advanced");
  }
  try {
    settings::save_ui_language("de");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unsupported UI language: de");
  }
  EXPECT_EQ(testing::read_bytes(path_), before);
}

TEST_F(SettingsTest, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  settings::save_strict_mode(false);
  const std::string before = testing::read_bytes(path_);
  // The target name is taken by a non-empty directory: the rename must fail.
  ::setenv("QUORVEL_SETTINGS_PATH", (dir_ / "state" / "blocked").c_str(), 1);
  fs::create_directories(dir_ / "state" / "blocked" / "inside");
  EXPECT_THROW(settings::save_strict_mode(true), std::system_error);
  // path_ still names the original file, whose directory also holds "blocked". Only names with a
  // leading dot count as leftovers, so the blocking directory itself doesn't match.
  for (auto& e : fs::directory_iterator(path_.parent_path()))
    EXPECT_EQ(e.path().filename().string().rfind(".blocked", 0), std::string::npos) << e.path();
  EXPECT_EQ(testing::read_bytes(path_), before);
}

TEST_F(SettingsTest, ConcurrentReadersSeeOldOrNewNeverPartial) {
  // Saved before the reader starts, so the file exists from its first read. The large payload
  // gives a non-atomic write a wide window in which to be caught.
  settings::save_setting("payload", std::string(200000, 'a'));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      std::string t = testing::read_bytes(path_);
      // With exceptions off, a partial file comes back as a discarded value and is counted; a
      // parse error thrown out of the thread would end the process.
      auto j = nlohmann::json::parse(t, nullptr, false);
      if (j.is_discarded() || !j.contains("payload")) ++bad;
    }
  });
  // The letter cycles, a to z for i = 0 to 25 and then a to d, so consecutive saves differ while
  // each remains valid JSON with the key present.
  for (int i = 0; i < 30; ++i) settings::save_setting("payload", std::string(200000, static_cast<char>('a' + i % 26)));
  stop = true;
  // Joining first makes the count final, and the thread uses locals of this test by reference.
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(SessionManager, TokensUploadDirectoryAndResets) {
  SessionManager m(std::nullopt, "quorvel-test-web-");
  EXPECT_THROW(m.current(), std::logic_error);
  EXPECT_FALSE(m.strict_mode());
  auto s = m.initialize(true);
  // The false argument is ignored here: strict mode stays on, as the next line checks.
  EXPECT_EQ(m.initialize(false), s);  // an existing session is returned unchanged
  EXPECT_TRUE(m.strict_mode());
  for (const auto& v : {s->session_id, s->token, s->csrf_token}) {
    EXPECT_EQ(v.size(), 32u);
    EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  fs::path dir = m.upload_dir();
  EXPECT_EQ(dir.filename().string().rfind("quorvel-test-web-", 0), 0u);
  struct stat st{};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto slot = m.new_doc_slot(dir / "x.txt");
  EXPECT_EQ(slot->doc_id.size(), 16u);
  EXPECT_EQ(slot->status, "pending");
  EXPECT_EQ(m.find_slot(slot->doc_id), slot);

  // Clearing drops the documents and deletes the upload directory but keeps the session's token,
  // so a logged-in page stays valid. The next upload_dir() call then supplies a directory under a
  // new name.
  auto same = m.clear_documents();
  EXPECT_EQ(same->token, s->token);
  EXPECT_TRUE(same->documents.empty());
  EXPECT_FALSE(fs::exists(dir));
  fs::path again = m.upload_dir();
  EXPECT_NE(again, dir);

  // Unlike clearing, a reset replaces both tokens, turns strict mode back off and removes the
  // second upload directory as well.
  auto fresh = m.reset();
  EXPECT_NE(fresh->token, s->token);
  EXPECT_NE(fresh->csrf_token, s->csrf_token);
  EXPECT_FALSE(m.strict_mode());
  EXPECT_FALSE(fs::exists(again));
  m.cleanup();
  EXPECT_THROW(m.current(), std::logic_error);

  // A directory given at construction is recreated empty.
  TempDir given;
  SessionManager g(given.path() / "uploads");
  g.initialize();
  fs::path d = g.upload_dir();
  given.write("uploads/f.txt", "x");
  // With a fixed directory the path stays the same across clearing, so d can still be checked
  // afterwards; only its contents go.
  g.clear_documents();
  EXPECT_TRUE(fs::exists(d));
  EXPECT_TRUE(fs::is_empty(d));
}

}  // namespace
}  // namespace quorvel::webapp
