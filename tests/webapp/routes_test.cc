// Upload, progress stream, preview, unmask and download end to end over HTTP with a plain
// text document, plus upload limits, hostile names, session and language routes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

#include "core/detection/base.h"
#include "core/errors.h"
#include "tests/webapp/test_server.h"
#include "tests/webapp/word_detector.h"
#include "webapp/processing.h"

namespace quorvel::webapp {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;
using testing::WordDetector;

// Builds a form with one "file" field. The content type is the same general one for every upload,
// so the server cannot learn the format from it.
httplib::MultipartFormDataItems file_form(const std::string& name, const std::string& content) {
  return {{"file", content, name, "application/octet-stream"}};
}

// Kept in order of arrival, so the last entry is the event that closed the stream.
struct Events {
  std::vector<std::pair<std::string, std::string>> list;  // (event, data)
};

// Collects the whole response first, then splits it at blank lines into events. It returns once
// the server ends the stream or the size cap is hit. A request that brings no data gives an empty
// list, so callers check the size before they use back(). An unfinished last block is dropped.
Events read_stream(httplib::Client& c, const std::string& path, const httplib::Headers& headers) {
  std::string raw;
  httplib::Headers h = headers;
  h.emplace("Accept", "text/event-stream");
  auto r = c.Get(path, h, [&](const char* data, std::size_t n) {
    raw.append(data, n);
    // Returning false makes the client cancel the transfer, so an endless stream cannot fill
    // memory beyond about 1 MiB.
    return raw.size() < (1u << 20);  // bounded
  });
  Events ev;
  std::size_t pos = 0;
  while (true) {
    std::size_t end = raw.find("\n\n", pos);
    if (end == std::string::npos) break;
    std::string block = raw.substr(pos, end - pos);
    pos = end + 2;
    std::string name, data;
    std::size_t lp = 0;
    // The loop normally leaves through the break after the last line, the one with no newline
    // behind it.
    while (lp <= block.size()) {
      std::size_t nl = block.find('\n', lp);
      std::string line = block.substr(lp, nl == std::string::npos ? std::string::npos : nl - lp);
      if (line.rfind("event: ", 0) == 0) name = line.substr(7);
      // Several data lines of one event are joined with newlines, the reverse of what sse_event
      // does: "data: a" and "data: b" give "a\nb".
      if (line.rfind("data: ", 0) == 0) data += (data.empty() ? "" : "\n") + line.substr(6);
      if (nl == std::string::npos) break;
      lp = nl + 1;
    }
    // A block without an event name is not recorded.
    if (!name.empty()) ev.list.emplace_back(name, data);
  }
  return ev;
}

// Returns the caption of the active stage, or an empty string if the fragment has none. The icon
// is matched loosely, so only the markup and the class have to stay the same.
std::string active_stage(const std::string& fragment) {
  std::smatch m;
  static const std::regex re(R"(<div class="stage active"><span class="ic">[^<]*</span> ([^<]*)</div>)");
  return std::regex_search(fragment, m, re) ? m[1].str() : "";
}

// Each test gets a fresh server whose only active detectors find two invented names. That makes
// tokens and counts predictable on any build.
class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TestServer>();
    // Only the test's own detectors run, whatever detectors this build has.
    for (const auto& d : server_->app().state.detector_registry->all())
      server_->app().state.detector_registry->disable(d->name());
    // Registered after the loop above, which would otherwise disable these two as well.
    server_->app().state.detector_registry->register_detector(
        std::make_shared<WordDetector>("test_person", TokenType::PERSON, std::vector<std::string>{"Zorblax Quint"}));
    server_->app().state.detector_registry->register_detector(std::make_shared<WordDetector>(
        "test_company", TokenType::COMPANY, std::vector<std::string>{"Vexmoor Holdings"}));
    client_ = server_->client();
  }

  // Uploads with the plain page headers, which brings a JSON answer and leaves the document
  // waiting; the caller has to post to its start route.
  std::string upload_json(const std::string& name, const std::string& content) {
    auto r = client_->Post("/upload", server_->page_headers(), file_form(name, content));
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    return nlohmann::json::parse(r->body)["doc_id"];
  }

  // Polls the slot directly until the run ends in "preview" or "error". 500 rounds of 10 ms give
  // it about five seconds, after which "timeout" is returned and shows up in the caller's failed
  // assertion.
  std::string wait_status(const std::string& doc_id) {
    SlotPtr slot = server_->app().state.session_manager->find_slot(doc_id);
    for (int i = 0; i < 500; ++i) {
      {
        // Held only for the look at the status and released before the sleep, so that the worker
        // can get at the slot in between.
        std::lock_guard lock(slot->mutex);
        if (slot->status == "preview" || slot->status == "error") return slot->status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "timeout";
  }

  // Declared before the client so that it is destroyed after it.
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

// Each name appears twice: four findings, but only two tokens.
const char* const kContract =
    "Contract between Zorblax Quint and Vexmoor Holdings.\n"
    "Signed by Zorblax Quint for Vexmoor Holdings.\n";

// One long scenario in which later steps build on earlier ones: the unmasking needs the finished
// preview, and the second document and the session counts rely on the tokens given out for the
// first.
TEST_F(RoutesTest, UploadStreamPreviewUnmaskDownloadEndToEnd) {
  // Upload from the page: processing starts at once and the processing fragment comes back.
  auto up = client_->Post("/upload", server_->page_headers(/*hx=*/true), file_form("contract.txt", kContract));
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200);
  std::smatch m;
  // Document ids are sixteen lower-case hex digits. The tests for unknown documents use an id of
  // the same form.
  ASSERT_TRUE(std::regex_search(up->body, m, std::regex(R"re(data-doc-id="([0-9a-f]{16})")re"))) << up->body;
  const std::string doc_id = m[1];
  EXPECT_NE(up->body.find("contract.txt"), std::string::npos);

  // The stream replays the stages from the slot's status and ends with "done".
  Events ev = read_stream(*client_, "/process/" + doc_id, server_->page_headers());
  // An assertion rather than an expectation, because back() on an empty list is undefined.
  ASSERT_FALSE(ev.list.empty());
  EXPECT_EQ(ev.list.back().first, "done");
  EXPECT_EQ(ev.list.back().second, doc_id);
  std::vector<std::string> stages;
  for (const auto& [name, data] : ev.list) {
    if (name != "stage") continue;
    stages.push_back(active_stage(data));
    EXPECT_NE(data.find("<div class=\"stage skipped\"><span class=\"ic\">-</span>"), std::string::npos)
        << "ocr is skipped for a text file";
  }
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages[stages.size() - 1], "Запись обезличенного файла");
  // The entry before "done" is the last stage event. Two names found twice each make 4, and the
  // bar is full.
  EXPECT_NE(ev.list[ev.list.size() - 2].second.find("Найдено фрагментов: 4"), std::string::npos);
  EXPECT_NE(ev.list[ev.list.size() - 2].second.find("width:100%"), std::string::npos);

  // JSON preview.
  auto pv = client_->Get("/preview/" + doc_id, server_->page_headers());
  ASSERT_EQ(pv->status, 200);
  auto j = nlohmann::json::parse(pv->body);
  EXPECT_EQ(j["doc_id"], doc_id);
  // Block ids count lines from zero.
  EXPECT_EQ(j["text_blocks_original"][0]["block_id"], "line/0");
  // Both occurrences of a name get the same token, so the text stays readable after masking.
  EXPECT_EQ(j["text_anonymized"],
            "Contract between [Person_1] and [Company_1].\nSigned by [Person_1] for [Company_1].\n");
  EXPECT_EQ(j["mapping_summary"]["[Person_1]"], nlohmann::json::array({"Zorblax Quint"}));

  // Fragment preview: both panes, token spans with their attributes.
  auto frag = client_->Get("/preview/" + doc_id, server_->page_headers(true));
  ASSERT_EQ(frag->status, 200);
  // The entity id in this span equals the data-token-entity of the token span below, which ties
  // the two panes together.
  EXPECT_NE(frag->body.find("<span class=\"ent\" data-entity-id=\"e0\">Zorblax Quint</span>"), std::string::npos);
  EXPECT_NE(frag->body.find("<span class=\"tok\" data-token-id=\"Person_1\" data-token-entity=\"e0\" hx-get=\"/preview/" +
                            doc_id + "/token/Person_1/sources\""),
            std::string::npos);

  // Token sources.
  auto src = client_->Get("/preview/" + doc_id + "/token/Person_1/sources", server_->page_headers(true));
  ASSERT_EQ(src->status, 200);
  EXPECT_NE(src->body.find("Zorblax Quint"), std::string::npos);

  // Download: the output file, named after the stored upload.
  auto dl = client_->Get("/download/" + doc_id, server_->page_headers());
  ASSERT_EQ(dl->status, 200);
  EXPECT_EQ(dl->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(dl->body, "Contract between [Person_1] and [Company_1].\nSigned by [Person_1] for [Company_1].\n");
  // Only the end of the name is compared, because the stored upload has the session id in front.
  EXPECT_NE(dl->get_header_value("Content-Disposition").find("-contract.anonymized.txt"), std::string::npos);

  // Unmask the company: the document is processed again without it.
  auto un = client_->Post("/preview/" + doc_id + "/token/Company_1/unmask", server_->page_headers(), "", "text/plain");
  ASSERT_EQ(un->status, 200) << un->body;
  auto u = nlohmann::json::parse(un->body);
  EXPECT_EQ(u["text_anonymized"], "Contract between [Person_1] and Vexmoor Holdings.\nSigned by [Person_1] for Vexmoor Holdings.\n");
  EXPECT_FALSE(u["mapping_summary"].contains("[Company_1]"));
  // Fetched again because the output file has to be rewritten too, not only the preview.
  dl = client_->Get("/download/" + doc_id, server_->page_headers());
  // The person stays masked: unmasking touches a single token.
  EXPECT_EQ(dl->body, "Contract between [Person_1] and Vexmoor Holdings.\nSigned by [Person_1] for Vexmoor Holdings.\n");
  // A second unmask of the same token finds nothing.
  un = client_->Post("/preview/" + doc_id + "/token/Company_1/unmask", server_->page_headers(), "", "text/plain");
  // The first unmask removed the token from this document's mapping, hence not found rather than a
  // second run.
  EXPECT_EQ(un->status, 404);
  EXPECT_EQ(nlohmann::json::parse(un->body)["detail"], "token not found");

  // The next document of the session keeps the numbering; the company is still masked there.
  const std::string second = upload_json("second.md", "Vexmoor Holdings and Zorblax Quint\n");
  auto st = client_->Post("/process/" + second + "/start", server_->page_headers(), "", "text/plain");
  ASSERT_EQ(st->status, 200);
  ASSERT_EQ(wait_status(second), "preview");
  auto j2 = nlohmann::json::parse(client_->Get("/preview/" + second, server_->page_headers())->body);
  // The company comes first here and both names keep number 1, since numbers belong to the
  // session. Unmasking in the first document did not carry over.
  EXPECT_EQ(j2["text_anonymized"], "[Company_1] and [Person_1]\n");

  // Session status.
  auto status = nlohmann::json::parse(client_->Get("/session/status", server_->page_headers())->body);
  EXPECT_EQ(status["document_count"], 2);
  // Distinct tokens are counted, not occurrences: the person was found three times in two
  // documents and still counts once.
  EXPECT_EQ(status["current_token_count_summary"]["Person"], 1);
  EXPECT_EQ(status["current_token_count_summary"]["Company"], 1);
}

// German, Italian, Spanish and English legal documents through the page with every real
// detector: the preview and the download hold tokens, not the names, and party roles stay.
TEST_F(RoutesTest, AddOnLanguageDocumentsWithTheRealDetectors) {
  // Turns the fixture's set-up around: everything is enabled first, then the two word detectors
  // are taken out so that they cannot help.
  auto& registry = *server_->app().state.detector_registry;
  for (const auto& d : registry.all()) registry.enable(d->name());
  registry.disable("test_person");
  registry.disable("test_company");
  // Built from the source directory, so the test does not depend on where it is started.
  const fs::path tests = fs::path(QUORVEL_SOURCE_DIR) / "tests";
  struct Case {
    std::string file;
    std::vector<std::string> gone;
    std::vector<std::string> kept;  // party roles and defined terms stay readable
  };
  const std::vector<Case> cases = {
      {"fixtures/addon_languages/de_dienstleistungsvertrag.txt",
       {"Thomas Becker", "Krüger", "Nordlicht Software GmbH", "Hauptstraße 5"}, {"Geschäftsführer Herrn"}},
      {"fixtures/addon_languages/it_atto_di_compravendita.txt",
       {"Mario Rossi", "RSSMRA70E05H501N", "Alfa Costruzioni S.r.l."}, {"codice fiscale"}},
      {"fixtures/addon_languages/es_carta.html", {"Ramírez Torres", "García López", "Inversiones Delta S.L."}, {}},
      {"legal/fixtures/services_agreement_en.txt", {"Daniel Carter", "Carter", "Emily Watson", "Northwind"},
       {"the Provider", "the Client", "Notices"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Binary mode passes the bytes on unchanged, line endings included.
    std::ifstream in(tests / c.file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string doc_id = upload_json(fs::path(c.file).filename().string(), content);
    auto st = client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain");
    ASSERT_EQ(st->status, 200);
    ASSERT_EQ(wait_status(doc_id), "preview");
    auto preview = nlohmann::json::parse(client_->Get("/preview/" + doc_id, server_->page_headers())->body);
    const std::string text = preview["text_anonymized"];
    const std::string download = client_->Get("/download/" + doc_id, server_->page_headers())->body;
    // Only the start of the token is checked, because numbering runs on through the session and
    // the documents share one.
    EXPECT_NE(text.find("[Person_"), std::string::npos);
    for (const auto& surface : c.gone) {
      // Preview text and downloaded file are separate outputs, so a name must be missing from
      // both.
      EXPECT_EQ(text.find(surface), std::string::npos) << surface;
      EXPECT_EQ(download.find(surface), std::string::npos) << surface;
    }
    for (const auto& surface : c.kept) EXPECT_NE(download.find(surface), std::string::npos) << surface;
  }
}

// The language chosen on the page becomes the document's hint (texts too short to detect);
// it may come before or after the file; an unknown one is refused and nothing is kept.
TEST_F(RoutesTest, UploadLanguageChoiceSetsTheDocumentHint) {
  // Runs the document and returns the text of its language warning, or an empty string if it has
  // none. The slot is locked only after wait_status returns, since that function locks the same
  // mutex.
  auto hint_message = [&](const std::string& doc_id) -> std::string {
    auto st = client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain");
    EXPECT_EQ(st->status, 200);
    EXPECT_EQ(wait_status(doc_id), "preview");
    SlotPtr slot = server_->app().state.session_manager->find_slot(doc_id);
    std::lock_guard lock(slot->mutex);
    for (const auto& w : slot->result->warnings)
      if (w.code == "LANGUAGE_HINT") return w.message;
    return "";
  };
  const std::string file = "Zorblax Quint\n";
  // The order and case of the codes do not matter: "de,en" is reported as "en+de" and "IT" as
  // "it".
  struct Case {
    httplib::MultipartFormDataItems form;
    std::string message;
  } cases[] = {
      {{{"language", "de,en", "", ""}, {"file", file, "a.txt", "text/plain"}},
       "Document language hint set by the user: en+de"},
      {{{"file", file, "b.txt", "text/plain"}, {"language", "IT", "", ""}},
       "Document language hint set by the user: it"},
      {{{"language", "", "", ""}, {"file", file, "c.txt", "text/plain"}}, ""},  // too short to detect
  };
  for (const auto& c : cases) {
    auto r = client_->Post("/upload", server_->page_headers(), c.form);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(hint_message(nlohmann::json::parse(r->body)["doc_id"]), c.message);
  }
  const fs::path dir = server_->app().state.session_manager->upload_dir();
  // Counts directory entries, so a rejected upload that left a file under any name would be
  // noticed.
  auto files_in_dir = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  };
  // Taken after the accepted uploads above, so their files are already part of the number.
  const std::size_t before = files_in_dir();
  // An unknown code, a pair that is not offered and an overlong value must all get the same
  // answer.
  for (const std::string& language : {std::string("xx"), std::string("de,fr"), std::string(200, 'd')}) {
    auto r = client_->Post("/upload", server_->page_headers(),
                           httplib::MultipartFormDataItems{{"language", language, "", ""}, {"file", file, "d.txt", "text/plain"}});
    EXPECT_EQ(r->status, 422) << language;
    EXPECT_EQ(nlohmann::json::parse(r->body)["detail"], "unknown document language");
  }
  EXPECT_EQ(files_in_dir(), before);
}

// Before the start, the stream, preview and download answer with a conflict, while the completion
// route sends an empty 204. After the run, a further start only reports the status.
TEST_F(RoutesTest, JsonUploadWaitsForStartAndStartIsIdempotent) {
  const std::string doc_id = upload_json("a.txt", "Zorblax Quint\n");
  SlotPtr slot = server_->app().state.session_manager->find_slot(doc_id);
  {
    std::lock_guard lock(slot->mutex);
    EXPECT_EQ(slot->status, "pending");
  }
  auto r = client_->Get("/process/" + doc_id, server_->page_headers());
  EXPECT_EQ(r->status, 409);
  EXPECT_EQ(nlohmann::json::parse(r->body)["detail"], "processing has not started");
  EXPECT_EQ(client_->Get("/preview/" + doc_id, server_->page_headers())->status, 409);
  // 204 carries no body: the run is not finished, which is not an error for a caller that keeps
  // asking.
  EXPECT_EQ(client_->Get("/process/" + doc_id + "/completion", server_->page_headers())->status, 204);
  auto dl = client_->Get("/download/" + doc_id, server_->page_headers());
  EXPECT_EQ(dl->status, 409);
  // Download errors come as a readable page, not as JSON with a detail field.
  EXPECT_NE(dl->body.find("Документ ещё не готов"), std::string::npos);

  r = client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain");
  ASSERT_EQ(wait_status(doc_id), "preview");
  r = client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain");
  // "preview" instead of "processing" shows that the finished document was not run again.
  EXPECT_EQ(nlohmann::json::parse(r->body)["status"], "preview");
  // Completion of a finished slot answers like the preview.
  auto comp = client_->Get("/process/" + doc_id + "/completion", server_->page_headers());
  EXPECT_EQ(comp->status, 200);
  EXPECT_EQ(nlohmann::json::parse(comp->body)["doc_id"], doc_id);

  // The id is well formed but unknown, so the 404 comes from the lookup and not from a malformed
  // path.
  for (const char* path : {"/processing/", "/process/", "/preview/", "/process/"}) {
    auto unknown = client_->Get(std::string(path) + "0123456789abcdef", server_->page_headers());
    EXPECT_EQ(unknown->status, 404) << path;
    EXPECT_EQ(nlohmann::json::parse(unknown->body)["detail"], "document not found");
  }
  auto page = client_->Get("/processing/" + doc_id, server_->page_headers());
  EXPECT_EQ(page->status, 200);
  // The flag is set although this document is finished; as checked above, another start would
  // merely return its status.
  EXPECT_NE(page->body.find("data-start-on-load=\"true\""), std::string::npos);
  auto missing = client_->Get("/download/0123456789abcdef", server_->page_headers());
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->body.find("Документ не найден"), std::string::npos);
  EXPECT_NE(missing->body.find("<html lang=\"ru\">"), std::string::npos);
}

TEST_F(RoutesTest, FailedRunReportsThePublicMessage) {
  // Binary content in a .txt is refused by format detection: the slot fails.
  const std::string doc_id = upload_json("bad.txt", std::string("bin\x1b\x00ary", 8));
  client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain");
  ASSERT_EQ(wait_status(doc_id), "error");
  Events ev = read_stream(*client_, "/process/" + doc_id, server_->page_headers());
  // A run that has already failed sends this one event and replays no stages.
  ASSERT_EQ(ev.list.size(), 1u);
  EXPECT_EQ(ev.list[0].first, "failed");
  EXPECT_NE(ev.list[0].second.find("<div class=\"error-block\""), std::string::npos);
  // The page shows a fixed public text, not the text of the exception.
  EXPECT_NE(ev.list[0].second.find("Unsupported file type."), std::string::npos);
  EXPECT_EQ(ev.list[0].second.find("bin"), std::string::npos) << "no document text in errors";
  auto comp = client_->Get("/process/" + doc_id + "/completion", server_->page_headers());
  // Completion answers 200 for a failed run as well, since the run is over; the body offers a way
  // back that carries the session token.
  EXPECT_EQ(comp->status, 200);
  EXPECT_NE(comp->body.find("/session/reset?t=" + server_->token()), std::string::npos);
  // A failed slot can be started again.
  auto st = client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain");
  const std::string restarted = nlohmann::json::parse(st->body)["status"];
  EXPECT_TRUE(restarted == "processing" || restarted == "error") << restarted;  // it may fail at once
  // The file has not changed, so the second run must end like the first.
  EXPECT_EQ(wait_status(doc_id), "error");
}

TEST_F(RoutesTest, UploadNamesSuffixesAndLimits) {
  const fs::path dir = server_->app().state.session_manager->upload_dir();
  const std::string sid = server_->app().state.session_manager->current()->session_id;
  struct Case {
    std::string name;
    int status;
    // Holds the stored name when the status is 200 and the error detail otherwise.
    std::string detail_or_stored;
  } cases[] = {
      {"..\\..\\etc\\notes.txt", 200, "notes.txt"},
      {"dir/sub/Report.MD", 200, "Report.MD"},
      {"..", 400, "invalid filename"},
      {"a/..", 400, "invalid filename"},
      {".", 400, "invalid filename"},
      {"", 400, "invalid filename"},
      {"archive.zip", 400, "unsupported file type"},
      {"README", 400, "unsupported file type"},
  };
  // Both kinds of slash separate directories, and only the last part is kept: "a/.." shrinks to
  // ".." and is refused. The suffix is accepted in capitals, and the stored name keeps its case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client_->Post("/upload", server_->page_headers(), file_form(c.name, "x\n"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    auto j = nlohmann::json::parse(r->body);
    if (c.status == 200) {
      EXPECT_EQ(j["filename"], c.detail_or_stored);
      EXPECT_TRUE(fs::exists(dir / (sid + "-" + c.detail_or_stored)));
    } else {
      EXPECT_EQ(j["detail"], c.detail_or_stored);
    }
  }
  // The same name twice: the first slot keeps its own file.
  upload_json("twice.txt", "one\n");
  // The second file gets " (2)" before its suffix. Without that it would overwrite the input of
  // the first document, which may still have to be processed again.
  upload_json("twice.txt", "two\n");
  EXPECT_EQ(testing::read_bytes(dir / (sid + "-twice.txt")), "one\n");
  EXPECT_EQ(testing::read_bytes(dir / (sid + "-twice (2).txt")), "two\n");

  // An HTML caller gets the upload page with the format error.
  auto html = client_->Post("/upload", server_->page_headers(true), file_form("archive.zip", "PK"));
  // The page caller gets 200 with the error inside the page, where the JSON caller gets 400 for
  // the same file.
  EXPECT_EQ(html->status, 200);
  EXPECT_NE(html->body.find("data-error-code=\"UNSUPPORTED_FORMAT\""), std::string::npos);
  EXPECT_NE(html->body.find("ext=.zip"), std::string::npos);
  html = client_->Post("/upload", server_->page_headers(true), file_form("Makefile", "all:"));
  // Without a suffix, the whole name stands in for it in the message.
  EXPECT_NE(html->body.find("ext=.Makefile"), std::string::npos);

  // Size limit: exactly the limit passes, one byte more is refused and leaves nothing.
  ::setenv("QUORVEL_MAX_UPLOAD_MB", "1", 1);
  // One megabyte is 1024 * 1024 = 1048576 bytes here. The server was already running when the
  // variable was set, so the limit is not fixed at start-up.
  const std::string at_limit(1048576, 'a');
  auto ok = client_->Post("/upload", server_->page_headers(), file_form("big.txt", at_limit));
  EXPECT_EQ(ok->status, 200);
  auto too_big = client_->Post("/upload", server_->page_headers(), file_form("bigger.txt", at_limit + "a"));
  EXPECT_EQ(too_big->status, 413);
  EXPECT_EQ(nlohmann::json::parse(too_big->body)["detail"], "file too large");
  // Refusing is not enough: a partly written file must not stay behind.
  EXPECT_FALSE(fs::exists(dir / (sid + "-bigger.txt")));
  ::setenv("QUORVEL_MAX_UPLOAD_MB", "0", 1);
  // Zero is a real limit and does not mean "unlimited": an empty file passes, one byte does not.
  EXPECT_EQ(client_->Post("/upload", server_->page_headers(), file_form("empty.txt", ""))->status, 200);
  EXPECT_EQ(client_->Post("/upload", server_->page_headers(), file_form("one.txt", "a"))->status, 413);
  ::setenv("QUORVEL_MAX_UPLOAD_MB", "lots", 1);
  // A value that is not a number is ignored, and the limit then in force is above 1 MiB, as the
  // file refused earlier now passes.
  EXPECT_EQ(client_->Post("/upload", server_->page_headers(), file_form("ok.txt", at_limit + "a"))->status, 200);
  ::unsetenv("QUORVEL_MAX_UPLOAD_MB");
}

TEST_F(RoutesTest, StrictModeWithholdsTheDownloadOnlyForRiskyWarnings) {
  const std::string doc_id = upload_json("w.txt", "Zorblax Quint\n");
  client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain");
  ASSERT_EQ(wait_status(doc_id), "preview");
  SlotPtr slot = server_->app().state.session_manager->find_slot(doc_id);
  // Swaps the warnings of a finished run under the slot's lock, so the test needs no document that
  // triggers them. It works because the download route looks at the warnings on each request.
  auto set_warnings = [&](std::vector<Warning_> w) {
    std::lock_guard lock(slot->mutex);
    slot->result->warnings = std::move(w);
  };
  auto& manager = *server_->app().state.session_manager;

  // Informational warnings do not block, even in strict mode.
  set_warnings({Warning_("NOTE_ONLY", "just so you know", "informational")});
  manager.set_strict_mode(true);
  EXPECT_EQ(client_->Get("/download/" + doc_id, server_->page_headers())->status, 200);

  set_warnings({Warning_("HIDDEN_TEXT", "hidden text", "risky"), Warning_("EMBEDDED", "embedded file", "unsafe")});
  auto blocked = client_->Get("/download/" + doc_id, server_->page_headers());
  EXPECT_EQ(blocked->status, 409);
  EXPECT_NE(blocked->body.find("Скачивание заблокировано предупреждениями"), std::string::npos);
  // Both tiers, risky and unsafe, block the download, and the message lists their codes in the
  // order of the warnings.
  EXPECT_NE(blocked->body.find("(HIDDEN_TEXT, EMBEDDED)"), std::string::npos);
  auto frag = client_->Get("/preview/" + doc_id, server_->page_headers(true));
  // The fragment has to agree with the route: no link to a download that would be refused.
  EXPECT_EQ(frag->body.find("data-download href="), std::string::npos) << "no download link while blocked";
  EXPECT_NE(frag->body.find("HIDDEN_TEXT"), std::string::npos);
  auto j = nlohmann::json::parse(client_->Get("/preview/" + doc_id, server_->page_headers())->body);
  EXPECT_EQ(j["warnings_by_tier"]["risky"][0]["code"], "HIDDEN_TEXT");

  manager.set_strict_mode(false);
  // Switching strict mode off releases the same result without another run.
  EXPECT_EQ(client_->Get("/download/" + doc_id, server_->page_headers())->status, 200);
}

TEST_F(RoutesTest, ClearKeepsTokensAndTheTokenMapping) {
  const std::string doc_id = upload_json("a.txt", "Zorblax Quint\n");
  client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain");
  ASSERT_EQ(wait_status(doc_id), "preview");
  // Remembered before the reset, because the manager names a different directory once new uploads
  // arrive.
  const fs::path old_dir = server_->app().state.session_manager->upload_dir();
  const std::string token = server_->token(), csrf = server_->csrf();
  auto r = client_->Post("/session/reset", server_->page_headers(true), "", "text/plain");
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("id=\"upload-form\""), std::string::npos);
  // The open page keeps sending these two values, so changing them would lock it out after a
  // reset.
  EXPECT_EQ(server_->token(), token);
  EXPECT_EQ(server_->csrf(), csrf);
  // The uploads are removed together with their directory.
  EXPECT_FALSE(fs::exists(old_dir));
  auto status = nlohmann::json::parse(client_->Get("/session/status", server_->page_headers())->body);
  EXPECT_EQ(status["document_count"], 0);
  EXPECT_TRUE(status["language_hint"].is_null());
  // A new upload gets a fresh directory; the surface keeps its token number.
  const std::string next = upload_json("b.txt", "Zorblax Quint again\n");
  EXPECT_NE(server_->app().state.session_manager->upload_dir(), old_dir);
  client_->Post("/process/" + next + "/start", server_->page_headers(), "", "text/plain");
  ASSERT_EQ(wait_status(next), "preview");
  auto j = nlohmann::json::parse(client_->Get("/preview/" + next, server_->page_headers())->body);
  EXPECT_EQ(j["text_anonymized"], "[Person_1] again\n");
}

