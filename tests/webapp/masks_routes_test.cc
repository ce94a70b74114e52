// Manual-mask, detector-settings and feedback routes over HTTP, the logs they write (and
// that those logs hold none of the document's text), and the folder opener.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "core/audit/logs.h"
#include "core/language/packs/registry.h"
#include "core/pipeline.h"
#include "tests/support/surface_detector.h"
#include "tests/webapp/test_server.h"
#include "webapp/detector_settings.h"
#include "webapp/routes/routes.h"
#include "webapp/system_opener.h"

namespace quorvel::webapp {
namespace {

namespace fs = std::filesystem;
using testing::TestServer;
using nlohmann::json;

// Binary mode keeps the bytes exactly as they were written. A file that cannot be opened gives an
// empty string, not an error, so a missing log or settings file shows up later as a failed
// comparison or a JSON parse exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test its own server with two detectors switched on: one that finds the name "Zorblax
// Quint" and the e-mail detector. The other names in the sample letter therefore go undetected
// until a test masks them by hand, which is what makes the token numbers and entity counts below
// predictable.
class MasksRoutesTest : public ::testing::Test {
 protected:
  // The server comes first because the temporary home directory lies below the directory it owns.
  // The client is made last, once the detectors are set up.
  void SetUp() override {
    server_ = std::make_unique<TestServer>();
    // Logs go below the test's own home directory.
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", (server_->dir() / "home").c_str(), 1);
    auto& registry = *server_->app().state.detector_registry;
    // The default detectors are switched off before the test's own one is registered, so the loop
    // cannot switch that one off too. E-mail is then turned back on by name.
    for (const auto& d : registry.all()) registry.disable(d->name());
    registry.register_detector(
        std::make_shared<testing::SurfaceDetector>(std::vector<std::string>{"Zorblax Quint"}, TokenType::PERSON));
    registry.enable("email");
    client_ = server_->client();
  }
  // The client is dropped before the server it talks to, and HOME goes back to the value saved in
  // SetUp.
  void TearDown() override {
    client_.reset();
    server_.reset();
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
  }

  // The log tests list this directory themselves, so it has to match the place where the server
  // under test writes its records.
  fs::path logs() const { return server_->dir() / "state" / "logs"; }

  // Uploads a file, starts its run and returns once the slot is in "preview", so a caller can mask
  // or unmask straight away. It uses EXPECT because gtest's ASSERT macros need a function that
  // returns void, and this one returns the document id.
  std::string upload(const std::string& name, const std::string& content) {
    auto r = client_->Post("/upload", server_->page_headers(), {{"file", content, name, "application/octet-stream"}});
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    std::string doc_id = json::parse(r->body)["doc_id"];
    auto s = client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain");
    EXPECT_EQ(s->status, 200);
    EXPECT_EQ(wait_status(doc_id), "preview");
    return doc_id;
  }

