// The matter's mask and keep terms over HTTP: a change reaches the session's token mapping
// and reruns the page's document, a term the command line would refuse is refused with its
// reason, the routes sit behind the same guards as every other change, the session file
// carries the terms, and a pattern that backtracks without end does not hold a run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "core/tokens/session_file.h"
#include "tests/support/surface_detector.h"
#include "tests/webapp/test_server.h"

namespace quorvel::webapp {
namespace {

using nlohmann::json;
using testing::TestServer;

// Drives the terms routes of a running in-process server and checks what they answer against what
// the session and the page's document hold afterwards. SetUp leaves one detector active, for
// "Zorblax Quint", so other replaced text can only come from a term. upload() brings a document to
// its finished state, change() posts one term edit, and mapping() and text_of() read the outcome
// under the session's and the slot's locks. The tests read the text right after change() returns,
// so they rely on the rerun being over when the answer arrives.
class TermsRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TestServer>();
    auto& registry = *server_->app().state.detector_registry;
    // Runs before the test detector is registered, so the loop cannot switch that one off, and
    // results do not depend on the detectors the build has.
    for (const auto& d : registry.all()) registry.disable(d->name());
    registry.register_detector(
        std::make_shared<testing::SurfaceDetector>(std::vector<std::string>{"Zorblax Quint"}, TokenType::PERSON));
    client_ = server_->client();
  }

  // Returns a copy made under processing_lock, so a test can compare it at leisure and keep it as
  // a "before" state while later requests change the session.
  TokenMapping mapping() {
    SessionPtr session = server_->app().state.session_manager->current();
    std::lock_guard lock(session->processing_lock);
    return session->core_session.mapping;
  }

