// The language-model routes of the settings over HTTP, with a real download manager whose
// catalogue points at a loopback HTTPS server: the rows in both UI languages, download to
// installed (through a failure and its retry), cancel, remove, the route errors, and a
// translated failure text for every reason code.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>
#include <thread>

#include "core/model_install/install_error.h"
#include "core/model_install/manager.h"
#include "tests/core/model_install/fixtures.h"
#include "tests/core/model_install/model_server.h"
#include "tests/webapp/test_server.h"
#include "webapp/model_rows.h"

namespace quorvel::webapp {
namespace {

namespace fs = std::filesystem;
namespace mi = quorvel::model_install;
using nlohmann::json;
using testing::TestServer;

// The attribute value of `name` on the row element in `html`.
std::string attr(const std::string& html, const std::string& name) {
  // The match points into `html`, so the value is copied out on return. With several rows in
  // `html` the first one's attribute wins, and "" stands for both a missing and an empty
  // attribute.
  std::smatch m;
  if (!std::regex_search(html, m, std::regex(name + "=\"([^\"]*)\""))) return "";
  return m[1];
}

// Each test gets its own web server, model server and manager, with Spanish as the one language on
// offer. Tests steer a download through models_, act through the HTTP helpers, and look into the
// manager directly only where the page does not show enough.
class LanguageModelRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The package needs the address of models_, which exists already as a member. The code and
    // label key are then replaced so that the row reads as a language the catalogues can name.
    pkg_ = mi::fixtures::make_package("1.0.0", mi::fixtures::standard_files(7), models_.url());
    pkg_.entry.code = "es";
    pkg_.entry.label_key = "settings.lang.spanish";
    server_ = std::make_unique<TestServer>();
    // Has to follow the creation of server_, whose directory holds the models and whose state
    // receives the manager.
    attach();
    client_ = server_->client();
  }
  // The release ends a response still held back in slow mode before the server, and the manager in
  // its state, are torn down. Without it a test that stopped early could leave a transfer hanging
  // during shutdown.
  void TearDown() override {
    client_.reset();
    models_.release();
    server_.reset();
  }
  void attach() {
    mi::MacModelManager::Options o;
    o.root = server_->dir() / "models";
    o.entries = std::vector<mi::MacLanguageModel>{pkg_.entry};
    // The client is given the test CA, so the loopback server's certificate can be verified like a
    // real one.
    o.client_factory = [] { return mi::HttpClient{quorvel::testing::test_ca().ca_pem.string()}; };
    o.cli_package_dirs = std::vector<fs::path>{};
    // Reports 2^40 bytes, 1 TiB, as free, so the space left on the test machine does not decide
    // whether a download may start.
    o.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(1ULL << 40); };
    // The flag decides how a missing manager is reported: 503 when set, 404 when not, as
    // RouteErrors checks.
    server_->app().state.mac_app = true;
    server_->app().state.model_manager = std::make_shared<mi::MacModelManager>(o);
  }

  httplib::Result get(const std::string& path, const std::string& lang = "ru") {
    auto h = server_->page_headers(true);
    // The language is chosen per request, so one test can read the same row in Russian and in
    // English.
    h.emplace("Accept-Language", lang);
    return client_->Get(path, h);
  }
  httplib::Result post(const std::string& path, const std::string& lang = "ru") {
    auto h = server_->page_headers(true);
    h.emplace("Accept-Language", lang);
    return client_->Post(path, h, "", "application/x-www-form-urlencoded");
  }
  // Polls the row as the page does until its state is `state`.
  httplib::Result wait_state(const std::string& state, const std::string& lang = "ru") {
    // 3000 rounds with a pause of 10 ms give the row at least 30 seconds. A request that fails in
    // transport counts as one more round, since `r` is tested before its body is read.
    for (int i = 0; i < 3000; ++i) {
      auto r = get("/settings/languages/es/status", lang);
      if (r && attr(r->body, "data-ui-state") == state) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // ADD_FAILURE records the timeout but does not stop the test, so the caller still gets a last
    // response to print in its own checks.
    ADD_FAILURE() << "row never became " << state;
    return get("/settings/languages/es/status", lang);
  }
  // A JSON object without "detail" gives "", while a body that is not JSON throws and fails the
  // test.
  static std::string detail(const httplib::Result& r) { return json::parse(r->body).value("detail", ""); }
  // Built from the same root and entry as the manager's options in attach(); a change to one needs
  // the other.
  fs::path partial() const { return mi::partial_download_path(server_->dir() / "models", pkg_.entry); }

  // Declared first and so destroyed last: the model server outlives the web server whose manager
  // downloads from it.
  mi::ModelServer models_;
  mi::fixtures::Package pkg_;
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(LanguageModelRoutesTest, TheListShowsTheRowsInBothLanguages) {
  struct Case {
    std::string lang, name, button, title;
  };
  for (const Case& c : {Case{"ru", "Испанский", "Скачать", "Языковые модели"},
                        Case{"en", "Spanish", "Download", "Language models"}}) {
    auto r = get("/settings/languages/modal", c.lang);
    ASSERT_EQ(r->status, 200) << c.lang;
    EXPECT_NE(r->body.find(c.title), std::string::npos) << r->body;
    EXPECT_NE(r->body.find(c.name), std::string::npos) << r->body;
    EXPECT_NE(r->body.find(c.button), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("data-lang-row=\"es\""), std::string::npos);
    EXPECT_EQ(attr(r->body, "data-ui-state"), "available");
    // A lookup that finds nothing returns the key, so a missing translation would leave this
    // prefix in the page.
    EXPECT_EQ(r->body.find("settings.lang."), std::string::npos) << "untranslated key in " << r->body;
  }
  // The settings dialog carries the container the panel is mounted into.
  auto settings = get("/settings/modal");
  EXPECT_NE(settings->body.find("data-language-models"), std::string::npos);
}

TEST_F(LanguageModelRoutesTest, DownloadRunsFailsRetriesAndEndsInstalled) {
  // Slow mode holds the transfer open, which leaves time to see the running row and the polling
  // status.
  models_.set(mi::Mode::kSlow, pkg_.archive);
  auto onboarding = get("/settings/languages/onboarding", "en");
  EXPECT_NE(onboarding->body.find("data-model-onboarding"), std::string::npos);

  auto r = post("/settings/languages/es/download", "en");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(attr(r->body, "data-ui-state"), "running");
  // Starting a download announces the change in the response itself, so other parts of the page
  // can refresh without waiting for a poll.
  EXPECT_EQ(r->get_header_value("HX-Trigger"), "quorvel:models-changed");
  EXPECT_NE(r->body.find("Cancel"), std::string::npos);
  auto status = get("/settings/languages/status", "en");
  EXPECT_NE(status->body.find("data-polling"), std::string::npos) << status->body;

  // Once the first bytes have arrived the server drops the connection: the row fails with
  // the network text and offers a retry.
  for (int i = 0; i < 3000 && server_->app().state.model_manager->row("es")["downloaded"] == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The mode for the next request is set before the held one is let go, so the interrupted
  // transfer fails and the retry gets the whole archive.
  models_.set(mi::Mode::kHonest, pkg_.archive);
  models_.release();
  auto failed = wait_state("failed", "en");
  // A failed row sends no event with its poll, unlike an installed one further down.
  EXPECT_EQ(failed->get_header_value("HX-Trigger"), "");
  EXPECT_NE(failed->body.find("The download was interrupted"), std::string::npos) << failed->body;
  EXPECT_NE(failed->body.find("Try again"), std::string::npos);

  // The retry uses the same route as the first download; a failed row needs no reset in between.
  ASSERT_EQ(post("/settings/languages/es/download", "en")->status, 200);
  auto installed = wait_state("installed", "en");
  // wait_state returns the first poll that reports "installed", and that response has to carry
  // both events in this exact order and spelling.
  EXPECT_EQ(installed->get_header_value("HX-Trigger"), "quorvel:model-installed, quorvel:models-changed");
  EXPECT_NE(installed->body.find("Remove"), std::string::npos);
  status = get("/settings/languages/status", "en");
  // The status lists installed languages by upper-case code, here as the text of an element.
  EXPECT_NE(status->body.find(">ES<"), std::string::npos) << status->body;
  EXPECT_EQ(status->body.find("data-polling"), std::string::npos);
  // With a model installed the onboarding dialog stays away.
  onboarding = get("/settings/languages/onboarding", "en");
  // An empty 200 means there is nothing to show, which differs from the 404 given when there is no
  // manager.
  EXPECT_EQ(onboarding->status, 200);
  EXPECT_EQ(onboarding->body, "");

  // "installed" shows as soon as the model resolves; its task ends a moment later, and until
  // then the manager refuses removal.
  for (int i = 0; i < 3000 && server_->app().state.model_manager->row("es").contains("install_phase"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto removed = post("/settings/languages/es/remove", "en");
  ASSERT_EQ(removed->status, 200) << removed->body;
  EXPECT_EQ(removed->get_header_value("HX-Trigger"), "quorvel:models-changed");
  EXPECT_EQ(attr(removed->body, "data-ui-state"), "available");
  // Asks the manager as well as the row, so a row that merely looks removed would not pass.
  EXPECT_FALSE(server_->app().state.model_manager->has_installed_model());
}

TEST_F(LanguageModelRoutesTest, CancelStopsTheDownloadAndRemoveWaitsForIt) {
  // Without slow mode the download could finish before the remove request and the 409 would not be
  // seen.
  models_.set(mi::Mode::kSlow, pkg_.archive);
  ASSERT_EQ(post("/settings/languages/es/download")->status, 200);
  auto busy = post("/settings/languages/es/remove");
  EXPECT_EQ(busy->status, 409);
  EXPECT_EQ(detail(busy), "model cannot be removed");

  auto r = post("/settings/languages/es/cancel");
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string state = attr(r->body, "data-ui-state");
  // The task may already have ended when the row is rendered, so both states are right here. The
  // final one is awaited after the release.
  EXPECT_TRUE(state == "cancelling" || state == "available") << state;
  models_.release();
  auto done = wait_state("available");
  EXPECT_NE(done->body.find("Скачать"), std::string::npos) << done->body;
  // Cancelling also deletes the partly downloaded file, so nothing is left under the models
  // directory for this entry.
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(LanguageModelRoutesTest, RouteErrors) {
  struct Case {
    std::string method, path;
    int status;
    std::string detail;
  };
  const Case unknown[] = {
      {"POST", "/settings/languages/zz/download", 404, "unknown language"},
      {"GET", "/settings/languages/zz/status", 404, "unknown language"},
      {"POST", "/settings/languages/zz/cancel", 404, "unknown language"},
      {"POST", "/settings/languages/zz/remove", 404, "unknown language"},
  };
  // An ASSERT inside the lambda leaves only the lambda, so one unanswered request does not skip
  // the remaining cases.
  auto run = [&](const Case& c) {
    auto r = c.method == "GET" ? get(c.path) : post(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << ": " << r->body;
    EXPECT_EQ(detail(r), c.detail) << c.path;
  };
  for (const auto& c : unknown) run(c);

  // Without a manager: the page offers nothing; in the desktop application that is a fault.
  server_->app().state.model_manager.reset();
  server_->app().state.mac_app = false;
  // Routes without a language code answer "not found", as do cancel and remove. Download and
  // status answer "unknown language", although "es" was known while the manager existed.
  const Case none[] = {
      {"GET", "/settings/languages/modal", 404, "not found"},
      {"GET", "/settings/languages/onboarding", 404, "not found"},
      {"GET", "/settings/languages/status", 404, "not found"},
      {"POST", "/settings/languages/onboarding/basic", 404, "not found"},
      {"POST", "/settings/languages/es/cancel", 404, "not found"},
      {"POST", "/settings/languages/es/remove", 404, "not found"},
      {"POST", "/settings/languages/es/download", 404, "unknown language"},
      {"GET", "/settings/languages/es/status", 404, "unknown language"},
  };
  for (const auto& c : none) run(c);
  server_->app().state.mac_app = true;
  // Taken by value, so the table keeps its 404 answers while the copy is changed to what the
  // desktop application must return for the same requests.
  for (auto c : none) {
    c.status = 503;
    c.detail = "model manager unavailable";
    run(c);
  }
  // Guards apply: a mutating request without the CSRF token is refused.
  auto bare = client_->Post("/settings/languages/es/download",
                            httplib::Headers{{"Cookie", "quorvel_session=" + server_->token()}}, "", "text/plain");
  // The session cookie is valid, so 403 is due to the missing CSRF token. The manager is still
  // absent here, and a 403 instead of 503 shows that the guard runs before the route.
  EXPECT_EQ(bare->status, 403);
}

TEST_F(LanguageModelRoutesTest, ContinuingWithoutAModelDismissesTheOnboarding) {
  auto r = post("/settings/languages/onboarding/basic");
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(server_->app().state.allow_missing_language_models);
  EXPECT_TRUE(server_->app().state.model_onboarding_dismissed);
  // No model is installed, so it is the dismissal that empties the dialog.
  EXPECT_EQ(get("/settings/languages/onboarding")->body, "");
}

// Every reason code the manager can report has its own text in both languages.
TEST(LanguageRowView, EveryReasonCodeHasItsOwnTextInBothLanguages) {
  namespace r = mi::reason;
  // The list is kept by hand: a new reason code is covered only once it is added here.
  const char* codes[] = {r::kCancelled,          r::kInvalidCatalog,     r::kStorageUnavailable, r::kInsufficientSpace,
                         r::kNetworkFailure,     r::kInvalidSize,        r::kDigestMismatch,     r::kUnsafeArchive,
                         r::kInvalidArchive,     r::kArchiveTooLarge,    r::kActivationFailed,   r::kRemoveFailed,
                         r::kOperationInProgress, r::kDownloadInProgress, r::kUnexpectedFailure};
  Catalogs catalogs(fs::path(QUORVEL_SHARE_DIR) / "webapp" / "i18n");
  std::map<std::string, std::set<std::string>> seen;
  for (const std::string lang : {"ru", "en"}) {
    // language_row_view takes the catalogues but no language, so the texts follow the language set
    // for this thread.
    set_lang(lang);
    for (const std::string code : codes) {
      nlohmann::ordered_json row = {{"code", "es"},
                                    {"label_key", "settings.lang.spanish"},
                                    {"ui_state", "failed"},
                                    {"reason_code", code},
                                    {"reason_key", "settings.lang.error." + code}};
      auto view = language_row_view(row, catalogs);
      // Rendering the field alone yields the text as a template would show it.
      const std::string text = kainjow::mustache::mustache("{{reason}}").render(view);
      EXPECT_FALSE(text.empty()) << lang << " " << code;
      EXPECT_EQ(text.find("settings.lang"), std::string::npos) << lang << " " << code;
      // insert() reports false for a text already seen in this language, which catches two codes
      // that share one wording.
      EXPECT_TRUE(seen[lang].insert(text).second) << lang << " " << code << " repeats " << text;
      // find_first_of compares single bytes, not letters. The UTF-8 bytes of the Cyrillic letters
      // all lie above 0x7F, so an ASCII text never matches and a Russian one does.
      EXPECT_EQ(text.find_first_of("ёйцукенгшщзхъфывапролджэячсмитьбю") != std::string::npos, lang == "ru")
          << lang << " " << code << ": " << text;
    }
    // A code newer than the catalogues reads as the generic failure, never as a key.
    nlohmann::ordered_json row = {{"code", "es"}, {"ui_state", "failed"}, {"reason_key", "settings.lang.error.new_code"}};
    // {{reason}} escapes HTML, so the two sides agree as long as the generic text has no
    // characters that need escaping.
    EXPECT_EQ(kainjow::mustache::mustache("{{reason}}").render(language_row_view(row, catalogs)),
              catalogs.t("settings.lang.error.unexpected_failure"));
  }
  set_lang("ru");
}

TEST(ModelStatus, SummarisesInstalledAndActiveRows) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::parse(R"([
    {"code": "ru", "installed": true, "ui_state": "installed"},
    {"code": "en", "installed": false, "ui_state": "running", "progress_percent": 30},
    {"code": "es", "installed": false, "ui_state": "cancelling", "progress_percent": 150},
    {"code": "de", "installed": false, "ui_state": "running"},
    {"code": "it", "installed": false, "ui_state": "failed", "progress_percent": 90}])");
  // Running and cancelling rows count as active, the failed one does not. Its 90 would have raised
  // the average to (30 + 100 + 0 + 90 + 2) div 4 = 55.
  auto s = model_status(rows);
  EXPECT_EQ(s["installed_codes"], json::array({"RU"}));
  EXPECT_EQ(s["downloading"], true);
  EXPECT_EQ(s["progress_percent"], 43);  // (30 + 100 + 0 + 1) div 3: clamped, missing as 0, half up
  rows = nlohmann::ordered_json::array({rows[0], rows[4]});
  s = model_status(rows);
  EXPECT_EQ(s["downloading"], false);
  // With no active row the percentage is null rather than 0, and the failed row's 90 is ignored.
  EXPECT_TRUE(s["progress_percent"].is_null());
}

}  // namespace
}  // namespace quorvel::webapp
