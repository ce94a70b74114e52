// install_model against a loopback HTTPS server with its own CA: resume, range answers,
// redirects, digests, hostile archives, a full disk, cancellation, partial files, the
// switch of versions, removal and the sweep. Every refused installation must leave the
// previously active model in place.
#include "core/model_install/installer.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/model_install/data_digest.h"
#include "tests/core/model_install/fixtures.h"
#include "tests/core/model_install/model_server.h"
#include "tests/support/temp_dir.h"

namespace quorvel::model_install {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::ArchiveMember;
using quorvel::testing::file_member;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;

// Claims 1 TiB free (1ULL << 40 bytes) whatever the path, so no outcome depends on the disk of the
// machine that runs the tests. The full-disk test replaces this probe or relies on it being wrong.
std::optional<std::uint64_t> plenty(const fs::path&) { return 1ULL << 40; }

// Each test gets a fresh directory and a fresh server, so no model, partial download or recorded
// request carries over from one test to the next. The model root lies one level below the
// temporary directory, which leaves room beside it for link targets and for checks that nothing
// escaped.
class InstallerTest : public ::testing::Test {
 protected:
  // The client is given the test CA, which is what lets it accept the loopback server's
  // certificate. Callers that pass no callbacks get empty ones, meaning no cancellation and no
  // progress reports.
  InstallOptions options(CancelCheck cancel = {}, ProgressFn progress = {}) {
    InstallOptions o;
    o.client = HttpClient{quorvel::testing::test_ca().ca_pem.string()};
    o.free_space = plenty;
    o.cancel = std::move(cancel);
    o.progress = std::move(progress);
    return o;
  }
  // Turns the outcome into one comparable string: the error code of a ModelInstallError, or "" on
  // success. An exception of another type is not caught here and fails the test.
  std::string install_code(const MacLanguageModel& e, const InstallOptions& o) {
    try {
      install_model(e, root(), o);
    } catch (const ModelInstallError& err) {
      return err.code();
    }
    return "";
  }
  std::string install_code(const MacLanguageModel& e) { return install_code(e, options()); }
  fs::path root() const { return tmp_ / "models"; }
  // Asks the code under test for the location, so the tests can plant and inspect partial files
  // without repeating its naming scheme.
  fs::path partial(const MacLanguageModel& e) const { return partial_download_path(root(), e); }
  // The seed alone decides the bytes of ner/model.bin, so calling standard_files with the same
  // seed later gives back exactly the packaged files.
  fixtures::Package package(const std::string& version, unsigned seed, std::vector<ArchiveMember> extra = {}) {
    return fixtures::make_package(version, fixtures::standard_files(seed), server_.url(), std::move(extra));
  }
  // Installs version 1.0.0 as the model every failure must leave active.
  fixtures::Package install_previous() {
    // Seed 100 is used by no other package here, so the data of the previous model and of the
    // candidate always differ and cannot be mistaken for each other.
    auto v1 = package("1.0.0", 100);
    server_.set(Mode::kHonest, v1.archive);
    EXPECT_EQ(install_code(v1.entry), "");
    return v1;
  }
  // Checks both halves of an active model: current.json must still name the old version, and that
  // version must still verify against its own catalogue entry. The record alone would not reveal
  // damaged or missing model files.
  void expect_still_active(const fixtures::Package& previous) {
    auto record = nlohmann::json::parse(read_bytes(root() / "tm_news" / "current.json"));
    EXPECT_EQ(record["version"], previous.entry.version);
    EXPECT_TRUE(verify_model(previous.entry, root()).ok);
  }