  // Polls up to 1000 times with 10 ms between tries, so it gives up after roughly ten seconds. A
  // final status is not enough by itself: the processing flag must be down as well, since a slot
  // can still carry the status of an earlier run.
  std::string wait_status(const std::string& doc_id) {
    SlotPtr slot = server_->app().state.session_manager->find_slot(doc_id);
    for (int i = 0; i < 1000; ++i) {
      {
        // The lock covers one look at the slot and is released before the sleep. Held across the
        // sleep, it would keep out the worker whose result is awaited.
        std::lock_guard lock(slot->mutex);
        if (!slot->processing_task && (slot->status == "preview" || slot->status == "error")) return slot->status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "timeout";
  }

  // Uploads and starts a run without waiting for it.
  std::string upload_broken(const std::string& name) {
    // The content opens with the signature of a zip entry but no archive follows, so the upload is
    // taken and the failure comes while the document is processed. The space after \x04 also ends
    // the hex escape. Callers follow up with wait_status().
    auto r = client_->Post("/upload", server_->page_headers(),
                           {{"file", "PK\x03\x04 not really a zip", name, "application/octet-stream"}});
    std::string doc_id = json::parse(r->body)["doc_id"];
    client_->Post("/process/" + doc_id + "/start", server_->page_headers(), "", "text/plain");
    return doc_id;
  }

  // Selects [start, end) inside one block, end excluded. The block id is percent-encoded because
  // ids such as "line/0" hold a slash; the type goes in as it is, so pass plain words.
  httplib::Result mask(const std::string& doc_id, const std::string& block, int start, int end,
                       const std::string& type = "Person") {
    return client_->Post("/preview/" + doc_id + "/manual-mask", server_->page_headers(),
                         "block_id=" + httplib::detail::encode_query_param(block) + "&start=" + std::to_string(start) +
                             "&end=" + std::to_string(end) + "&token_type=" + type,
                         "application/x-www-form-urlencoded");
  }

  httplib::Result post_json(const std::string& path, const json& body) {
    return client_->Post(path, server_->page_headers(), body.dump(), "application/json");
  }

  std::unique_ptr<TestServer> server_;
  std::unique_ptr<httplib::Client> client_;
  // Empty when HOME was not set before the test; TearDown then has no value to put back.
  std::optional<std::string> old_home_;
};

// Each line becomes a block, "line/0" and "line/1". Offsets used below: "Letter from " is 12
// characters, the first name 13 and " to " 4, so "Glimmet Asho" starts at 29 and ends at 41. On
// the second line "Orvane Tesk" is [34, 45). Changing the wording means recounting these.
const char* const kLetter =
    "Letter from Zorblax Quint to Glimmet Asho (glimmet@example.org).\n"
    "Glimmet Asho replied on behalf of Orvane Tesk.\n";

// The rows pin the order and the limits of the patterns. Ten or twelve bare digits are an INN,
// while eleven fall through to Phone. A currency sign wins over the digit count, spaces around the
// text are ignored, Cyrillic capitals match as well, and a text that fits no pattern becomes
// Custom.
TEST(GuessSelectionType, TableOfGuesses) {
  for (auto [text, type] : std::vector<std::pair<std::string, std::string>>{
           {"1 500,00 ₽", "Amount"},
           {"7707083893€", "Amount"},  // the amount pattern is tried first
           {"  ivan@example.com ", "Email"},
           {"7707083893", "INN"},
           {"500100732259", "INN"},
           {"+7 (495) 123-45-67", "Phone"},
           {"05.03.2024", "Date"},
           {"ул. Ленина, д. 5", "Address"},
           {"УЛИЦА Мира", "Address"},
           {"Glimmet Asho", "Custom"},
           {"77070838931", "Phone"}})
    EXPECT_EQ(guess_selection_type(text), type) << text;
}

// The steps build on one document, so their order matters: the token numbers, the two stored
// overrides and the final unmasking all depend on the masks made earlier in the test.
TEST_F(MasksRoutesTest, MaskAMissedNameEverywhereKeepTokensAndRefuseBadSelections) {
  const std::string doc_id = upload("letter.txt", kLetter);
  auto guess = post_json("/preview/" + doc_id + "/manual-mask/guess", {{"text", "Glimmet Asho"}});
  ASSERT_EQ(guess->status, 200);
  EXPECT_EQ(json::parse(guess->body)["type"], "Custom");
  // An unknown document gives 404, while a known one with the "text" field missing gives 422.
  EXPECT_EQ(post_json("/preview/nope/manual-mask/guess", {{"text", "x"}})->status, 404);
  EXPECT_EQ(post_json("/preview/" + doc_id + "/manual-mask/guess", json::object())->status, 422);

  // "Glimmet Asho" is line/0 [29, 41); its second occurrence is masked too, same token.
  auto r = mask(doc_id, "line/0", 29, 41);
  ASSERT_EQ(r->status, 200) << r->body;
  auto j = json::parse(r->body);
  // "Zorblax Quint" took [Person_1] in the first run, so the new name gets the next number, and
  // the address keeps [EMAIL_1] through the rerun.
  EXPECT_EQ(j["text_anonymized"],
            "Letter from [Person_1] to [Person_2] ([EMAIL_1]).\n[Person_2] replied on behalf of Orvane Tesk.\n");
  // The summary lists surfaces, not occurrences: two masked places with the same text give one
  // entry.
  EXPECT_EQ(j["mapping_summary"]["[Person_2]"], json::array({"Glimmet Asho"}));

  // A second mask, by fragment: both masks are entities of "manual_override".
  auto frag = client_->Post("/preview/" + doc_id + "/manual-mask", server_->page_headers(true),
                            "block_id=line%2F1&start=34&end=45&token_type=company", "application/x-www-form-urlencoded");
  // Passing true to page_headers() asks for the HTML fragment in place of JSON, hence the search
  // for a page attribute in the reply.
  ASSERT_EQ(frag->status, 200);
  EXPECT_NE(frag->body.find("data-preview"), std::string::npos);
  SlotPtr slot = server_->app().state.session_manager->find_slot(doc_id);
  {
    // The slot is shared with the server's threads, so its fields are read under its mutex. The
    // inner block gives the lock up before the next request, which works on the same slot.
    std::lock_guard lock(slot->mutex);
    // The repeat of a masked name is found during the run and is not stored as an override, so
    // there are two overrides here but three entities below.
    EXPECT_EQ(slot->overrides.size(), 2u);
    int manual = 0;
    for (const auto& e : slot->result->entities) manual += e.detector() == "manual_override";
    EXPECT_EQ(manual, 3);  // two masks and the repeat of the first
    EXPECT_EQ(slot->anonymized_text.find("Orvane"), std::string::npos);
  }
  // The download is checked apart from the slot's text, because the output file must have been
  // written again after each mask. The lowercase "company" sent in the form still yields
  // [Company_1].
  auto dl = client_->Get("/download/" + doc_id, server_->page_headers());
  EXPECT_EQ(dl->body.find("Glimmet"), std::string::npos);
  EXPECT_NE(dl->body.find("[Company_1]"), std::string::npos);

  // Refused selections leave the slot as it was.
  struct Bad {
    std::string block;
    int start, end, status;
    std::string detail;
  };
  // The three rows are an empty range, a block the document lacks and an end far past the text.
  // The reply quotes the block, and the range where that is at fault, so the wording is compared
  // in full.
  for (const Bad& b : std::vector<Bad>{{"line/0", 5, 5, 422, "invalid selection [5,5) for block 'line/0'"},
                                       {"line/9", 0, 1, 422, "unknown block_id 'line/9'"},
                                       {"line/0", 0, 999, 422, "invalid selection [0,999) for block 'line/0'"}}) {
    auto bad = mask(doc_id, b.block, b.start, b.end);
    EXPECT_EQ(bad->status, b.status);
    EXPECT_EQ(json::parse(bad->body)["detail"], b.detail);
  }
  EXPECT_EQ(mask("nope", "line/0", 0, 1)->status, 404);
  // Here start and end are missing altogether. The detail is then a list of field errors, whereas
  // a selection that parses but does not fit gives a plain string; a client has to cope with both
  // shapes.
  auto malformed = client_->Post("/preview/" + doc_id + "/manual-mask", server_->page_headers(), "block_id=line%2F0",
                                 "application/x-www-form-urlencoded");
  EXPECT_EQ(malformed->status, 422);
  EXPECT_TRUE(json::parse(malformed->body)["detail"].is_array());
  {
    std::lock_guard lock(slot->mutex);
    // Still two overrides, so a bad selection is turned away before it is added to the slot and
    // before any rerun could change the status.
    EXPECT_EQ(slot->overrides.size(), 2u);
    EXPECT_EQ(slot->status, "preview");
  }

  // Unmasking the manual token removes it; the other mask stays.
  auto un = client_->Post("/preview/" + doc_id + "/token/Person_2/unmask", server_->page_headers(), "", "text/plain");
  // The URL names the token without its brackets. The name comes back on the second line too,
  // although the mask was made on the first, and the company keeps its number.
  ASSERT_EQ(un->status, 200);
  EXPECT_NE(json::parse(un->body)["text_anonymized"].get<std::string>().find("Glimmet Asho replied on behalf of [Company_1]"),
            std::string::npos);
}

// The popup is built from the request alone: document "d1" was never uploaded, yet the reply is
// 200.
TEST_F(MasksRoutesTest, PopupFragmentIsALabelledDialogWithTheSelection) {
  auto r = post_json("/preview/manual-mask/popup",
                     {{"suggested_type", "INN"}, {"start", 3}, {"end", 13}, {"doc_id", "d1"}, {"block_id", "line/0"}});
  ASSERT_EQ(r->status, 200);
  // Each piece is looked up separately so that a failure names the one missing. The last is the
  // form's target, which must carry the page token for the later submit to be accepted as the
  // page's own request.
  for (const std::string& part :
       {std::string("role=\"dialog\""), std::string("aria-labelledby=\"sel-popup-title\""),
        std::string("<label class=\"sel-popup-label\" for=\"sel-popup-type\">"),
        std::string("name=\"start\" value=\"3\""), std::string("name=\"block_id\" value=\"line/0\""),
        std::string("<option value=\"INN\" selected>"), "/preview/d1/manual-mask?t=" + server_->token()})
    EXPECT_NE(r->body.find(part), std::string::npos) << part;
  // A start that is not a number is refused, not turned into zero.
  EXPECT_EQ(post_json("/preview/manual-mask/popup", {{"suggested_type", "INN"}, {"start", "x"}})->status, 422);
}

TEST_F(MasksRoutesTest, ApplyOverridesReplacesTheListAndFailedRerunsLeaveTheSlotInError) {
  const std::string doc_id = upload("letter.txt", kLetter);
  // This mask exists to be lost: the list sent next does not contain it, so its name must reappear
  // in clear text.
  mask(doc_id, "line/0", 29, 41);
  // The anchor places the mask on the second line at [34, 45), which is exactly the selected text.
  json override_json = {{"format", "txt"},
                        {"token_type", "Company"},
                        {"selected_text", "Orvane Tesk"},
                        {"text_anchor", {{"block_id", "line/1"}, {"char_offset_start", 34}, {"char_offset_end", 45}}}};
  // The inner braces make a JSON array with one element. The route takes the complete list, so
  // sending one override means that one is all that remains.
  auto r = post_json("/apply-overrides/" + doc_id, {{"overrides", {override_json}}});
  ASSERT_EQ(r->status, 200) << r->body;
  auto j = json::parse(r->body);
  EXPECT_EQ(j["status"], "preview");
  EXPECT_EQ(j["entities"], 3);  // person, e-mail, the company mask; "Glimmet Asho" is no longer masked
  EXPECT_NE(j["text_anonymized"].get<std::string>().find("Glimmet Asho replied on behalf of [Company_1]"),
            std::string::npos);
  EXPECT_TRUE(j["mapping_summary"].contains("[Company_1]"));
  // An override without a type, text or anchor fails validation with 422, and an unknown document
  // gives 404 even for an empty list.
  EXPECT_EQ(post_json("/apply-overrides/" + doc_id, {{"overrides", {{{"format", "txt"}}}}})->status, 422);
  EXPECT_EQ(post_json("/apply-overrides/nope", {{"overrides", json::array()}})->status, 404);

  // A mask on a block the file no longer has: the writer refuses it, the slot shows the error.
  override_json["text_anchor"]["block_id"] = "line/7";
  // The override is well formed, so it passes validation and fails only during the run. That is
  // why the status is 500 here, while the manual-mask route answers 422 for an unknown block.
  auto failed = post_json("/apply-overrides/" + doc_id, {{"overrides", {override_json}}});
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(json::parse(failed->body)["detail"], "processing failed");
  SlotPtr slot = server_->app().state.session_manager->find_slot(doc_id);
  std::lock_guard lock(slot->mutex);
  EXPECT_EQ(slot->status, "error");
  // The reply says no more than "processing failed"; the slot itself keeps a message.
  EXPECT_TRUE(slot->error && !slot->error->empty());
}

TEST_F(MasksRoutesTest, DetectorSwitchesActOnTheRegistry) {
  struct Case {
    std::string body, content_type;
    int status;
    std::optional<bool> enabled;
  };
  // In a form, "1", "on" and "yes" switch on; an empty body or another spelling such as "TRUE"
  // switches off. JSON is stricter and wants a real boolean, so "yes" is refused there. From the
  // second to the sixth row the state flips each time, which a route ignoring the body would not
  // survive.
  for (const Case& c : std::vector<Case>{{"enabled=1", "application/x-www-form-urlencoded", 200, true},
                                         {"enabled=false", "application/x-www-form-urlencoded", 200, false},
                                         {"enabled=on", "application/x-www-form-urlencoded", 200, true},
                                         {"enabled=0", "application/x-www-form-urlencoded", 200, false},
                                         {"enabled=yes", "application/x-www-form-urlencoded", 200, true},
                                         {"", "application/x-www-form-urlencoded", 200, false},
                                         {"enabled=TRUE", "application/x-www-form-urlencoded", 200, false},
                                         {R"({"enabled":true})", "application/json", 200, true},
                                         {R"({"enabled":"yes"})", "application/json", 422, std::nullopt}}) {
    auto r = client_->Post("/detector/email/toggle", server_->page_headers(), c.body, c.content_type.c_str());
    ASSERT_EQ(r->status, c.status) << c.body;
    // A refused request has no switch state in its reply to compare.
    if (!c.enabled) continue;
    EXPECT_EQ(json::parse(r->body), json({{"name", "email"}, {"enabled", *c.enabled}})) << c.body;
    EXPECT_EQ(server_->app().state.detector_registry->is_enabled("email"), *c.enabled) << c.body;
  }
  EXPECT_EQ(client_->Post("/detector/nope/toggle", server_->page_headers(), "enabled=1",
                          "application/x-www-form-urlencoded")->status,
            404);
  // E-mail switched off: the next document keeps its addresses in clear text.
  client_->Post("/detector/email/toggle", server_->page_headers(), "enabled=0", "application/x-www-form-urlencoded");
  // The switch must be off before this upload, since detection runs while the document is
  // processed.
  const std::string doc_id = upload("letter.txt", kLetter);
  auto pv = client_->Get("/preview/" + doc_id, server_->page_headers());
  EXPECT_NE(json::parse(pv->body)["text_anonymized"].get<std::string>().find("glimmet@example.org"), std::string::npos);

  // The dialog: languages, categories inside them, readable names; the switch state shown.
  auto modal = client_->Get("/settings/modal", server_->page_headers(true));
  ASSERT_EQ(modal->status, 200);
  EXPECT_NE(modal->body.find("aria-labelledby=\"settings-title\""), std::string::npos);
  // The pattern allows only white space between the attribute and the closing bracket, so a
  // "checked" attribute placed there would make the search fail.
  EXPECT_TRUE(std::regex_search(modal->body, std::regex(R"(data-detector-toggle="email"\s*>)"))) << "shown off";
  // Each detector sits in its language's fieldset, the languages in the packs' order.
  auto fieldset_of = [&](const std::string& detector) {
    // Finds the detector's own element, then searches backwards for the nearest language marker,
    // which belongs to the enclosing fieldset. The quote after the equals sign keeps
    // "data-detector-toggle" from matching.
    const auto at = modal->body.find("data-detector=\"" + detector + "\"");
    if (at == std::string::npos) return std::string("missing");
    const auto start = modal->body.rfind("data-language=\"", at);
    // The marker is 15 characters long, so the value starts at start + 15 and runs to the next
    // quote. For "ru" the length works out as 2.
    return modal->body.substr(start + 15, modal->body.find('"', start + 15) - start - 15);
  };
  for (auto [detector, language] : std::vector<std::pair<std::string, std::string>>{
           {"person_ru", "ru"}, {"company_en", "en"}, {"person_es", "es"}, {"company_es", "es"},
           {"legal_identifier_es", "es"}, {"person_de", "de"}, {"company_de", "de"}, {"legal_identifier_de", "de"},
           {"person_it", "it"}, {"company_it", "it"}, {"legal_identifier_it", "it"}, {"email", "any"},
           {"address", "any"}, {"inn", "any"}})
    EXPECT_EQ(fieldset_of(detector), language) << detector;
  std::vector<std::string> order;
  // Takes two characters after each marker, which is why "any" appears as "an" in the expected
  // order. The step past the match keeps find() from returning the same place again.
  for (std::size_t at = 0; (at = modal->body.find("data-language=\"", at)) != std::string::npos; ++at)
    order.push_back(modal->body.substr(at + 15, 2));
  EXPECT_EQ(order, (std::vector<std::string>{"ru", "en", "es", "de", "it", "an"}));
  EXPECT_NE(modal->body.find("<legend>Немецкий</legend>"), std::string::npos);
  EXPECT_NE(modal->body.find("Контакты"), std::string::npos);
}

// A trailing language or country code moves into brackets, and known abbreviations such as BIC or
// SNILS stay in capitals. The category cannot come from the type alone: BIC, contract number and
// SNILS are all NUMBER yet land in three different categories. An unknown name ends up in "other".
TEST(DetectorSettings, ReadableNamesAndCategories) {
  for (auto [name, type, label, category] :
       std::vector<std::tuple<std::string, TokenType, std::string, std::string>>{
           {"person_ru", TokenType::PERSON, "Person (RU)", "people"},
           {"bic_ru", TokenType::NUMBER, "BIC (RU)", "financial"},
           {"contract_number", TokenType::NUMBER, "Contract Number", "documents"},
           {"person_de", TokenType::PERSON, "Person (DE)", "people"},
           {"company_it", TokenType::COMPANY, "Company (IT)", "companies"},
           {"legal_identifier_es", TokenType::NUMBER, "Legal Identifier (ES)", "personal_ids"},
           {"rfc_mx", TokenType::NUMBER, "RFC (MX)", "personal_ids"},
           {"PASSPORT_RU", TokenType::NUMBER, "Passport (RU)", "personal_ids"},
           {"snils", TokenType::NUMBER, "SNILS", "personal_ids"},
           {"crypto_wallet", TokenType::CRYPTO, "Crypto Wallet", "financial"},
           {"something_new", TokenType::CUSTOM, "Something New", "other"}}) {
    EXPECT_EQ(humanize_detector_name(name), label) << name;
    EXPECT_EQ(detector_category(name, type), category) << name;
  }
  // The order is part of the expectation, and "contact" is covered here because no row above uses
  // it.
  std::vector<std::string> keys;
  for (const auto& c : detector_categories()) keys.push_back(c.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"people", "companies", "personal_ids", "financial", "contact", "documents",
                                            "other"}));
}

// Every detector of the default registry is listed once, under the language of its pack.
TEST(DetectorSettings, TheRegistryGroupedByLanguage) {
  auto registry = default_detector_registry();
  const auto groups = detector_groups(detector_items(*registry));
  std::vector<std::string> languages;
  std::map<std::string, std::string> language_of;
  // emplace() reports false for a name already in the map, so a detector listed twice fails here.
  // The size comparison further down catches one that is left out; together they prove each is
  // listed once.
  for (const auto& g : groups) {
    languages.push_back(g.language);
    for (const auto& [category, members] : g.categories)
      for (const auto& item : members) EXPECT_TRUE(language_of.emplace(item.name, g.language).second) << item.name;
  }
  // The empty code is the group of detectors that belong to no language, placed last.
  EXPECT_EQ(languages, (std::vector<std::string>{"ru", "en", "es", "de", "it", ""}));
  EXPECT_EQ(language_of.size(), registry->all().size());
  // This lookup adds an empty entry for a name that is absent, so it has to come after the size
  // comparison.
  for (const auto* pack : language::default_registry().all_packs())
    for (const auto& d : pack->ner_detectors) EXPECT_EQ(language_of[d->name()], pack->code) << d->name();
  for (const char* every : {"address", "email", "date", "person_title"}) EXPECT_EQ(language_of[every], "") << every;
}

TEST_F(MasksRoutesTest, StrictModeSwitchIsSavedAndPaneIsNativeOnly) {
  const fs::path settings = server_->dir() / "settings" / "settings.json";
  // The request has no body: each call flips the switch, and it starts off, hence true and then
  // false. The file is read as soon as the reply arrives, so the new value has to be saved before
  // the server answers.
  for (bool expected : {true, false}) {
    auto r = client_->Post("/settings/strict-mode/toggle", server_->page_headers(), "", "text/plain");
    ASSERT_EQ(r->status, 204);
    EXPECT_EQ(r->get_header_value("HX-Trigger"), "quorvel:strict-changed");
    EXPECT_EQ(server_->app().state.session_manager->strict_mode(), expected);
    EXPECT_EQ(json::parse(read_file(settings))["strict_mode"], expected);
  }
  EXPECT_EQ(client_->Post("/settings/pane", server_->page_headers(), "pane=privacy",
                          "application/x-www-form-urlencoded")->status,
            404);
  // The flag is changed while the server runs, and the same route that just gave 404 now validates
  // its input, so it is looked up per request.
  server_->app().state.mac_app = true;
  for (auto [body, status] : std::vector<std::pair<std::string, int>>{
           {"", 400}, {"pane=nowhere", 400}, {"pane=privacy", 204}}) {
    auto r = client_->Post("/settings/pane", server_->page_headers(), body, "application/x-www-form-urlencoded");
    EXPECT_EQ(r->status, status) << body;
  }
  EXPECT_EQ(json::parse(read_file(settings))["settings_pane"], "privacy");
  server_->app().state.mac_app = false;
}

TEST_F(MasksRoutesTest, FeedbackIsValidatedAndWrittenWithTheSlotsFormat) {
  EXPECT_EQ(client_->Get("/feedback/modal?trace_id=abc", server_->page_headers(true))->status, 200);
  auto empty = post_json("/feedback", {{"entity_text", ""}, {"feedback_type", "missed_entity"}});
  EXPECT_EQ(empty->status, 422);
  EXPECT_TRUE(json::parse(empty->body)["detail"].is_array());
  EXPECT_EQ(post_json("/feedback", {{"entity_text", "x"}, {"feedback_type", "praise"}})->status, 422);
  // The document id is unknown on purpose. The feedback is still accepted, and the record falls
  // back to "docx" and an empty language hint.
  auto ok = post_json("/feedback", {{"doc_id", "unknown"}, {"entity_text", "Glimmet"}, {"feedback_type", "missed_entity"},
                                    {"suggested_token_type", "person"}});
  ASSERT_EQ(ok->status, 200);
  EXPECT_EQ(json::parse(ok->body), json({{"status", "ok"}, {"feedback_type", "missed_entity"}}));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(logs())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // The whole file is parsed as one JSON value, so a second record would throw. This also shows
  // that the refused posts above were not logged.
  auto record = json::parse(read_file(files[0]));
  EXPECT_EQ(record["document_format"], "docx");
  EXPECT_EQ(record["language_hint"], "");
  // The type was sent in lower case and is stored in the form the log uses.
  EXPECT_EQ(record["token_type_chosen_by_user"], "PERSON");
  EXPECT_NO_THROW(audit::parse_feedback_line(read_file(files[0])));
}

// Every path that writes a record, over a document with known surfaces; then no log holds
// any of them (nor the upload's name, which error messages carry).
TEST_F(MasksRoutesTest, NoLogHoldsDocumentText) {
  // "Vorpal" occurs only in the name of the upload, and "Letter from" is ordinary text that no
  // detector marks, so the search covers more than the masked names.
  const std::vector<std::string> surfaces = {"Zorblax", "Quint", "Glimmet", "Asho", "glimmet@example.org",
                                             "Orvane", "Tesk",  "Letter from", "Vorpal"};
  const std::string doc_id = upload("Vorpal Glimmet.txt", kLetter);
  // Feedback of the three kinds, with context.
  for (const char* type : {"missed_entity", "false_positive", "wrong_token"})
    ASSERT_EQ(post_json("/feedback", {{"doc_id", doc_id}, {"entity_text", "Glimmet Asho"}, {"feedback_type", type},
                                      {"surrounding_before", "Letter from Zorblax Quint to "},
                                      {"surrounding_after", " (glimmet@example.org). Orvane Tesk"}})
                  ->status,
              200);
  // A dismissal (unmasking), a manual mask, a failed rerun (crash record).
  ASSERT_EQ(mask(doc_id, "line/0", 29, 41)->status, 200);
  ASSERT_EQ(client_->Post("/preview/" + doc_id + "/token/Person_1/unmask", server_->page_headers(), "", "text/plain")
                ->status,
            200);
  // The override carries a name from the letter as its selected text while its block does not
  // exist, so the run that fails has document text in hand when the crash is recorded.
  json bad = {{"format", "txt"}, {"token_type", "Person"}, {"selected_text", "Orvane Tesk"},
              {"text_anchor", {{"block_id", "line/9"}, {"char_offset_start", 0}, {"char_offset_end", 4}}}};
  ASSERT_EQ(post_json("/apply-overrides/" + doc_id, {{"overrides", {bad}}})->status, 500);
  // A failing first run: a Word file that is not a zip package, named after a person.
  const std::string broken = upload_broken("Orvane Tesk.docx");
  // The run must have ended before the logs are collected, or its crash record could be missed.
  EXPECT_EQ(wait_status(broken), "error");

  std::string all;
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(logs()))
    if (e.is_regular_file()) {
      all += read_file(e.path());
      ++files;
    }
  EXPECT_GE(files, 2);  // feedback and crash logs
  // These checks keep the test from passing on empty logs: the crash, the feedback and the
  // unmasking must really have been recorded before the absence of names means anything.
  EXPECT_NE(all.find("\"event\":\"crash\""), std::string::npos);
  EXPECT_NE(all.find("detector_overreach"), std::string::npos);
  EXPECT_NE(all.find("manual_unmask"), std::string::npos);
  for (const auto& s : surfaces) {
    EXPECT_EQ(all.find(s), std::string::npos) << s;
    std::string lower = s;
    // Text that was lowercased on its way to the log is searched for as well. The cast matters
    // because tolower() is undefined for negative char values.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(all.find(lower), std::string::npos) << lower;
  }
}

TEST(OpenFolderDetached, PassesTheFolderAsOneArgumentWithoutAShell) {
  testing::TempDir dir;
  const fs::path record = dir / "argv.txt";
  const fs::path opener = dir / "opener.sh";
  {
    std::ofstream out(opener);
    // The script prints each argument on a line of its own. It writes to a temporary name and
    // renames it at the end, so the polling below cannot pick up a half-written record.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".tmp'\nmv '"
        << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(opener, fs::perms::owner_all);
  // If a shell saw this name, it would split it at the semicolon, create "pwned" and expand the
  // part in brackets.
  const fs::path folder = dir / "logs; touch pwned $(id)";
  fs::create_directories(folder);
  ASSERT_TRUE(open_folder_detached(folder, opener.string()));
  // The opener runs on its own after the call returns, so the test waits up to five seconds for
  // its record.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One line means one argument; a name split at its spaces would give several.
  EXPECT_EQ(read_file(record), folder.string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_TRUE(open_folder_detached(folder, "/nonexistent/opener"));  // started; the opener's fate is not reported
}

}  // namespace
}  // namespace quorvel::webapp
