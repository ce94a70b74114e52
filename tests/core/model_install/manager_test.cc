// The manager's tasks and rows: start, cancel and remove while downloading, failures with
// their reason, retry with resume, and resumption of a partial download at construction.
#include "core/model_install/manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/core/model_install/fixtures.h"
#include "tests/core/model_install/model_server.h"
#include "tests/support/temp_dir.h"

namespace quorvel::model_install {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

// Managers made within one test share the same root and server, so making a second one stands for
// a restart of the program.
class ManagerTest : public ::testing::Test {
 protected:
  // pkg_ needs the server's address, so server_ has to stay declared before it: members are
  // initialised in declaration order, not in the order of this list.
  ManagerTest() : pkg_(fixtures::make_package("1.0.0", fixtures::standard_files(21), server_.url())) {}
  std::unique_ptr<MacModelManager> make() {
    MacModelManager::Options o;
    o.root = tmp_ / "root";
    o.entries = std::vector<MacLanguageModel>{pkg_.entry};
    o.client_factory = [] { return HttpClient{quorvel::testing::test_ca().ca_pem.string()}; };
    // With no CLI package directories given, the rows depend on the temporary root alone.
    o.cli_package_dirs = std::vector<fs::path>{};
    o.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(1ULL << 40); };
    return std::make_unique<MacModelManager>(o);
  }
  // Waits (polling the row, as the page does) until `done` holds; fails after a generous bound.
  nlohmann::ordered_json wait_row(MacModelManager& m, const std::function<bool(const nlohmann::ordered_json&)>& done) {
    // 6000 rounds with a pause of 10 ms give at least 60 seconds before giving up. A row is
    // returned even then, so the caller's checks still run and show what was found.
    for (int i = 0; i < 6000; ++i) {
      auto r = m.row("xx");
      if (done(r)) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "row never reached the expected state: " << m.row("xx").dump();
    return m.row("xx");
  }
  static bool state_is(const nlohmann::ordered_json& r, const char* s) { return r["ui_state"] == s; }
  fs::path partial() const { return partial_download_path(tmp_ / "root", pkg_.entry); }
  // Gives the code of a ModelInstallError, or "" when the call went through, so that refusals can
  // be compared in one line.
  static std::string code_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const ModelInstallError& e) {
      return e.code();
    }
    return "";
  }

  TempDir tmp_;
  ModelServer server_;
  fixtures::Package pkg_;
};

TEST_F(ManagerTest, StartInstallsAndTheRowShowsIt) {
  // The server is set up before the manager is made, because construction may already start a
  // download.
  server_.set(Mode::kHonest, pkg_.archive);
  auto m = make();
  auto before = m->row("xx");
  EXPECT_EQ(before["ui_state"], "available");
  EXPECT_EQ(before["progress_percent"], 0);
  EXPECT_EQ(before["download_total"], pkg_.entry.compressed_size);
  // The phase belongs to a running task, so the key is missing altogether, not null, while nothing
  // runs.
  EXPECT_FALSE(before.contains("install_phase"));
  EXPECT_FALSE(m->has_installed_model());
  m->start("xx");
  auto r = wait_row(*m, [](const auto& r) { return state_is(r, "installed"); });
  // The data files add up to 3145801 bytes, slightly above 3 << 20 = 3145728, which the label
  // rounds to "3 MB".
  EXPECT_GT(r["installed_size"].get<std::uint64_t>(), 3u << 20);
  EXPECT_EQ(r["installed_size_label"], "3 MB");
  EXPECT_TRUE(m->has_installed_model());
  // An unknown language is a caller's mistake, reported as invalid_argument and not as an
  // installation error with a reason code.
  EXPECT_THROW(m->start("zz"), std::invalid_argument);
  EXPECT_THROW(m->row("zz"), std::invalid_argument);
}

