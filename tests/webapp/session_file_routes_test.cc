// The page's session file: saved through the route it opens with the command line's reader,
// and a file opened through the route replaces the session's tokens; a wrong passphrase or a
// missing CSRF token changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/tokens/session_file.h"
#include "tests/webapp/test_server.h"

namespace quorvel::webapp {
namespace {

// Drives the save and open routes over HTTP against one in-process server, while reaching past the
// client into the current session's token mapping to seed, empty and inspect it. The saved
// response body becomes the upload for each later open request, so saving has to succeed first.
// The mapping is looked up again after each request, so the checks read whichever session is
// current by then.
TokenMapping& core_mapping(testing::TestServer& server) {
  return server.app().state.session_manager->current()->core_session.mapping;
}

TEST(SessionFileRoutes, SaveThenOpenCarriesTheTokens) {
  testing::TestServer server;
  server.app().state.session_manager->initialize();
  TokenMapping& mapping = core_mapping(server);
  mapping.add_surface("[Person_1]", "Zorblax Quint");
  mapping.by_key.emplace(CanonicalKey{"PERSON", "quint", "z", std::nullopt}, "[Person_1]");
  mapping.counters[TokenType::PERSON] = 1;
  auto client = server.client();

  httplib::MultipartFormDataItems pass = {{"passphrase", "matter pass", "", ""}};
  auto saved = client->Post("/session/file/save", server.page_headers(), pass);
  ASSERT_EQ(saved->status, 200) << saved->body;
  EXPECT_NE(saved->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  EXPECT_EQ(saved->body.find("Zorblax"), std::string::npos);
  // Has to run before the mapping is emptied below, since the reference still names the live one.
  EXPECT_EQ(tokens::open_session(saved->body, "matter pass", "f").mapping.by_token(), mapping.by_token());

  core_mapping(server) = TokenMapping{};
  struct Case {
    const char* what;
    httplib::Headers headers;
    std::string passphrase;
    int status;
    // Starting from an empty mapping, 0 means a refused request loaded nothing. The accepted case
    // comes last because its one token stays in the session.
    std::size_t tokens_after;
  } cases[] = {
      {"no csrf", {{"Cookie", "quorvel_session=" + server.token()}}, "matter pass", 403, 0},
      {"wrong passphrase", server.page_headers(), "other pass", 403, 0},
      {"right passphrase", server.page_headers(), "matter pass", 200, 1},
  };
  for (const auto& c : cases) {
    httplib::MultipartFormDataItems form = {{"session_file", saved->body, "matter.qvsession", "application/octet-stream"},
                                            {"passphrase", c.passphrase, "", ""}};
    auto r = client->Post("/session/file/open", c.headers, form);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    EXPECT_EQ(core_mapping(server).by_token().size(), c.tokens_after) << c.what;
  }
  // operator[] would insert 0 for a missing key, so a counter lost in the file shows up as 0
  // instead of 1.
  EXPECT_EQ(core_mapping(server).counters[TokenType::PERSON], 1);
  auto damaged = saved->body;
  // Flips a single bit mid-file and keeps the length. With the right passphrase this gives 422,
  // distinct from the 403 for a wrong one.
  damaged[damaged.size() / 2] ^= 0x20;
  httplib::MultipartFormDataItems form = {{"session_file", damaged, "m.qvsession", "application/octet-stream"},
                                          {"passphrase", "matter pass", "", ""}};
  auto r = client->Post("/session/file/open", server.page_headers(), form);
  EXPECT_EQ(r->status, 422);
  EXPECT_NE(nlohmann::json::parse(r->body)["detail"].get<std::string>().find("damaged"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::webapp