// The language cookie comes first, then the browser's header, then Russian. Russian wins wherever
// the header lists it, even at q=0.5 behind English. An unsupported cookie value is skipped and
// the header decides.
TEST_F(RoutesTest, InterfaceLanguage) {
  auto c = server_->client();
  struct Case {
    httplib::Headers headers;
    std::string lang;
  } cases[] = {
      {{{"Accept-Language", "en-US,en;q=0.9"}}, "en"},
      {{{"Accept-Language", "en-US,ru;q=0.5"}}, "ru"},
      {{{"Accept-Language", "de-DE"}}, "ru"},
      {{}, "ru"},
      {{{"Cookie", "quorvel_lang=en"}, {"Accept-Language", "ru"}}, "en"},
      {{{"Cookie", "quorvel_lang=de"}, {"Accept-Language", "en"}}, "en"},
  };
  for (const auto& k : cases) {
    httplib::Headers h = k.headers;
    // The token travels in the address because these headers carry no session cookie.
    auto r = c->Get("/?t=" + server_->token(), h);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("<html lang=\"" + k.lang + "\">"), std::string::npos) << k.lang;
  }
  auto en = c->Get("/?t=" + server_->token(), {{"Cookie", "quorvel_lang=en"}});
  EXPECT_NE(en->body.find("Anonymise a document"), std::string::npos);

  auto set = c->Post("/session/lang", server_->page_headers(), R"({"lang":"en"})", "application/json");
  ASSERT_EQ(set->status, 200);
  EXPECT_EQ(nlohmann::json::parse(set->body)["lang"], "en");
  // The response may set two cookies in either order, so both positions are tried. Searching with
  // rfind from position 0 tests the beginning only and permits further attributes.
  EXPECT_EQ(set->get_header_value("Set-Cookie", 0).rfind("quorvel_lang=en; Max-Age=31536000; Path=/; SameSite=lax", 0) == 0 ||
                set->get_header_value("Set-Cookie", 1).rfind("quorvel_lang=en; Max-Age=31536000; Path=/; SameSite=lax", 0) == 0,
            true);
  auto bad = c->Post("/session/lang", server_->page_headers(), R"({"lang":"de"})", "application/json");
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(nlohmann::json::parse(bad->body)["detail"], "unsupported lang: de");

  // Both cookies share a single header: one opens the session, the other selects the language that
  // gets the tick.
  auto menu = c->Get("/session/lang/menu", {{"Cookie", "quorvel_session=" + server_->token() + "; quorvel_lang=en"}});
  EXPECT_NE(menu->body.find("class=\"lang-menu-popover\""), std::string::npos);
  EXPECT_NE(menu->body.find("English \u2713"), std::string::npos);
  // Also fails if the Russian entry is absent, since a failed search gives the largest possible
  // position.
  EXPECT_LT(menu->body.find("Русский"), menu->body.find("English"));
}