TEST_F(ManagerTest, CancelAndRemoveWhileDownloading) {
  server_.set(Mode::kSlow, pkg_.archive);
  auto m = make();
  m->start("xx");
  // After its first chunk the server stalls, so once bytes are counted the task stays in the
  // downloading phase for the checks that follow.
  wait_row(*m, [](const auto& r) { return r["downloaded"].template get<std::int64_t>() > 0; });
  EXPECT_EQ(m->row("xx")["install_phase"], "downloading");
  m->start("xx");  // already running: nothing happens
  EXPECT_EQ(code_of([&] { m->remove("xx"); }), "download_in_progress");
  m->cancel("xx");
  auto r = m->row("xx");
  // cancel does not wait for the worker, so either state may be seen, depending on how fast it
  // reacts. The refusals below apply only while the task is still winding down.
  EXPECT_TRUE(r["ui_state"] == "cancelling" || r["ui_state"] == "available") << r.dump();
  if (r["ui_state"] == "cancelling") {
    EXPECT_EQ(code_of([&] { m->start("xx"); }), "operation_in_progress");
    EXPECT_EQ(code_of([&] { m->remove("xx"); }), "download_in_progress");
  }
  wait_row(*m, [](const auto& r) { return state_is(r, "available"); });
  // Released only after the row is available again, which shows that cancelling does not depend on
  // the server answering.
  server_.release();
  EXPECT_FALSE(fs::exists(partial()));
  m->cancel("xx");  // no task: nothing happens
  m->remove("xx");  // nothing installed: not an error
}

TEST_F(ManagerTest, AFailureKeepsItsReasonAndARetryResumes) {
  server_.set(Mode::kCut, pkg_.archive);
  auto m = make();
  m->start("xx");
  auto r = wait_row(*m, [](const auto& r) { return state_is(r, "failed"); });
  EXPECT_EQ(r["reason_code"], "network_failure");
  EXPECT_EQ(r["reason_key"], "settings.lang.error.network_failure");
  // The failed task left its bytes on disk; the size read here is the offset at which the retry
  // has to continue.
  const auto kept = fs::file_size(partial());
  m->cancel("xx");  // a failed task stays failed
  EXPECT_EQ(m->row("xx")["ui_state"], "failed");

  server_.set(Mode::kHonest, pkg_.archive);
  m->start("xx");
  // "installed" shows as soon as the model resolves; the task ends a moment later.
  wait_row(*m, [](const auto& r) { return state_is(r, "installed") && !r.contains("install_phase"); });
  EXPECT_EQ(server_.ranges().back(), "bytes=" + std::to_string(kept) + "-");

  // A digest failure discards the download: the next start begins at 0.
  m->remove("xx");
  // Same length as the real archive but different bytes, so the size check passes and the digest
  // has to catch it.
  server_.set(Mode::kHonest, std::string(pkg_.archive.size(), 'x'));
  m->start("xx");
  EXPECT_EQ(wait_row(*m, [](const auto& r) { return state_is(r, "failed"); })["reason_code"], "digest_mismatch");
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(ManagerTest, APartialDownloadFoundAtStartIsResumed) {
  fs::create_directories(partial().parent_path());
  // Simulates a program that ended during a download: 5000 bytes are on disk, and a leftover
  // operation directory lies beside them.
  std::ofstream(partial(), std::ios::binary) << pkg_.archive.substr(0, 5000);
  fs::create_directories(tmp_ / "root" / ".tmp-tm_news-00ff" / "version");
  server_.set(Mode::kHonest, pkg_.archive);
  auto m = make();  // starts the language by itself
  // Checked without waiting, so the sweep has to be finished when the constructor returns, whereas
  // the resumed download runs in the background.
  EXPECT_FALSE(fs::exists(tmp_ / "root" / ".tmp-tm_news-00ff"));
  wait_row(*m, [](const auto& r) { return state_is(r, "installed"); });
  // The very first request must already carry the offset; a download that began at zero would have
  // recorded an empty entry here.
  EXPECT_EQ(server_.ranges().front(), "bytes=5000-");

  // With the model installed, a stray partial download is deleted instead.
  m.reset();
  std::ofstream(partial(), std::ios::binary) << "stale";
  auto again = make();
  // Again without waiting: the stray file is dropped during construction, and the row shows the
  // installed model at once.
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(again->row("xx")["ui_state"], "installed");
}

// Units are powers of 1024: 1610612736 / 2^30 is exactly 1.5. Megabytes are rounded to the nearest
// whole number, so 34403797 bytes (32.8) give 33 and 587689537 (560.5, just below the half) give
// 560.
TEST(HumanSize, GigabytesWithOneDecimalElseWholeMegabytes) {
  EXPECT_EQ(human_size(1073741824), "1.0 GB");
  EXPECT_EQ(human_size(1610612736), "1.5 GB");
  EXPECT_EQ(human_size(34403797), "33 MB");
  EXPECT_EQ(human_size(587689537), "560 MB");
  EXPECT_EQ(human_size(0), "0 MB");
}

}  // namespace
}  // namespace quorvel::model_install