  // Posts the file, starts its run and polls the slot for up to 2000 sleeps of 10 ms, about 20
  // seconds. On a timeout it records a failure but still returns the id, so the calling test goes
  // on.
  std::string upload(const std::string& content) {
    auto r = client_->Post("/upload", server_->page_headers(), {{"file", content, "letter.txt", "text/plain"}});
    EXPECT_EQ(r->status, 200) << r->body;
    std::string doc_id = json::parse(r->body)["doc_id"];
    EXPECT_EQ(client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain")->status, 200);
    SlotPtr slot = server_->app().state.session_manager->find_slot(doc_id);
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(slot->mutex);
        // Both conditions are needed: a slot whose task is still set counts as running in
        // App::any_processing(), whatever its status says.
        if (!slot->processing_task && slot->status == "preview") return doc_id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "document not processed";
    return doc_id;
  }

  std::string text_of(const std::string& doc_id) {
    SlotPtr slot = server_->app().state.session_manager->find_slot(doc_id);
    std::lock_guard lock(slot->mutex);
    return slot->anonymized_text;
  }

  // An empty type or doc_id is sent as an empty field rather than left out. The result is null
  // when no answer came, so callers test it before reading the status wherever that is a real
  // possibility.
  httplib::Result change(const std::string& route, const std::string& list, const std::string& text,
                         const std::string& type = "", const std::string& doc_id = "", bool hx = false) {
    httplib::Params form{{"list", list}, {"text", text}, {"type", type}, {"doc_id", doc_id}};
    return client_->Post("/settings/terms/" + route, server_->page_headers(hx), form);
  }

  std::unique_ptr<TestServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(TermsRoutesTest, ChangesReachTheSessionAndRerunTheDocument) {
  const std::string doc = upload("Project Falcon: Zorblax Quint signs for Acme. Ref FAL-2024.\n");
  EXPECT_EQ(text_of(doc).find("Zorblax"), std::string::npos);

  // The rows build on each other, so their order matters. The keep term in row three brings
  // "Zorblax Quint" back although the detector finds it, and removing it in row five masks the
  // name again. Row four takes away only the company term, so "[Custom_1]" must survive. Row one
  // also shows that "falcon" matches "Falcon".
  struct Step {
    const char* route;
    const char* list;
    const char* text;
    const char* type;
    std::vector<std::string> absent, present;
  } steps[] = {
      {"add", "mask", "falcon", "Company", {"Falcon"}, {"Project [Company_1]"}},
      {"add", "mask", "re:FAL-\\d{4}", "", {"FAL-2024"}, {"Ref [Custom_1]"}},
      {"add", "keep", "Zorblax Quint", "Person", {}, {"Zorblax Quint signs"}},
      {"remove", "mask", "falcon", "Company", {}, {"Project Falcon", "Ref [Custom_1]"}},
      {"remove", "keep", "Zorblax Quint", "", {"Zorblax"}, {}},
  };
  for (const auto& s : steps) {
    auto r = change(s.route, s.list, s.text, s.type, doc);
    ASSERT_EQ(r->status, 200) << s.route << " " << s.text << ": " << r->body;
    EXPECT_EQ(json::parse(r->body)["rerun"], doc);
    const std::string text = text_of(doc);
    for (const auto& a : s.absent) EXPECT_EQ(text.find(a), std::string::npos) << s.text << ": " << text;
    for (const auto& p : s.present) EXPECT_NE(text.find(p), std::string::npos) << s.text << ": " << text;
  }
  // Of the two mask terms only the pattern is left. It is stored without its "re:" prefix, which
  // has become the true flag, and the empty type has become CUSTOM.
  EXPECT_EQ(mapping().mask_terms(), (std::vector<MatterTerm>{{TokenType::CUSTOM, "FAL-\\d{4}", true}}));
  EXPECT_TRUE(mapping().keep_terms().empty());
  // The last step already removed this term, so a second removal finds nothing and must say so.
  EXPECT_EQ(change("remove", "keep", "Zorblax Quint", "", doc)->status, 404);

  // The page's own request answers with the section drawn again; the dialog shows the lists.
  auto hx = change("add", "keep", "Acme", "", "", true);
  ASSERT_EQ(hx->status, 200);
  // With the HX-Request header the answer is markup, not JSON, so the body is searched instead of
  // parsed.
  EXPECT_NE(hx->body.find("data-terms"), std::string::npos);
  auto modal = client_->Get("/settings/modal", server_->page_headers(true));
  for (const auto* shown : {"re:FAL-\\d{4}", ">Acme<"})
    EXPECT_NE(modal->body.find(shown), std::string::npos) << shown;
}

TEST_F(TermsRoutesTest, RefusedTermsSayWhyAndChangeNothing) {
  const std::string doc = upload("Zorblax Quint signs.\n");
  change("add", "mask", "Falcon", "", doc);
  // Taken after one valid term was added, so the comparison at the end would notice a lost term as
  // well as an extra one.
  const TokenMapping before = mapping();
  // Each detail is a fragment that the refusal must contain. The 1001 characters are one byte past
  // the limit of 1000, and in "\xC3\x28" the first byte announces a two-byte character that the
  // second does not continue.
  struct Case {
    std::string list, text, type, detail;
  } cases[] = {
      {"mask", "   ", "", "empty term"},
      {"mask", "re:", "", "empty pattern"},
      {"mask", "re:(unclosed", "", "invalid pattern"},
      {"mask", "Falcon", "Nobody", "unknown token type 'Nobody'"},
      {"keep", "two\nlines", "", "one line"},
      {"keep", std::string(1001, 'x'), "", "at most 1000 bytes"},
      {"keep", "bad \xC3\x28 text", "", "UTF-8"},
      {"both", "Falcon", "", "list must be"},
  };
  for (const auto& c : cases) {
    auto r = change("add", c.list, c.text, c.type, doc);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422) << c.detail;
    EXPECT_NE(json::parse(r->body)["detail"].get<std::string>().find(c.detail), std::string::npos) << r->body;
  }
  EXPECT_EQ(mapping().mask_terms(), before.mask_terms());
  EXPECT_EQ(mapping().keep_terms(), before.keep_terms());
  SlotPtr slot = server_->app().state.session_manager->find_slot(doc);
  std::lock_guard lock(slot->mutex);
  // A refused term must not start a rerun, so the document is still in the state upload() left it
  // in.
  EXPECT_EQ(slot->status, "preview");
}

// The body is a valid request, so a refusal can only come from the headers. Each row omits or
// spoils one thing and keeps the others right, which ties the expected status to that one guard.
TEST_F(TermsRoutesTest, GuardedLikeEveryOtherChange) {
  const std::string body = "list=mask&text=Falcon";
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {{"X-CSRF-Token", server_->csrf()}}, 401},
      {"no csrf", {{"Cookie", "quorvel_session=" + server_->token()}}, 403},
      {"foreign origin", {{"Cookie", "quorvel_session=" + server_->token()}, {"X-CSRF-Token", server_->csrf()},
                          {"Origin", "http://evil.example"}}, 403},
      {"foreign host", {{"Cookie", "quorvel_session=" + server_->token()}, {"X-CSRF-Token", server_->csrf()},
                        {"Host", "evil.example"}}, 403},
  };
  for (const auto& c : cases) {
    for (const char* route : {"/settings/terms/add", "/settings/terms/remove"}) {
      auto r = client_->Post(route, c.headers, body, "application/x-www-form-urlencoded");
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->status, c.status) << c.what << " " << route;
    }
  }
  // Checks that the requests were stopped before the change was made, not merely answered with an
  // error status.
  EXPECT_TRUE(mapping().mask_terms().empty());
}