// Each of the six stages owns a sixth of the bar. The width is (finished stages + progress) / 6 in
// percent, cut down to a whole number: "ner" has three stages before it, so 3.4 / 6 = 56.67 gives
// 56, and "resolve" gives 4.7 / 6 = 78.
TEST(StageFragment, BarWidthsAndStates) {
  Catalogs catalogs(std::filesystem::path(QUORVEL_SHARE_DIR) / "webapp" / "i18n");
  set_lang("en");
  struct Case {
    const char* active;
    double progress;
    int width;
  } cases[] = {{"parse", 0, 0}, {"ocr", 0, 16}, {"detect_dict", 0, 33}, {"ner", 0.4, 56}, {"resolve", 0.7, 78}, {"write", 1.0, 100}};
  for (const auto& c : cases) {
    std::string html = render_event(c.active, 3, c.progress, {}, catalogs);
    EXPECT_NE(html.find("style=\"width:" + std::to_string(c.width) + "%\""), std::string::npos) << c.active;
  }
  // With "ner" active, earlier stages are done, except that "ocr" shows as skipped, and later ones
  // are still to do.
  std::string html = render_event("ner", 3, 0.4, {"ocr"}, catalogs);
  EXPECT_NE(html.find("<div class=\"stage done\"><span class=\"ic\">\u2713</span> Reading the document</div>\n"
                      "<div class=\"stage skipped\"><span class=\"ic\">-</span>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<div class=\"stage active\"><span class=\"ic\">\u25CF</span>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"stage todo\"><span class=\"ic\">\u00B7</span>"), std::string::npos);
  EXPECT_NE(html.find("Findings: 3"), std::string::npos);
  // In an event stream a newline ends the field, so every line of the data needs its own "data: "
  // prefix; the blank line closes the event.
  EXPECT_EQ(sse_event("stage", "a\nb"), "event: stage\ndata: a\ndata: b\n\n");
  // Puts the language back, as set_lang is not bound to this test's catalogs object.
  set_lang("ru");
}

