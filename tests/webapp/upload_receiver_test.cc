// The upload receiver on its own: which names it stores and where, and that every refused or
// broken upload leaves the directory as it found it.
#include "webapp/upload_receiver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quorvel::webapp::UploadReceiver;
using Outcome = UploadReceiver::Outcome;

namespace {

// Feeds multipart pieces by hand to an UploadReceiver, without a server, and compares the outcome
// with what is on disk. A test calls on_header() for each part, on_data() for its bytes and
// finish() at the end, then lists the directory with files(). The uploads directory sits inside a
// directory of the test's own, so a file written outside it can be noticed too.
class UploadReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the path, so leftovers are removed before it is created.
    dir_ = fs::temp_directory_path() / ("quorvel-upload-receiver-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "uploads");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The predicate accepts exactly ".txt", yet "brief.TXT" is expected to be stored, so the
  // receiver has to lower-case the extension before asking.
  UploadReceiver receiver(unsigned long long limit = 1024) {
    return UploadReceiver(dir_ / "uploads", "sess", limit, [](const std::string& s) { return s == ".txt"; });
  }
  static httplib::MultipartFormData part(std::string name, std::string filename) {
    httplib::MultipartFormData p;
    p.name = std::move(name);
    p.filename = std::move(filename);
    return p;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_ / "uploads")) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(UploadReceiverTest, NamesAreReducedToOneComponentOrRefused) {
  struct Case {
    std::string sent;
    Outcome outcome;
    std::string stored;  // file name in the directory, empty when nothing is kept
  };
  // Slashes and backslashes both count as separators: "../../etc/passwd.txt" shrinks to
  // "passwd.txt" and is stored as "sess-passwd.txt". The explicit length 7 keeps the NUL byte
  // inside the name; without it the string would end after "a".
  const std::vector<Case> cases = {
      {"contract.txt", Outcome::stored, "sess-contract.txt"},
      {"../../etc/passwd.txt", Outcome::stored, "sess-passwd.txt"},
      {"C:\\Users\\me\\..\\brief.TXT", Outcome::stored, "sess-brief.TXT"},
      {"dir/..", Outcome::invalid_name, ""},
      {".", Outcome::invalid_name, ""},
      {"", Outcome::invalid_name, ""},
      {"a\r\nSet-Cookie: x.txt", Outcome::invalid_name, ""},
      {std::string("a\0b.txt", 7), Outcome::invalid_name, ""},
      {"tool.exe", Outcome::unsupported, ""},
      {"noext", Outcome::unsupported, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto r = receiver();
    r.on_header(part("file", c.sent));
    // Data is sent even when the header was refused, as a real request would do, and must then
    // leave no file.
    r.on_data("abc", 3);
    EXPECT_EQ(r.finish(true), c.outcome);
    if (c.stored.empty()) {
      EXPECT_TRUE(files().empty());
    } else {
      EXPECT_EQ(files(), std::vector<std::string>{c.stored});
      EXPECT_EQ(fs::file_size(r.target()), 3u);
      EXPECT_EQ(fs::status(r.target()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      // Clears the directory, so the next row's listing shows only its own file.
      fs::remove(r.target());
    }
  }
}

TEST_F(UploadReceiverTest, OnlyTheFirstFilePartIsKeptAndRepeatsGetFreeNames) {
  for (int i = 0; i < 2; ++i) {
    auto r = receiver();
    r.on_header(part("csrf", ""));
    r.on_data("token", 5);
    r.on_header(part("file", "a.txt"));
    r.on_data("first", 5);
    r.on_header(part("file", "b.txt"));
    r.on_data("second", 6);
    ASSERT_EQ(r.finish(true), Outcome::stored);
    // Only the 5 bytes of "first" count, not the form field before it or the second file after it.
    EXPECT_EQ(r.received(), 5u);
  }
  // The second round finds "sess-a.txt" taken and moves on to "(2)", which sorts first because a
  // space precedes a dot.
  EXPECT_EQ(files(), (std::vector<std::string>{"sess-a (2).txt", "sess-a.txt"}));
}

TEST_F(UploadReceiverTest, ALinkInTheWayIsNeitherFollowedNorReplaced) {
  const fs::path outside = dir_ / "outside.txt";
  fs::create_symlink(outside, dir_ / "uploads" / "sess-a.txt");  // dangling: would create outside
  auto r = receiver();
  r.on_header(part("file", "a.txt"));
  r.on_data("abc", 3);
  ASSERT_EQ(r.finish(true), Outcome::stored);
  EXPECT_EQ(r.target().filename(), "sess-a (2).txt");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(dir_ / "uploads" / "sess-a.txt"));
}

TEST_F(UploadReceiverTest, TooLargeIncompleteOrAbandonedUploadsLeaveNothing) {
  {
    // The limit of 4 is crossed only by the second chunk, 3 + 2 = 5.
    auto r = receiver(4);
    r.on_header(part("file", "a.txt"));
    r.on_data("abc", 3);
    r.on_data("de", 2);
    EXPECT_EQ(r.finish(true), Outcome::too_large);
  }
  {
    auto r = receiver();
    r.on_header(part("file", "a.txt"));
    r.on_data("abc", 3);
    EXPECT_EQ(r.finish(false), Outcome::incomplete);
  }
  {
    auto r = receiver();
    r.on_header(part("file", "a.txt"));
    r.on_data("abc", 3);
  }  // destroyed without finish: the request handler threw
  {
    auto r = receiver();
    r.on_header(part("other", "a.txt"));
    EXPECT_EQ(r.finish(true), Outcome::none);
  }
  // Checked after the blocks have closed, so cleanup done by the receivers' destructors is
  // included.
  EXPECT_TRUE(files().empty());
}

}  // namespace