TEST_F(TermsRoutesTest, TheSessionFileCarriesTheTerms) {
  ASSERT_EQ(change("add", "mask", "Big Tony", "Person")->status, 200);
  ASSERT_EQ(change("add", "keep", "re:Acme\\s+Law")->status, 200);
  const TokenMapping added = mapping();
  httplib::MultipartFormDataItems pass = {{"passphrase", "matter pass", "", ""}};
  auto saved = client_->Post("/session/file/save", server_->page_headers(), pass);
  ASSERT_EQ(saved->status, 200);
  // Opens the saved bytes directly, without the open route, so an error in saving cannot be hidden
  // by a matching one in loading.
  EXPECT_EQ(tokens::open_session(saved->body, "matter pass", "f").mapping.mask_terms(), added.mask_terms());

  // Both terms are removed first, so finding them later proves that opening the file restored
  // them.
  ASSERT_EQ(change("remove", "mask", "Big Tony", "Person")->status, 200);
  ASSERT_EQ(change("remove", "keep", "re:Acme\\s+Law")->status, 200);
  httplib::MultipartFormDataItems form = {{"session_file", saved->body, "m.qvsession", "application/octet-stream"},
                                          {"passphrase", "matter pass", "", ""}};
  ASSERT_EQ(client_->Post("/session/file/open", server_->page_headers(), form)->status, 200);
  EXPECT_EQ(mapping().mask_terms(), (std::vector<MatterTerm>{{TokenType::PERSON, "Big Tony", false}}));
  EXPECT_EQ(mapping().keep_terms(), (std::vector<MatterTerm>{{TokenType::CUSTOM, "Acme\\s+Law", true}}));
}

// Nested repetition before a failing anchor backtracks exponentially; the regex wrapper's
// match limit ends it, so the rerun answers and the rest of the document is still masked.
TEST_F(TermsRoutesTest, ABacktrackingPatternDoesNotHoldTheRun) {
  // A run of 60 letters can be split into groups in 2^59 ways, and the "!" after it makes the
  // anchor fail for each of them.
  const std::string doc = upload("Zorblax Quint: " + std::string(60, 'a') + "!\n");
  auto r = change("add", "mask", "re:(a+)+$", "", doc);
  // The client gives up reading after 20 seconds, and a run held by the pattern would show here as
  // a null result.
  ASSERT_TRUE(r) << "no answer";
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(text_of(doc).find("Zorblax"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::webapp