// What the user reads is either a fixed sentence or the bare name of the error type. The original
// text may hold paths, so it only helps to choose the category or the sentence.
TEST(PublicError, MessagesAndCategories) {
  Catalogs catalogs(std::filesystem::path(QUORVEL_SHARE_DIR) / "webapp" / "i18n");
  // The generic parameter keeps the concrete error type; a parameter of a base class would slice
  // it, and the type decides the message.
  auto of = [&](auto error) { return public_error(std::make_exception_ptr(error), catalogs); };
  auto enc = of(EncryptedFileError("/x.pdf", "needs a password"));
  EXPECT_EQ(enc.message, "The file is encrypted or password-protected and cannot be processed.");
  EXPECT_EQ(enc.category, "password");
  // "DECRYPT" is recognised in any letter case and sets the category, while the message stays the
  // type name.
  auto decrypt = of(ParseError("/x.pdf: cannot DECRYPT stream"));
  EXPECT_EQ(decrypt.message, "ParseError");
  EXPECT_EQ(decrypt.category, "password");
  auto no_layer = of(ParseError("/x.pdf: no text layer"));
  EXPECT_EQ(no_layer.message, "PDF has no text layer; scanned PDFs require OCR and are not supported yet.");
  EXPECT_EQ(no_layer.category, "crash");
  EXPECT_EQ(of(UnsupportedFormatError("/x: unsupported format 'zip'")).message, "Unsupported file type.");
  // The path in the error text must not reach the user.
  EXPECT_EQ(of(WriteError("/secret/path: disk full")).message, "WriteError");
  EXPECT_EQ(of(std::out_of_range("k")).message, "out_of_range");
  EXPECT_NE(of(OcrUnavailableError(true)).message.find("Tesseract OCR is not installed"), std::string::npos);
  auto model = of(MissingLanguageModelError({"ru", "en"}));
  EXPECT_EQ(model.category, "missing_model");
  // The languages are shown in capitals and sorted, whatever order the error lists them in.
  EXPECT_NE(model.message.find("EN, RU"), std::string::npos) << model.message;
  // Below 1024 the size is given in whole bytes, above that with one decimal: 1536 / 1024 = 1.5.
  EXPECT_EQ(size_human(1023), "1023 B");
  EXPECT_EQ(size_human(1536), "1.5 KB");
  EXPECT_EQ(size_human(3 * 1048576), "3.0 MB");
}

}  // namespace
}  // namespace quorvel::webapp