  TempDir tmp_;
  ModelServer server_;
};

// lstat describes a link itself instead of its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits. If the call fails, the zeroed struct yields 0, which matches
// neither 0700 nor 0600, so a missing path fails the comparison.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(InstallerTest, InstallsAndWritesThePrivateLayout) {
  auto pkg = package("1.0.0", 1);
  server_.set(Mode::kHonest, pkg.archive);
  fs::path dir = install_model(pkg.entry, root(), options());
  // The returned path is expected with links resolved, so the comparison still holds when the
  // temporary directory itself is reached through a link.
  EXPECT_EQ(dir, fs::canonical(root() / "tm_news" / "1.0.0" / "model"));
  // Both records are compared byte for byte, so key order, spacing and the final newline are part
  // of what this test pins down.
  EXPECT_EQ(read_bytes(root() / "tm_news" / "current.json"),
            "{\"package\": \"tm_news\", \"schema\": 1, \"version\": \"1.0.0\"}\n");
  EXPECT_EQ(read_bytes(root() / "tm_news" / "1.0.0" / "install.json"),
            "{\"data_sha256\": \"" + pkg.entry.model_data_sha256 + "\", \"package\": \"tm_news\", \"schema\": 1, "
            "\"sha256\": \"" + pkg.entry.sha256 + "\", \"version\": \"1.0.0\"}\n");
  // The archive has a directory member for "tm_news/" but none for "ner", so this also covers a
  // directory that exists only because a file lies below it.
  for (auto p : {root(), root() / "tm_news", root() / "tm_news" / "1.0.0", dir / "ner"}) EXPECT_EQ(mode_of(p), 0700u) << p;
  for (auto p : {root() / "tm_news" / "current.json", dir / "ner" / "model.bin"}) EXPECT_EQ(mode_of(p), 0600u) << p;
  EXPECT_FALSE(fs::exists(partial(pkg.entry)));
  for (const auto& e : fs::directory_iterator(root()))
    EXPECT_NE(e.path().filename().string().rfind(".tmp-", 0), 0u) << "operation directory left behind";
  // Sums the data files only: 18 + 53 + 2 bytes of text files plus 3145728 of model.bin make
  // 3145801. install.json lies outside the model directory and must not be counted.
  std::uint64_t want = 0;
  for (const auto& [name, bytes] : fixtures::standard_files(1)) want += bytes.size();
  EXPECT_EQ(model_size(pkg.entry, root()), want);
}

TEST_F(InstallerTest, ResumesAfterACutConnection) {
  auto previous = install_previous();
  auto pkg = package("1.1.0", 2);
  // The server announces the whole archive but drops the connection after half of it.
  server_.set(Mode::kCut, pkg.archive);
  EXPECT_EQ(install_code(pkg.entry), "network_failure");
  // How many bytes reached the disk before the drop is not fixed, so the test reads the size and
  // checks bounds. What was kept must be an exact prefix of the archive, or appending to it later
  // would give a corrupt file.
  const auto kept = fs::file_size(partial(pkg.entry));
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, pkg.archive.size());
  EXPECT_EQ(read_bytes(partial(pkg.entry)), pkg.archive.substr(0, kept));
  expect_still_active(previous);

  server_.set(Mode::kHonest, pkg.archive);
  EXPECT_EQ(install_code(pkg.entry), "");
  // The second request must continue at precisely the first missing byte; one byte off either way
  // would break the archive digest.
  EXPECT_EQ(server_.ranges().back(), "bytes=" + std::to_string(kept) + "-");
  EXPECT_TRUE(verify_model(pkg.entry, root()).ok);
}

