// A matter on the page: folder paths from the browser, per-session limits, the document
// list, unmasking across the files, GET "/download-all" with its report, and Clear.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "core/ooxml/package.h"
#include "tests/webapp/test_server.h"
#include "tests/webapp/word_detector.h"
#include "webapp/matter.h"

namespace quorvel::webapp {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;
using testing::WordDetector;

// The browser sends folder paths as free text, and the accepted form later names archive members.
// Backslashes count as separators before the parts are examined, so "matter\\..\\x.txt" is refused
// like its slash form. Parts that are exactly ".." are refused, while "..b" and "..." are ordinary
// names.
TEST(MatterPaths, FolderPathsAreNormalisedOrRefused) {
  struct Case {
    std::string raw;
    // No value means the path is refused.
    std::optional<std::string> expected;
  };
  // The row with a NUL passes its length, 9, because a string built from the bare literal would
  // stop at the NUL and test a harmless path instead.
  const Case cases[] = {
      {"matter/a/b.docx", "matter/a/b.docx"},
      {"matter\\a\\b.docx", "matter/a/b.docx"},           // Windows separators
      {"./matter//a/./b.docx", "matter/a/b.docx"},        // empty and "." parts
      {"...", "..."},                                     // a name, not a parent
      {"a/..b/c..txt", "a/..b/c..txt"},
      {"../etc/passwd", std::nullopt},
      {"matter/../../x.txt", std::nullopt},
      {"matter\\..\\x.txt", std::nullopt},
      {"/etc/passwd", std::nullopt},                      // absolute
      {"\\\\server\\share\\x.txt", std::nullopt},         // UNC
      {"C:\\Users\\x.txt", std::nullopt},                 // a drive
      {"c:x.txt", "c:x.txt"},                             // a colon inside a name is a name
      {"a/b\nc.txt", std::nullopt},                       // control characters
      {std::string("a/b\0c.txt", 9), std::nullopt},
      {"a/\xff.txt", std::nullopt},                       // not UTF-8
      {"", std::nullopt},
      {"./", std::nullopt},
      {std::string(1025, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_upload_path(c.raw), c.expected) << "raw: " << c.raw;

  std::string deep;
  for (std::size_t i = 0; i < kMaxPathDepth; ++i) deep += "d/";
  // The file name counts towards the depth: kMaxPathDepth folders plus a name is one part too
  // many. Dropping the first "d/" on the next line leaves exactly kMaxPathDepth parts, which is
  // accepted.
  EXPECT_EQ(normalize_upload_path(deep + "x.txt"), std::nullopt);
  EXPECT_TRUE(normalize_upload_path(deep.substr(2) + "x.txt"));
}

// Covers the path from upload to archive: the label shown for a file, the member name made from it
// and the number added when two members would share a name.
TEST(MatterPaths, ShownPathTakesTheFoldersAndTheStoredName) {
  EXPECT_EQ(upload_display_path("", "b.docx"), "b.docx");
  EXPECT_EQ(upload_display_path("b.docx", "b.docx"), "b.docx");
  // The browser's path gives the folders only; the name is the file part's own.
  EXPECT_EQ(upload_display_path("matter/a/other.docx", "b.docx"), "matter/a/b.docx");
  // A valid file name does not rescue a bad folder path; the whole upload path is refused.
  EXPECT_EQ(upload_display_path("../a/b.docx", "b.docx"), std::nullopt);
  // The name passes the same rules as the folders: it becomes an archive member.
  EXPECT_EQ(upload_display_path("", "a\x01.txt"), std::nullopt);
  // The delete character, 0x7f, counts as a control character too. The next row has a UTF-8 lead
  // byte with no continuation byte after it.
  EXPECT_EQ(upload_display_path("m/a.txt", "a\x7f.txt"), std::nullopt);
  EXPECT_EQ(upload_display_path("m/a.txt", "\xc3.txt"), std::nullopt);
  EXPECT_EQ(upload_display_path("", "Договор.docx"), "Договор.docx");

  // The folders and the stem come from the shown path and the ending from the stored output, so an
  // RTF letter written as Word gets a .docx name and the storage prefix "abc-" does not appear.
  // Only the last extension is cut: ".env.txt" keeps ".env".
  EXPECT_EQ(archive_member_name("matter/a/b.docx", "/tmp/u/abc-b.anonymized.docx"), "matter/a/b.anonymized.docx");
  EXPECT_EQ(archive_member_name("letter.rtf", "/tmp/u/abc-letter.anonymized.docx"), "letter.anonymized.docx");
  EXPECT_EQ(archive_member_name("m/.env.txt", "/tmp/u/x.anonymized.txt"), "m/.env.anonymized.txt");

  // Starting the set with the report's name reserves it, so an uploaded file of that name is the
  // one to be renumbered.
  std::set<std::string> taken{"report.jsonl"};
  EXPECT_EQ(unique_member_name("m/a.anonymized.txt", taken), "m/a.anonymized.txt");
  // Each call adds the name it returns to the set, which is why the same request gives (2) and
  // then (3). The number goes before the last extension so that the file still opens by type.
  EXPECT_EQ(unique_member_name("m/a.anonymized.txt", taken), "m/a.anonymized (2).txt");
  EXPECT_EQ(unique_member_name("m/a.anonymized.txt", taken), "m/a.anonymized (3).txt");
  EXPECT_EQ(unique_member_name("report.jsonl", taken), "report (2).jsonl");
  // The dot in the folder "v1.0" is not an extension; the number for README is added at the very
  // end.
  EXPECT_EQ(unique_member_name("v1.0/README", taken), "v1.0/README");
  EXPECT_EQ(unique_member_name("v1.0/README", taken), "v1.0/README (2)");
}

// Runs a server whose detectors know one name and one address. Uploads go in as parts of a matter,
// and results are read from the slots once the queue has emptied.
class MatterRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TestServer>();
    // The built-in detectors are switched off before the two test ones are registered, so that
    // expected texts and counts depend on nothing else.
    for (const auto& d : server_->app().state.detector_registry->all())
      server_->app().state.detector_registry->disable(d->name());
    server_->app().state.detector_registry->register_detector(
        std::make_shared<WordDetector>("test_person", TokenType::PERSON, std::vector<std::string>{"Zorblax Quint"}));
    server_->app().state.detector_registry->register_detector(
        std::make_shared<WordDetector>("test_email", TokenType::EMAIL, std::vector<std::string>{"zq@vexmoor.example"}));
    client_ = server_->client();
  }

  // Replaces the complete settings file. The limits test calls it while the server is running, so
  // the server must consult the file again for later uploads. The stream is a temporary, so the
  // text is flushed and the file closed when the statement ends.
  void write_settings(const nlohmann::json& s) {
    fs::path p = server_->dir() / "settings" / "settings.json";
    fs::create_directories(p.parent_path());
    std::ofstream(p) << s.dump();
  }

  // POST "/upload?matter=1" with the browser's folder path.
  httplib::Result upload(const std::string& path, const std::string& name, const std::string& content) {
    // The folder path travels as a form field of its own, beside the file part with its bare name.
    // No start request follows: a matter upload goes into the processing queue by itself.
    httplib::MultipartFormDataItems form{{"path", path, "", ""}, {"file", content, name, "application/octet-stream"}};
    return client_->Post("/upload?matter=1", server_->page_headers(), form);
  }

  // Waits until no document of the session is waiting or running.
  void wait_idle() {
    for (int i = 0; i < 1000 && server_->app().any_processing(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // In a helper, a failed ASSERT leaves the helper but not the test that called it, so later
    // checks may fail as well after a timeout.
    ASSERT_FALSE(server_->app().any_processing());
  }

  // Returns a copy made under the slot's lock. Call it after wait_idle(); before that, the text
  // may still be the result of an earlier run.
  std::string output_text(const std::string& doc_id) {
    SlotPtr slot = server_->app().state.session_manager->find_slot(doc_id);
    std::lock_guard lock(slot->mutex);
    return slot->anonymized_text;
  }

  std::unique_ptr<TestServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(MatterRoutesTest, HostileFolderPathsAreRefusedAndNothingIsWrittenOutsideTheUploadDirectory) {
  const fs::path upload_dir = server_->app().state.session_manager->upload_dir();
  // The paths climb out of the folder, start at the root or name a drive. The file name itself is
  // harmless in each case, so the refusal must come from the path.
  for (const std::string path : {"../../escape/x.txt", "/tmp/x.txt", "C:\\x.txt", "a/../../x.txt"}) {
    auto r = upload(path, "x.txt", "Zorblax Quint\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << path;
    EXPECT_EQ(nlohmann::json::parse(r->body)["detail"], "invalid path") << path;
  }
  auto ok = upload("matter/deep/er/x.txt", "x.txt", "Zorblax Quint\n");
  ASSERT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(nlohmann::json::parse(ok->body)["path"], "matter/deep/er/x.txt");
  // The output is written by a worker after the upload has been answered, so the directory is
  // examined once the queue is idle.
  wait_idle();
  // Uploads and outputs are stored flat: the folder path is a label, never a directory.
  for (const auto& e : fs::recursive_directory_iterator(upload_dir)) EXPECT_EQ(e.path().parent_path(), upload_dir);
  EXPECT_FALSE(fs::exists(upload_dir.parent_path() / "escape"));
  // Two files in all also shows that the four refused uploads left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(upload_dir), fs::directory_iterator{}), 2);  // input, output
}

// The cases share one server, one after another, so the Clear at the end of each is also what lets
// the next start from zero.
TEST_F(MatterRoutesTest, CountAndSizeLimitsHoldPerSession) {
  struct Case {
    const char* what;
    nlohmann::json settings;
    std::vector<std::size_t> sizes;  // bytes of each upload, in order
    std::vector<int> statuses;
    const char* last_detail;
  };
  // One megabyte is 1048576 bytes. Two uploads of 524288 fill it exactly and are accepted, and one
  // byte more is refused. Two of 600000 come to 1200000, so there the second is already too much.
  const Case cases[] = {
      {"count", {{"matter_max_files", 2}}, {10, 10, 10}, {200, 200, 413}, "too many files in this session"},
      {"size", {{"matter_max_total_mb", 1}}, {600000, 600000}, {200, 413}, "session size limit reached"},
      {"size, exactly", {{"matter_max_total_mb", 1}}, {524288, 524288, 1}, {200, 200, 413},
       "session size limit reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_settings(c.settings);
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      auto r = upload("m/f" + std::to_string(i) + ".txt", "f" + std::to_string(i) + ".txt", std::string(c.sizes[i], 'x'));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.statuses[i]) << "upload " << i << ": " << r->body;
      // The last upload of each case is the refused one, so its reply carries the detail.
      if (i + 1 == c.sizes.size()) EXPECT_EQ(nlohmann::json::parse(r->body)["detail"], c.last_detail);
    }
    wait_idle();
    // A refused upload leaves no file; Clear frees the room again.
    const fs::path dir = server_->app().state.session_manager->upload_dir();
    std::size_t inputs = 0;
    // Outputs are told apart by ".anonymized." in their names; whatever else lies in the directory
    // is an input.
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".anonymized.") == std::string::npos) ++inputs;
    // One stored input for each accepted upload, so a refused one must not leave even a partial
    // file.
    EXPECT_EQ(inputs, std::count(c.statuses.begin(), c.statuses.end(), 200));
    auto clear = client_->Post("/session/reset", server_->page_headers(true), "", "text/plain");
    ASSERT_EQ(clear->status, 200);
    // Clear may remove the directory itself or just empty it; both are accepted.
    EXPECT_FALSE(fs::exists(dir) && !fs::is_empty(dir));
  }
}

TEST_F(MatterRoutesTest, TokensAreSharedAndUnmaskingInOneFileReachesTheOthersThatShowIt) {
  // The three files are chosen so that a shows the person, c the address and b both. Each
  // unmasking must then reach b and leave exactly one file alone.
  const std::string a = nlohmann::json::parse(upload("m/a.txt", "a.txt", "Zorblax Quint wrote.\n")->body)["doc_id"];
  const std::string b =
      nlohmann::json::parse(upload("m/sub/b.md", "b.md", "Mail zq@vexmoor.example or Zorblax Quint.\n")->body)["doc_id"];
  const std::string c = nlohmann::json::parse(upload("m/c.txt", "c.txt", "Only zq@vexmoor.example.\n")->body)["doc_id"];
  wait_idle();
  EXPECT_EQ(output_text(a), "[Person_1] wrote.\n");
  EXPECT_EQ(output_text(b), "Mail [EMAIL_1] or [Person_1].\n");

  // The tokens panel names each token's files.
  auto panel = client_->Get("/matter/tokens", server_->page_headers(true));
  ASSERT_EQ(panel->status, 200);
  // The file names stand next to each other in the page, so one search checks both the pair and
  // its order.
  EXPECT_NE(panel->body.find("m/a.txt</span> <span class=\"token-file\">m/sub/b.md"), std::string::npos) << panel->body;

  // Unmasked while reviewing a: b, which shows the token, runs again without it; c does not.
  auto un = client_->Post("/preview/" + a + "/token/Person_1/unmask", server_->page_headers(), "", "text/plain");
  ASSERT_EQ(un->status, 200) << un->body;
  // The reply comes back before the other files have been processed again, so their texts are read
  // after the queue is idle.
  wait_idle();
  EXPECT_EQ(output_text(a), "Zorblax Quint wrote.\n");
  EXPECT_EQ(output_text(b), "Mail [EMAIL_1] or Zorblax Quint.\n");
  EXPECT_EQ(output_text(c), "Only [EMAIL_1].\n");

  // From the matter's panel: every file that shows the token.
  auto all = client_->Post("/matter/token/EMAIL_1/unmask", server_->page_headers(), "", "text/plain");
  ASSERT_EQ(all->status, 200) << all->body;
  // Two reruns, b and c; file a has no address and is not run again.
  EXPECT_EQ(nlohmann::json::parse(all->body)["rerun"].size(), 2u);
  wait_idle();
  // The name stays in clear text although this rerun was for the address: the earlier unmasking is
  // remembered.
  EXPECT_EQ(output_text(b), "Mail zq@vexmoor.example or Zorblax Quint.\n");
  EXPECT_EQ(output_text(c), "Only zq@vexmoor.example.\n");
  // Shown in no file any more: nothing left to unmask.
  EXPECT_EQ(client_->Post("/matter/token/EMAIL_1/unmask", server_->page_headers(), "", "text/plain")->status, 404);
}

TEST_F(MatterRoutesTest, DownloadAllKeepsTheTreeAndReportsWhatItLeftOut) {
  // With no document in the session there is nothing to pack, and the route answers 409, not an
  // empty archive.
  EXPECT_EQ(client_->Get("/download-all", server_->page_headers())->status, 409);
  // Strict mode makes the HTML page, which contains a script, a finished document whose output is
  // withheld. The broken Word file fails outright, so the report covers two different reasons for
  // a missing output.
  server_->app().state.session_manager->set_strict_mode(true);
  upload("matter/a.txt", "a.txt", "Zorblax Quint\n");
  upload("matter/sub/deep/b.md", "b.md", "zq@vexmoor.example\n");
  upload("matter/sub/deep/b.md", "b.md", "again zq@vexmoor.example\n");  // the same path twice
  upload("matter/page.html", "page.html", "<html><body><p>x</p><script>var a=1;</script></body></html>");
  upload("matter/broken.docx", "broken.docx", "PK\x03\x04 not a real archive");
  // The type is refused at upload, yet the attempt is remembered, because the report must list it
  // as skipped.
  EXPECT_EQ(upload("matter/tool.exe", "tool.exe", "MZ")->status, 400);
  wait_idle();

  auto r = client_->Get("/download-all", server_->page_headers());
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
  EXPECT_NE(r->get_header_value("Content-Disposition").find("matter.anonymized.zip"), std::string::npos);
  ooxml::Package zip = ooxml::Package::open_bytes(r->body);
  // Members follow the order of upload, and the second file with the same path gets a number. The
  // withheld, broken and unsupported files have no member; the report closes the archive.
  EXPECT_EQ(zip.names(), (std::vector<std::string>{"matter/a.anonymized.txt", "matter/sub/deep/b.anonymized.md",
                                                   "matter/sub/deep/b.anonymized (2).md", "report.jsonl"}));
  EXPECT_EQ(zip.read("matter/a.anonymized.txt"), "[Person_1]\n");
  EXPECT_EQ(zip.read("matter/sub/deep/b.anonymized (2).md"), "again [EMAIL_1]\n");

  std::vector<nlohmann::json> lines;
  std::istringstream report(zip.read("report.jsonl"));
  // The report holds one JSON object per line, so each line is parsed by itself.
  for (std::string line; std::getline(report, line);) lines.push_back(nlohmann::json::parse(line));
  // Five accepted uploads and the refused one. The indexes below follow the upload order: 3 is the
  // page, 4 the broken file and 5 the unsupported one.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["input"], "matter/a.txt");
  EXPECT_EQ(lines[0]["output"], "matter/a.anonymized.txt");
  EXPECT_EQ(lines[0]["entities"], (nlohmann::json{{"Person", 1}}));
  EXPECT_EQ(lines[3]["input"], "matter/page.html");
  // A missing output is an explicit null, so a reader can count on the key being there.
  EXPECT_TRUE(lines[3]["output"].is_null());
  EXPECT_EQ(lines[3]["error"], "output withheld in strict mode: the document has risky or unsafe content");
  EXPECT_EQ(lines[4]["input"], "matter/broken.docx");
  EXPECT_TRUE(lines[4]["output"].is_null());
  EXPECT_TRUE(lines[4]["error"].is_string() && !lines[4]["error"].get<std::string>().empty());
  EXPECT_EQ(lines[5]["input"], "matter/tool.exe");
  EXPECT_EQ(lines[5]["skipped"], "unsupported");
  for (const auto& line : lines)  // the command line's record
    for (const char* key : {"input", "output", "format", "entities", "warnings", "duration_ms", "error", "skipped"})
      EXPECT_TRUE(line.contains(key)) << key;

  // The archive's working file is gone once it is sent.
  for (const auto& e : fs::directory_iterator(server_->app().state.session_manager->upload_dir()))
    EXPECT_EQ(e.path().extension() == ".zip", false) << e.path();
}

TEST_F(MatterRoutesTest, TheListShowsEachFilesStageCountsAndError) {
  upload("m/a.txt", "a.txt", "Zorblax Quint and zq@vexmoor.example\n");
  upload("m/broken.xlsx", "broken.xlsx", "not a workbook");
  wait_idle();
  auto list = client_->Get("/matter/list", server_->page_headers(true));
  ASSERT_EQ(list->status, 200);
  const std::string& html = list->body;
  // Cuts out the part of the page from the file's path to the end of its table row, so a match
  // cannot come from another file. An unknown path gives an empty string, and the searches on it
  // then fail.
  auto row = [&](const std::string& path) {
    auto at = html.find("data-path=\"" + path + "\"");
    return at == std::string::npos ? std::string() : html.substr(at, html.find("</tr>", at) - at);
  };
  EXPECT_NE(row("m/a.txt").find("data-stage=\"done\""), std::string::npos);
  EXPECT_NE(row("m/a.txt").find("EMAIL 1 · Person 1"), std::string::npos) << row("m/a.txt");
  EXPECT_NE(row("m/broken.xlsx").find("data-stage=\"error\""), std::string::npos);
  EXPECT_NE(row("m/broken.xlsx").find("class=\"doc-error\""), std::string::npos);

  // The stream sends the list and the tokens panel at once.
  std::string raw;
  httplib::Headers h = server_->page_headers();
  h.emplace("Accept", "text/event-stream");
  // Returning false tells httplib to end the transfer. The receiver does so as soon as the tokens
  // event has arrived, since the test needs nothing further from the stream.
  client_->Get("/matter/events", h, [&](const char* data, std::size_t n) {
    raw.append(data, n);
    return raw.find("event: tokens") == std::string::npos;
  });
  EXPECT_NE(raw.find("event: list\ndata: "), std::string::npos);
  EXPECT_NE(raw.find("event: tokens\ndata: "), std::string::npos);
}

// Finds "Zorblax Quint" only after "Signed:", as a model that misses a name in running text.
class SignatureDetector : public Detector {
 public:
  const std::string& name() const override { return name_; }
  TokenType token_type() const override { return TokenType::PERSON; }
  // Stands in for a detector that depends on context. The name sits at a fixed place: "Signed: "
  // is 8 characters and the name 13, so the span is [8, 21).
  std::vector<Entity> detect(const std::vector<TextBlock>& blocks, const DetectionContext&) const override {
    std::vector<Entity> out;
    // rfind() with position 0 can match only at the start of the text, so this is a test for a
    // prefix.
    for (const auto& b : blocks)
      if (b.text.rfind("Signed: Zorblax Quint", 0) == 0)
        out.emplace_back(TokenType::PERSON, "Zorblax Quint", TextSpan(b.block_id, 8, 21), name_);
    return out;
  }

 private:
  // A member, because name() returns a reference and needs a string that outlives the call.
  std::string name_ = "test_signature";
};

TEST_F(MatterRoutesTest, ANameALaterFileTeachesIsMaskedInTheFilesFinishedBefore) {
  // The word detector would find the name in any text and mask the first file at once, so it is
  // replaced by the one that needs a signature.
  server_->app().state.detector_registry->disable("test_person");
  server_->app().state.detector_registry->register_detector(std::make_shared<SignatureDetector>());
  const std::string early = nlohmann::json::parse(upload("m/a.txt", "a.txt", "Thanks, Zorblax Quint\n")->body)["doc_id"];
  // The first file has to finish before the name is known; uploaded together with the signed one,
  // it might be masked for another reason.
  wait_idle();
  EXPECT_EQ(output_text(early), "Thanks, Zorblax Quint\n");  // nothing knew the name yet
  // This file does not contain the name and serves as the control: its text must come through
  // unchanged.
  const std::string other = nlohmann::json::parse(upload("m/c.txt", "c.txt", "Nothing here\n")->body)["doc_id"];
  upload("m/b.txt", "b.txt", "Signed: Zorblax Quint\n");
  wait_idle();
  EXPECT_EQ(output_text(early), "Thanks, [Person_1]\n");
  EXPECT_EQ(output_text(other), "Nothing here\n");
}

TEST_F(MatterRoutesTest, AFileWaitingInTheQueueKeepsTheServerUp) {
  // Lifecycle asks any_processing(): a queued file counts before its run starts.
  SlotPtr slot = server_->app().state.session_manager->new_doc_slot(server_->dir() / "x.txt");
  // A new slot is "pending" too, so that status alone does not count as work.
  EXPECT_FALSE(server_->app().any_processing());
  {
    std::lock_guard lock(slot->mutex);
    // Only the flag is raised and the status is left alone, which is the state of a file waiting
    // for its turn.
    slot->processing_task = true;  // queued: still "pending"
  }
  EXPECT_TRUE(server_->app().any_processing());
  std::lock_guard lock(slot->mutex);
  // No run was queued for this slot, so no worker will lower the flag; the test does it before the
  // server goes away.
  slot->processing_task = false;
}

TEST_F(MatterRoutesTest, TheSettingsDialogSetsTheLimitsWithinTheirRanges) {
  auto post = [&](const std::string& body) {
    return client_->Post("/settings/matter-limits", server_->page_headers(), body, "application/x-www-form-urlencoded");
  };
  const fs::path file = server_->dir() / "settings" / "settings.json";
  struct Bad {
    std::string body, field;
  };
  // One field is wrong in each row: zero, too large, negative, too many parallel files, exponent
  // notation and missing. The other fields are valid, so the error must name exactly that one.
  const Bad bad[] = {
      {"matter_max_files=0&matter_max_total_mb=10&matter_parallel_files=2", "matter_max_files"},
      {"matter_max_files=100001&matter_max_total_mb=10&matter_parallel_files=2", "matter_max_files"},
      {"matter_max_files=5&matter_max_total_mb=-1&matter_parallel_files=2", "matter_max_total_mb"},
      {"matter_max_files=5&matter_max_total_mb=10&matter_parallel_files=17", "matter_parallel_files"},
      {"matter_max_files=5&matter_max_total_mb=1e3&matter_parallel_files=2", "matter_max_total_mb"},
      {"matter_max_files=5&matter_max_total_mb=10", "matter_parallel_files"},
  };
  for (const auto& b : bad) {
    auto r = post(b.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422) << b.body;
    // The errors come as a list whose "loc" ends with the name of the field.
    EXPECT_EQ(nlohmann::json::parse(r->body)["detail"][0]["loc"].back(), b.field) << b.body;
    // The limits are saved together or not at all. The test relies on nothing having written the
    // settings file before this point.
    EXPECT_FALSE(fs::exists(file)) << "nothing is saved for " << b.body;
  }
  auto ok = post("matter_max_files=1&matter_max_total_mb=3&matter_parallel_files=1");
  ASSERT_EQ(ok->status, 200) << ok->body;
  auto saved = nlohmann::json::parse(std::ifstream(file));
  EXPECT_EQ(saved["matter_max_files"], 1);
  EXPECT_EQ(saved["matter_max_total_mb"], 3);
  EXPECT_EQ(saved["matter_parallel_files"], 1);
  // The next uploads follow them.
  EXPECT_EQ(upload("m/a.txt", "a.txt", "x")->status, 200);
  // One file is allowed now and one is already there, so the saved limit takes effect without a
  // restart.
  EXPECT_EQ(upload("m/b.txt", "b.txt", "x")->status, 413);
  wait_idle();
}

TEST_F(MatterRoutesTest, PastTheBudgetFinishedFilesLetTheirTextGoAndAreReadAgainForReview) {
  // A budget of 1 is smaller than any of these texts, so finished files have to give theirs up.
  server_->app().state.held_text_budget = 1;  // every finished file but the last lets go
  std::vector<std::string> ids;
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    ids.push_back(nlohmann::json::parse(upload(std::string("m/") + name, name,
                                               std::string("Text of ") + name + " by Zorblax Quint\n")
                                            ->body)["doc_id"]);
  wait_idle();
  std::vector<std::string> released;
  for (const auto& id : ids) {
    SlotPtr slot = server_->app().state.session_manager->find_slot(id);
    std::lock_guard lock(slot->mutex);
    // The ids of released files are collected instead of assumed, because the test does not depend
    // on the order in which the runs finish.
    if (slot->text_released) {
      released.push_back(id);
      // The parsed document itself stays in place and just its blocks are emptied, so code that
      // reads the blocks must first check text_released.
      EXPECT_TRUE(slot->parsed->text_blocks.empty());
      EXPECT_EQ(slot->parsed->format, "txt");  // what the report and the logs need stays
    }
  }
  ASSERT_EQ(released.size(), 2u);
  // Review reads the file again: the original pane has its text.
  auto json = client_->Get("/preview/" + released[0], server_->page_headers());
  ASSERT_EQ(json->status, 200);
  // The name appears in the reply although the slot no longer held the text, so it must have been
  // read from the stored upload. The HTML form of the preview is checked the same way below.
  EXPECT_NE(json->body.find("by Zorblax Quint"), std::string::npos) << json->body;
  auto frag = client_->Get("/preview/" + released[0], server_->page_headers(true));
  EXPECT_NE(frag->body.find("Zorblax Quint</span>"), std::string::npos);
}

TEST_F(MatterRoutesTest, AMatterTermReachesEveryFileOfTheMatter) {
  // Neither test detector knows this word, so a mask can come only from the term added later.
  const std::string a = nlohmann::json::parse(upload("m/a.txt", "a.txt", "Project Bluefin starts.\n")->body)["doc_id"];
  const std::string b = nlohmann::json::parse(upload("m/b.txt", "b.txt", "Bluefin is late.\n")->body)["doc_id"];
  wait_idle();
  // Added from the matter's list: no document on the page.
  auto r = client_->Post("/settings/terms/add", server_->page_headers(), "list=mask&text=Bluefin&type=Company",
                         "application/x-www-form-urlencoded");
  ASSERT_EQ(r->status, 200) << r->body;
  wait_idle();
  // Both files were already finished, so adding the term has to run them again, and they share one
  // token for it.
  EXPECT_EQ(output_text(a), "Project [Company_1] starts.\n");
  EXPECT_EQ(output_text(b), "[Company_1] is late.\n");
}

// Holds every detection run until released, so a test can act while files are under way.
class GateDetector : public Detector {
 public:
  const std::string& name() const override { return name_; }
  TokenType token_type() const override { return TokenType::PERSON; }
  // Reports that a run has arrived, then blocks until the gate opens. The wait gives up the mutex,
  // so wait_entered() and release() can take it meanwhile. Once opened, the gate finds nothing and
  // later runs pass straight through.
  std::vector<Entity> detect(const std::vector<TextBlock>&, const DetectionContext&) const override {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    return {};
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    // The time limit keeps a queue that does not start from hanging the test; after 20 seconds the
    // test goes on and its own checks decide.
    changed_.wait_for(lock, std::chrono::seconds(20), [this] { return entered_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::string name_ = "test_gate";
  // detect() is const but has to lock, count and signal, hence the mutable members.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int entered_ = 0;
  bool open_ = false;
};

TEST_F(MatterRoutesTest, ClearWhileFilesAreUnderWayAndWaitingLeavesNoFileBehind) {
  // The test keeps its own pointer beside the registry's, so it can open the gate after the
  // session has been cleared.
  auto gate = std::make_shared<GateDetector>();
  server_->app().state.detector_registry->register_detector(gate);
  // With one file at a time the first upload occupies the worker and the other three are certain
  // to be waiting.
  server_->app().state.processing_queue->set_parallel(1);
  const fs::path dir = server_->app().state.session_manager->upload_dir();
  std::vector<SlotPtr> slots;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    auto r = upload(std::string("m/") + name, name, "Zorblax Quint\n");
    ASSERT_EQ(r->status, 200);
    // The slots are held by pointer so that they can still be examined after the reset has emptied
    // the session.
    slots.push_back(server_->app().state.session_manager->find_slot(nlohmann::json::parse(r->body)["doc_id"]));
  }
  gate->wait_entered();  // a.txt is being searched; the others wait in the queue
  EXPECT_TRUE(server_->app().any_processing());
  ASSERT_EQ(client_->Post("/session/reset", server_->page_headers(true), "", "text/plain")->status, 200);
  // The worker is still inside the detector at this point. A cleared file no longer counts as
  // processing, even though its thread has yet to end.
  EXPECT_FALSE(server_->app().any_processing());
  // Opening the gate after the reset makes the worker finish its run against a session that is
  // gone, which is the moment when it might write an output.
  gate->release();
  // Waits on the workers, not on any_processing(), which is already false. The limit is about 20
  // seconds.
  for (int i = 0; i < 2000 && server_->app().running_workers() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server_->app().running_workers(), 0u);
  // The waiting files were never run; neither they nor the file under way wrote anything.
  for (std::size_t i = 1; i < slots.size(); ++i) {
    // The loop starts at 1 because the first file did begin its run; the others must still look as
    // they did in the queue, with the flag lowered.
    std::lock_guard lock(slots[i]->mutex);
    EXPECT_EQ(slots[i]->status, "pending") << i;
    EXPECT_FALSE(slots[i]->processing_task) << i;
  }
  // The directory itself must be gone, so a late output that created it again would be noticed.
  // The message names one leftover file if there is any.
  EXPECT_FALSE(fs::exists(dir)) << "left: " << (fs::exists(dir) ? fs::directory_iterator(dir)->path().string() : "");
  EXPECT_EQ(client_->Get("/download-all", server_->page_headers())->status, 409);
}

}  // namespace
}  // namespace quorvel::webapp
