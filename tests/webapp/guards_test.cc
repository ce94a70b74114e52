// The request guards, driven with real HTTP requests on 127.0.0.1: host (DNS rebinding),
// session token (query and cookie), origin, CSRF, and no-store on every answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/webapp/test_server.h"
#include "webapp/middleware/guards.h"

namespace quorvel::webapp {
namespace {

using testing::TestServer;
namespace fs = std::filesystem;

// Checks the request guards in two ways: the host and origin rules are called directly with single
// values, and a running TestServer is sent requests whose status, JSON detail and headers are
// compared. Ordinary requests go through the httplib client; malformed ones, and answers whose
// exact header bytes matter, go through raw_request, and head_of cuts off the body before headers
// are searched. The session token is read from the server, and a successful reset replaces it, so
// a copy taken earlier no longer opens requests.
std::string detail(const httplib::Result& r) { return nlohmann::json::parse(r->body).value("detail", ""); }

// One raw request (for heads that the client library will not send, such as no Host).
std::string raw_request(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // An empty answer passes any check that some text is absent, so callers also need a check for
    // something that must be present, such as the status.
    return "";
  }
  ::send(fd, request.data(), request.size(), 0);
  std::string out;
  char buf[4096];
  // recv may deliver the answer in pieces, so they are joined until it returns 0 (closed) or -1.
  // The limit counts reads, not time: a request that does not ask for the connection to be closed
  // can leave recv waiting.
  for (int i = 0; i < 100; ++i) {  // bounded: the server closes after "Connection: close"
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(HostAllowed, AuthorityRules) {
  const std::set<std::string> extra = {"quorvel.test", "Upper.Test"};
  struct Case {
    // nullopt stands for a request with no Host header at all, kept apart from an empty one; both
    // are refused.
    std::optional<std::string> host;
    int port;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8000", 8000, true},
      {"127.0.0.1", 8000, true},        // no port: accepted whatever the bound port
      {"localhost:8000", 8000, true},
      {"LOCALHOST:8000", 8000, true},   // compared in lower case
      {"localhost:8001", 8000, false},  // wrong port
      {"127.0.0.1:9", -1, true},        // not bound yet: any port
      {"evil.example:8000", 8000, false},
      {"quorvel.test", 8000, true},
      {"QUORVEL.TEST", 8000, true},
      {"upper.test", 8000, false},  // an extra host written with capitals never matches
      {"127.0.0.1:abc", 8000, false},
      {"127.0.0.1:70000", 8000, false},
      {":8000", 8000, false},
      {"", 8000, false},
      {std::nullopt, 8000, false},
      {"user@127.0.0.1", 8000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guards::host_allowed(c.host, c.port, extra), c.allowed) << c.host.value_or("<none>") << " port " << c.port;
}

TEST(OriginAllowed, OnlyOwnHttpOrigin) {
  EXPECT_TRUE(guards::origin_allowed("http://127.0.0.1:8000", 8000));
  EXPECT_FALSE(guards::origin_allowed("http://localhost:8000", 8000));
  EXPECT_FALSE(guards::origin_allowed("https://127.0.0.1:8000", 8000));
  EXPECT_FALSE(guards::origin_allowed("http://127.0.0.1:8001", 8000));
  // An origin without a port means the scheme's default, 80 for http, so it is not the server on
  // 8000.
  EXPECT_FALSE(guards::origin_allowed("http://127.0.0.1", 8000));
  EXPECT_FALSE(guards::origin_allowed("null", 8000));
  EXPECT_TRUE(guards::origin_allowed("http://127.0.0.1", -1));
  EXPECT_FALSE(guards::origin_allowed("http://127.0.0.1:8000", -1));
}

// Rows that break several rules at once pin the order of the guards: a POST with a foreign origin
// and neither token gets 401, and once the session token is added it gets 403 for the origin, not
// for the CSRF value. All rows share one server, so none may complete a reset, which would
// invalidate the token the later rows were built with.
TEST(Guards, ChainOrderStatusesAndNoStore) {
  TestServer server;
  auto c = server.client();
  const std::string t = server.token();
  const std::string own_origin = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    httplib::Headers headers;
    int status;
    std::string detail;  // "" for a passing request
  } cases[] = {
      {"foreign host with a valid token", "GET", "/?t=" + t, {{"Host", "evil.example"}}, 403, "host not allowed"},
      {"localhost with the wrong port", "GET", "/?t=" + t, {{"Host", "localhost:1"}}, 403, "host not allowed"},
      {"localhost with the bound port", "GET", "/?t=" + t,
       {{"Host", "localhost:" + std::to_string(server.port())}}, 200, ""},
      {"no token", "GET", "/", {}, 401, "invalid session token"},
      {"wrong token", "GET", "/?t=deadbeef", {}, 401, "invalid session token"},
      {"wrong query token beats a valid cookie", "GET", "/?t=deadbeef", {{"Cookie", "quorvel_session=" + t}}, 401,
       "invalid session token"},
      {"empty query token falls back to the cookie", "GET", "/?t=", {{"Cookie", "quorvel_session=" + t}}, 200, ""},
      {"cookie among others", "GET", "/session/status", {{"Cookie", "a=1; quorvel_session=" + t + "; b=2"}}, 200, ""},
      {"static file with the cookie only", "GET", "/static/app.css", {{"Cookie", "quorvel_session=" + t}}, 200, ""},
      {"static file without a token", "GET", "/static/app.css", {}, 401, "invalid session token"},
      {"token beats origin and csrf", "POST", "/session/reset", {{"Origin", "http://evil.example"}}, 401,
       "invalid session token"},
      {"localhost origin", "GET", "/?t=" + t, {{"Origin", "http://localhost:" + std::to_string(server.port())}}, 403,
       "origin not allowed"},
      {"null origin", "GET", "/?t=" + t, {{"Origin", "null"}}, 403, "origin not allowed"},
      {"origin before csrf", "POST", "/session/reset?t=" + t, {{"Origin", "http://evil.example"}}, 403,
       "origin not allowed"},
      {"post without csrf", "POST", "/session/reset?t=" + t, {{"Origin", own_origin}}, 403, "invalid csrf token"},
      {"post with a wrong csrf", "POST", "/session/reset?t=" + t, {{"X-CSRF-Token", "nope"}}, 403,
       "invalid csrf token"},
      {"csrf from a cookie does not count", "POST", "/session/reset?t=" + t,
       {{"Cookie", "X-CSRF-Token=" + server.csrf()}}, 403, "invalid csrf token"},
      {"heartbeat is csrf-exempt", "POST", "/heartbeat?t=" + t, {}, 200, ""},
      {"disconnect is csrf-exempt", "POST", "/disconnect?t=" + t, {}, 200, ""},
      {"heartbeat still needs the token", "POST", "/heartbeat", {}, 401, "invalid session token"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    httplib::Result r = k.method == "GET" ? c->Get(k.path, k.headers) : c->Post(k.path, k.headers, "", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status);
    // Passing answers are not parsed: detail expects JSON and parse throws on anything else, such
    // as the stylesheet.
    if (!k.detail.empty()) {
      EXPECT_EQ(detail(r), k.detail);
    }
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(r->get_header_value("Pragma"), "no-cache");
    // get_header_value looks at the first match only, so the count is what catches a second
    // Cache-Control added by a handler beside the guard's.
    EXPECT_EQ(r->get_header_value_count("Cache-Control"), 1u);
    // The cookie is set as soon as the session token is accepted, even if a later guard refuses: a
    // null origin with a valid token gives 403 and still a Set-Cookie. A refused host gets none,
    // even with a valid token.
    const bool passed_token = k.status != 401 && k.detail != "host not allowed";
    EXPECT_EQ(r->has_header("Set-Cookie"), passed_token);
  }
}

TEST(Guards, SessionCookieAndCorsHeaders) {
  TestServer server;
  auto c = server.client();
  const std::string t = server.token();
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  auto r = c->Get("/?t=" + t, {{"Origin", origin}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The whole value is compared, so a changed order, letter case or extra attribute fails here.
  EXPECT_EQ(r->get_header_value("Set-Cookie"), "quorvel_session=" + t + "; HttpOnly; Path=/; SameSite=lax");
  EXPECT_EQ(r->get_header_value("access-control-allow-origin"), origin);
  EXPECT_EQ(r->get_header_value("vary"), "Origin");
  // Without an Origin there are no CORS headers.
  r = c->Get("/?t=" + t);
  EXPECT_FALSE(r->has_header("access-control-allow-origin"));
}

TEST(Guards, MissingOrUnparsableHostOnTheWire) {
  TestServer server;
  const std::string t = server.token();
  // HTTP/1.0 allows a request without Host, so this one is well formed and the refusal has to come
  // from the guard, with its detail text and no-store header.
  std::string no_host = raw_request(server.port(), "GET /?t=" + t + " HTTP/1.0\r\nConnection: close\r\n\r\n");
  EXPECT_NE(no_host.find("403"), std::string::npos) << no_host.substr(0, 200);
  EXPECT_NE(no_host.find("host not allowed"), std::string::npos);
  EXPECT_NE(no_host.find("Cache-Control: no-store"), std::string::npos);
  std::string bad_port =
      raw_request(server.port(), "GET /?t=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(bad_port.find("host not allowed"), std::string::npos);
}

TEST(Guards, ExtraAllowedHostsFromTheEnvironment) {
  ::setenv("QUORVEL_EXTRA_ALLOWED_HOSTS", " quorvel.test , ,Caps.Test", 1);
  // The server picks up the variable while it is constructed, so it is set before this line and
  // can be cleared right after, which keeps it from reaching servers of later tests in the same
  // process.
  TestServer server;
  ::unsetenv("QUORVEL_EXTRA_ALLOWED_HOSTS");
  // The list is split at commas, spaces are trimmed and the blank entry is dropped, but capitals
  // are kept.
  EXPECT_EQ(server.app().state.extra_allowed_hosts, (std::set<std::string>{"quorvel.test", "Caps.Test"}));
  auto c = server.client();
  // Only the request's host is lowered: Quorvel.Test becomes quorvel.test and matches, while
  // caps.test on the next line never equals the stored Caps.Test.
  EXPECT_EQ(c->Get("/?t=" + server.token(), {{"Host", "Quorvel.Test"}})->status, 200);
  EXPECT_EQ(c->Get("/?t=" + server.token(), {{"Host", "caps.test"}})->status, 403);
}

TEST(Guards, FullResetIssuesNewTokensAndTheResetAnswerCarriesThem) {
  TestServer server;
  auto c = server.client();
  const std::string old_token = server.token();
  // The path has no ?t=, so page_headers has to supply the session token as well as the CSRF
  // value.
  auto r = c->Post("/session/reset", server.page_headers(), "", "text/plain");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  auto body = nlohmann::json::parse(r->body);
  const std::string new_token = body["token"];
  EXPECT_EQ(new_token.size(), 32u);
  EXPECT_EQ(body["csrf_token"].get<std::string>().size(), 32u);
  EXPECT_EQ(body["session_id"].get<std::string>().size(), 32u);
  EXPECT_NE(new_token, old_token);
  EXPECT_EQ(r->get_header_value("Set-Cookie"), "quorvel_session=" + new_token + "; HttpOnly; Path=/; SameSite=lax");
  // httplib's client stores no cookies, so these two requests stand or fall by the query token
  // alone.
  EXPECT_EQ(c->Get("/?t=" + old_token)->status, 401);
  EXPECT_EQ(c->Get("/?t=" + new_token)->status, 200);
}

// The head of a raw answer (up to the blank line), for checks that no header was injected.
std::string head_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n")); }

// Hostile bytes on the wire: traversal in the path and in an upload's file name, and CR/LF
// smuggled into header values, the query and a file name that comes back in a header.
TEST(Guards, TraversalAndHeaderInjectionOnTheWire) {
  TestServer server;
  const std::string t = server.token();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string cookie = "Cookie: quorvel_session=" + t + "\r\n";
  // In a raw string \r\n stays as backslash escapes, so the body is valid JSON on one line, and a
  // real CR LF appears only when the server decodes it.
  const std::string lang_body = R"({"lang": "en\r\nSet-Cookie: injected=1"})";
  struct Case {
    std::string name;
    std::string request;
    std::vector<int> statuses;  // any of these
  } cases[] = {
      {"dot segments out of the static directory", "GET /static/../../../../etc/passwd HTTP/1.1\r\n" + host + cookie,
       {400, 404}},
      {"encoded dot segments", "GET /static/%2e%2e/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + cookie, {400, 404}},
      {"encoded backslash segments", "GET /static/..%5c..%5c..%5cetc%5cpasswd HTTP/1.1\r\n" + host + cookie,
       {400, 404}},
      {"CR LF encoded in the query", "GET /?t=" + t + "%0d%0aSet-Cookie:%20injected=1 HTTP/1.1\r\n" + host, {401}},
      {"bare CR inside the Origin value",
       "GET /?t=" + t + " HTTP/1.1\r\n" + host + "Origin: http://127.0.0.1:" + std::to_string(server.port()) +
           "\rSet-Cookie: injected=1\r\n",
       {400, 403}},
      {"CR LF in a language that becomes a cookie",
       "POST /session/lang?t=" + t + " HTTP/1.1\r\n" + host + "X-CSRF-Token: " + server.csrf() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(lang_body.size()) +
           "\r\nConnection: close\r\n\r\n" + lang_body,
       {400}},
      // Last: a passing reset changes the session token.
      {"bare LF inside the CSRF value", "POST /session/reset?t=" + t + " HTTP/1.1\r\n" + host +
                                            "X-CSRF-Token: " + server.csrf() + "\nSet-Cookie: injected=1\r\n" +
                                            "Content-Length: 0\r\n",
       {200, 400, 403}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows without a body stop after their last header line and get the closing header and blank
    // line here. The row with a JSON body already has both; adding them again would put them after
    // the body.
    if (c.request.find("\r\n\r\n") == std::string::npos) c.request += "Connection: close\r\n\r\n";
    const std::string answer = raw_request(server.port(), c.request);
    const std::string head = head_of(answer);
    // "HTTP/1.1 " is 9 characters, so the code starts at offset 9 and "HTTP/1.1 404" gives 404. A
    // head of 12 characters or fewer gives 0, which no row accepts, so an empty answer fails.
    int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    EXPECT_TRUE(std::find(c.statuses.begin(), c.statuses.end(), status) != c.statuses.end()) << head;
    EXPECT_EQ(head.find("injected"), std::string::npos) << head;
    // An /etc/passwd file normally has a line starting with "root:", so this text would show that
    // a traversal got through.
    EXPECT_EQ(answer.find("root:"), std::string::npos);
  }

  // Upload names that climb out of the upload directory, or carry CR/LF, stay a plain file
  // inside it; downloading it later puts no raw CR/LF into the Content-Disposition header.
  auto client = server.client();
  // Paths compare as text, so the directory is resolved first to match the form of the slot's
  // input path below.
  const fs::path dir = fs::weakly_canonical(server.app().state.session_manager->upload_dir());
  // Where the "../" name and the absolute name would land if they were followed.
  const fs::path outside = dir.parent_path() / "quorvel-escaped.txt";
  const std::vector<std::string> names = {"../quorvel-escaped.txt", "..\\quorvel-escaped.txt",
                                          dir.parent_path().string() + "/quorvel-escaped.txt",
                                          "evil\r\nSet-Cookie: injected=1.txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The headers here, and the token for the download below, are asked of the server again: the
    // last row above may have reset the session and left t stale.
    auto r = client->Post("/upload", server.page_headers(), {{"file", "Text.\n", name, "text/plain"}});
    ASSERT_TRUE(r);
    EXPECT_FALSE(fs::exists(outside));
    if (r->status != 200) {  // refused: a bad name (400) or no file part left in the form (422)
      EXPECT_TRUE(r->status == 400 || r->status == 422) << r->status;
      continue;
    }
    const std::string doc_id = nlohmann::json::parse(r->body)["doc_id"];
    auto slot = server.app().state.session_manager->find_slot(doc_id);
    EXPECT_EQ(slot->input_path.parent_path(), dir);
    client->Post("/process/" + doc_id + "/start", server.page_headers(), "", "text/plain");
    // Processing goes on while this thread polls, for up to 500 waits of 10 ms, about 5 seconds.
    // "error" ends the wait too, and the 200 check on the download then decides.
    for (int i = 0; i < 500; ++i) {
      {
        // The inner block releases the mutex before the sleep, so the status can be changed
        // meanwhile.
        std::lock_guard lock(slot->mutex);
        if (slot->status == "preview" || slot->status == "error") break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Fetched over a plain socket because the client would hand back parsed headers, hiding the
    // line breaks being checked.
    const std::string answer = raw_request(server.port(), "GET /download/" + doc_id + "?t=" + server.token() + " HTTP/1.1\r\n" +
                                                               host + "Connection: close\r\n\r\n");
    const std::string head = head_of(answer);
    EXPECT_NE(head.find(" 200 "), std::string::npos) << head;
    EXPECT_EQ(head.find("injected"), std::string::npos) << head;
    // Each CR must begin a CR LF pair. head_of cuts before the blank line, so the last header line
    // leaves no half pair at the end.
    for (std::size_t p = head.find('\r'); p != std::string::npos; p = head.find('\r', p + 1))
      EXPECT_EQ(head.compare(p, 2, "\r\n"), 0) << head;
  }
}

}  // namespace
}  // namespace quorvel::webapp