TEST_F(InstallerTest, RangeAnswersFollowThe206And200Rules) {
  struct Case {
    Mode mode;
    std::string code;
    bool partial_kept;
  };
  // A server that ignores the range and sends everything with status 200 is acceptable, because
  // the download can start over. A 206 for a different offset is not, because its bytes do not
  // join the ones on disk. The partial file is gone in both cases, once through success and once
  // because it was discarded.
  for (const Case& c : {Case{Mode::kIgnoreRange, "", false}, Case{Mode::kWrongRange, "invalid_size", false}}) {
    auto previous = install_previous();
    auto pkg = package("1.1.0", 3);
    // A restart with the first third of the archive on disk.
    fs::create_directories(partial(pkg.entry).parent_path());
    std::ofstream(partial(pkg.entry), std::ios::binary) << pkg.archive.substr(0, pkg.archive.size() / 3);
    server_.set(c.mode, pkg.archive);
    EXPECT_EQ(install_code(pkg.entry), c.code);
    // Shows that the range really was requested, so the outcome depends on the server's answer and
    // not on a fresh download.
    EXPECT_EQ(server_.ranges().back(), "bytes=" + std::to_string(pkg.archive.size() / 3) + "-");
    EXPECT_EQ(fs::exists(partial(pkg.entry)), c.partial_kept);
    if (c.code.empty())
      EXPECT_TRUE(verify_model(pkg.entry, root()).ok);  // the 200 body replaced the file from zero
    else
      expect_still_active(previous);
    // Removes the whole package, the previous version included, so the second case starts from the
    // same empty state as the first.
    remove_model(pkg.entry, root());
  }
}

TEST_F(InstallerTest, HostileAnswersAndArchivesAreRefusedAndKeepThePreviousModel) {
  struct Case {
    const char* name;
    Mode mode;
    std::vector<ArchiveMember> extra;
    // Alters the catalogue entry once the package is built, which makes entry and archive disagree
    // in one chosen point.
    std::function<void(fixtures::Package&)> tweak;
    std::string code;
    bool partial_kept;
  };
  auto none = [](fixtures::Package&) {};
  const std::vector<Case> cases = {
      {"redirect to http", Mode::kRedirectHttp, {}, none, "network_failure", false},
      {"not found", Mode::kNotFound, {}, none, "network_failure", false},
      {"more bytes than the catalogue", Mode::kTooLong, {}, none, "invalid_size", false},
      {"wrong archive digest", Mode::kHonest, {}, [](auto& p) { p.entry.sha256[0] = p.entry.sha256[0] == 'a' ? 'b' : 'a'; },
       "digest_mismatch", false},
      {"wrong data digest", Mode::kHonest, {}, [](auto& p) { p.entry.model_data_sha256[5] ^= 1; }, "digest_mismatch", false},
      {"member with ..", Mode::kHonest, {file_member("tm_news/../../evil.cfg", "x")}, none, "unsafe_archive", false},
      {"absolute member", Mode::kHonest, {file_member("/tmp/evil.cfg", "x")}, none, "unsafe_archive", false},
      {"symbolic link", Mode::kHonest, {{ArchiveMember::kSymlink, "tm_news/ner/link", "", "/etc/passwd"}}, none,
       "unsafe_archive", false},
      {"hard link", Mode::kHonest, {{ArchiveMember::kHardlink, "tm_news/ner/hard", "", "tm_news/tokenizer"}}, none,
       "unsafe_archive", false},
      {"duplicate member", Mode::kHonest, {file_member("tm_news/tokenizer", "{}")}, none, "unsafe_archive", false},
      {"code file in the data", Mode::kHonest, {file_member("tm_news/ner/__init__.py", "import os")}, none,
       "unsafe_archive", false},
      {"members one byte over the cap", Mode::kHonest, {},
       [](auto& p) {
         // The cap applies to the sum of the member sizes, here 3145801, and the entry allows
         // 3145800. The sum is the same for any seed, since a seed changes the content of
         // model.bin but not its length.
         std::int64_t sum = 0;
         for (const auto& [k, v] : fixtures::standard_files(4)) sum += static_cast<std::int64_t>(v.size());
         p.entry.max_installed_size = sum - 1;
       },
       "archive_too_large", false},
  };
  auto previous = install_previous();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The archive digest is computed with the extra members included, so a bad member gets past
    // that check and has to be caught while unpacking. The data digest covers the standard files
    // only, yet the expected code is unsafe_archive: the member rules must decide before the data
    // digest does.
    auto pkg = package("1.1.0", 4, c.extra);
    c.tweak(pkg);
    server_.set(c.mode, pkg.archive);
    EXPECT_EQ(install_code(pkg.entry), c.code);
    // None of these refusals may leave a partial file, because resuming from it would repeat the
    // same failure.
    EXPECT_EQ(fs::exists(partial(pkg.entry)), c.partial_kept);
    expect_still_active(previous);
    // A refused version must not appear under its final name, even half unpacked.
    EXPECT_FALSE(fs::exists(root() / "tm_news" / "1.1.0"));
    // This lies beside the model root, where a member that climbs with ".." could land.
    EXPECT_FALSE(fs::exists(tmp_ / "evil.cfg"));
  }
  // A missing required entry: everything else is fine.
  auto files = fixtures::standard_files(5);
  // make_package computes both digests from the reduced set, so they match, while required_paths
  // still lists "tokenizer". That leaves the required-path check as the one that has to refuse.
  files.erase("tokenizer");
  auto pkg = fixtures::make_package("1.1.0", files, server_.url());
  server_.set(Mode::kHonest, pkg.archive);
  EXPECT_EQ(install_code(pkg.entry), "invalid_archive");
  expect_still_active(previous);
}

TEST_F(InstallerTest, RedirectsAreFollowedWhileTheyStayOnHttps) {
  auto pkg = package("1.0.0", 6);
  // The address is not part of any digest, so it can be changed after the package is built.
  // "/moved" answers 302 with the archive's https address.
  pkg.entry.url = server_.url("/moved");
  server_.set(Mode::kHonest, pkg.archive);
  EXPECT_EQ(install_code(pkg.entry), "");
}

// A full disk. Preferred: a 2 MiB tmpfs as the model root (needs mount rights; the test runs
// as root in CI). Otherwise the free-space probe is replaced and only the space rule is checked.
TEST_F(InstallerTest, AFullDiskIsInsufficientSpaceAndKeepsWhatWasDownloaded) {
  auto previous = install_previous();
  auto pkg = package("1.1.0", 7);
  server_.set(Mode::kHonest, pkg.archive);

  InstallOptions small = options();
  // 100 MiB is refused although the archive of about 3 MiB and the 8 MiB installation cap add up
  // to roughly 11 MiB. The space rule therefore demands a reserve well beyond what the package
  // itself can occupy.
  small.free_space = [&](const fs::path&) { return std::optional<std::uint64_t>(100u << 20); };
  EXPECT_EQ(install_code(pkg.entry, small), "insufficient_space");
  // Remembered so that the check further down can show that the real probe refused without
  // contacting the server.
  const auto requests = server_.ranges().size();
  expect_still_active(previous);

  TempDir mnt;
  if (::mount("tmpfs", mnt.path().c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0)
    GTEST_SKIP() << "tmpfs cannot be mounted here; only the free-space rule was checked";
  // Declared after mnt and so destroyed before it: the file system is detached before TempDir
  // removes the directory beneath. MNT_DETACH lets this succeed even while a file on it is still
  // open.
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{mnt.path()};
  const fs::path tiny_root = mnt.path() / "models";
  // The real probe of a 2 MiB file system refuses before any request ...
  InstallOptions real = options();
  // Without a probe in the options the installer falls back to its own, which sees the true size
  // of the small file system.
  real.free_space = nullptr;
  try {
    install_model(pkg.entry, tiny_root, real);
    ADD_FAILURE() << "installed on a full disk";
  } catch (const ModelInstallError& e) {
    EXPECT_EQ(e.code(), "insufficient_space");
  }
  EXPECT_EQ(server_.ranges().size(), requests);
  // ... and a disk that fills during the download stops it with the same reason, keeping
  // the bytes that fit for a later resume.
  try {
    // Here the probe claims 1 TiB, so the space rule passes and the write itself has to fail. The
    // archive holds more than 3 MiB and the file system 2 MiB, so the disk fills before the
    // download ends.
    install_model(pkg.entry, tiny_root, options());
    ADD_FAILURE() << "installed on a full disk";
  } catch (const ModelInstallError& e) {
    EXPECT_EQ(e.code(), "insufficient_space");
  }
  EXPECT_GT(fs::file_size(partial_download_path(tiny_root, pkg.entry)), 0u);
}

TEST_F(InstallerTest, CancelWhileDownloadingDeletesThePartialDownload) {
  auto previous = install_previous();
  auto pkg = package("1.1.0", 8);
  // In this mode the server sends one chunk and then stalls, so the download cannot complete
  // before the cancellation is noticed.
  server_.set(Mode::kSlow, pkg.archive);
  std::atomic<bool> cancel{false};
  std::int64_t seen = 0;
  // The two callbacks form a loop: the first report of received bytes sets the flag, and the next
  // cancel check reads it. Cancellation thus falls in the middle of the transfer without any
  // timing assumptions.
  auto o = options([&] { return cancel.load(); }, [&](std::int64_t done, std::int64_t) {
    seen = done;
    if (done > 0) cancel = true;
  });
  EXPECT_EQ(install_code(pkg.entry, o), "cancelled");
  // Wakes the request handler, which is still waiting. It comes after the install call on purpose:
  // cancelling has to work while the server stays silent.
  server_.release();
  EXPECT_GT(seen, 0);
  // Unlike a broken connection, a cancellation is the user's decision, so nothing is kept for a
  // resume.
  EXPECT_FALSE(fs::exists(partial(pkg.entry)));
  expect_still_active(previous);
}

TEST_F(InstallerTest, PartialFilesFoundAtStart) {
  auto pkg = package("1.0.0", 9);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string code;
    // An empty string stands for a request without a Range header, which is a download from zero.
    // That differs from an absent value.
    std::optional<std::string> range;  // the Range header asked for; absent: no request at all
  };
  const std::vector<Case> cases = {
      {"larger than the archive", [&](const fs::path& p) { std::ofstream(p) << pkg.archive << "junk"; }, "", ""},
      {"a third", [&](const fs::path& p) { std::ofstream(p) << pkg.archive.substr(0, 1000); }, "", "bytes=1000-"},
      {"complete and right", [&](const fs::path& p) { std::ofstream(p) << pkg.archive; }, "", std::nullopt},
      {"complete and wrong", [&](const fs::path& p) { std::ofstream(p) << std::string(pkg.archive.size(), 'x'); },
       "digest_mismatch", std::nullopt},
      {"a symbolic link", [&](const fs::path& p) { fs::create_symlink(tmp_ / "elsewhere", p); }, "invalid_size", std::nullopt},
      {"with a second link", [&](const fs::path& p) {
         // A file with a second name shares its content with that name, so appending to it would
         // also change a file outside the root. It is refused before any request.
         std::ofstream(p) << "abc";
         fs::create_hard_link(p, tmp_ / "second");
       }, "invalid_size", std::nullopt},
  };
  server_.set(Mode::kHonest, pkg.archive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the model installed by an earlier case. The second link has to go as well, since
    // creating a hard link fails when the name is taken; removing a missing file is no error.
    fs::remove_all(root());
    fs::remove(tmp_ / "second");
    fs::create_directories(partial(pkg.entry).parent_path());
    c.make(partial(pkg.entry));
    const auto before = server_.ranges().size();
    EXPECT_EQ(install_code(pkg.entry), c.code);
    if (c.range) {
      // ASSERT, because the next line reads the last element and the list could be empty if no
      // request was made.
      ASSERT_EQ(server_.ranges().size(), before + 1);
      EXPECT_EQ(server_.ranges().back(), *c.range);
    } else {
      // A file of full length needs no download: it goes straight to the digest check, which
      // accepts the right one and rejects the wrong one. The two linked files are refused before
      // that.
      EXPECT_EQ(server_.ranges().size(), before);
    }
  }
}

TEST_F(InstallerTest, ReinstallReplacesTheVersionAndAFailedSwitchRestoresIt) {
  auto v1 = install_previous();
  // The same version again: the old directory is moved aside and deleted afterwards.
  server_.set(Mode::kHonest, v1.archive);
  EXPECT_EQ(install_code(v1.entry), "");
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  // Exactly two entries may remain; the directory that was moved aside would show up as a third.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root() / "tm_news")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1.0.0", "current.json"}));
  // current.json cannot be replaced (a directory stands in its way): the switch fails and
  // the old version directory is back where it was.
  fs::remove(root() / "tm_news" / "current.json");
  // A file cannot be renamed over a directory, and the child "x" also keeps the obstacle from
  // being removed as an empty one.
  fs::create_directories(root() / "tm_news" / "current.json" / "x");
  EXPECT_EQ(install_code(v1.entry), "activation_failed");
  EXPECT_TRUE(fs::exists(root() / "tm_news" / "1.0.0" / "model" / "tokenizer"));
  // Hashes the files on disk directly, because current.json is a directory at this point and names
  // no version.
  EXPECT_EQ(model_data_digest(root() / "tm_news" / "1.0.0" / "model",
                              list_regular_files(root() / "tm_news" / "1.0.0" / "model")),
            v1.entry.model_data_sha256);
  // activation failures keep the download for a retry
  EXPECT_TRUE(fs::exists(partial(v1.entry)));
}

TEST_F(InstallerTest, RemoveAndSweep) {
  auto v1 = install_previous();
  fs::create_directories(partial(v1.entry).parent_path());
  std::ofstream(partial(v1.entry)) << "part";
  remove_model(v1.entry, root());
  EXPECT_FALSE(fs::exists(root() / "tm_news"));
  EXPECT_FALSE(fs::exists(partial(v1.entry)));
  // A model that is not installed has size 0; asking for it is not an error.
  EXPECT_EQ(model_size(v1.entry, root()), 0u);
  remove_model(v1.entry, root());  // nothing left: not an error
  // A root that was never created counts as nothing to remove.
  remove_model(v1.entry, tmp_ / "no-such-root");

  // A package directory that is a link to somewhere else is not ours to delete.
  fs::create_directories(tmp_ / "outside" / "keep");
  // The root itself has to survive remove_model for this line to work, since creating a link does
  // not create parent directories.
  fs::create_directory_symlink(tmp_ / "outside", root() / "tm_news");
  try {
    remove_model(v1.entry, root());
    ADD_FAILURE();
  } catch (const ModelInstallError& e) {
    EXPECT_EQ(e.code(), "remove_failed");
  }
  // A refusal that had already emptied the link's target would be no protection, so the content
  // behind the link is checked too.
  EXPECT_TRUE(fs::exists(tmp_ / "outside" / "keep"));

  // Three names carry the ".tmp-" and ".trash-" prefixes of unfinished operations and must go;
  // ".downloads" holds resumable files and must stay, as must an unrelated name. The inner
  // directory makes each one non-empty, so removal has to be recursive.
  for (auto name : {".tmp-tm_news-0123", ".tmp-tm_news-cli-4567", ".trash-tm_news-89ab", ".downloads", "keep_me"})
    fs::create_directories(root() / name / "inner");
  cleanup_interrupted_installs(root());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  // "tm_news" in this list is the link created above: the sweep goes by prefix and leaves it
  // alone.
  EXPECT_EQ(left, (std::vector<std::string>{".downloads", "keep_me", "tm_news"}));
  cleanup_interrupted_installs(tmp_ / "absent");
}

}  // namespace
}  // namespace quorvel::model_install
