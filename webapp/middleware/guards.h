// The request guards every HTTP request passes, outermost first: no-store headers, host
// check (DNS rebinding), interface language, session token (query "t" or the session
// cookie), origin check, CSRF header. A rejection is answered with {"detail": message}.
#pragma once

#include <optional>
#include <set>
#include <string>

#include <httplib.h>

namespace quorvel::webapp {
class App;
struct AppState;
}  // namespace quorvel::webapp

namespace quorvel::webapp::guards {

inline constexpr const char* kSessionCookie = "quorvel_session";
inline constexpr const char* kTokenParam = "t";
inline constexpr const char* kCsrfHeader = "X-CSRF-Token";
inline constexpr const char* kLangCookie = "quorvel_lang";

struct Rejection {
  int status;
  std::string detail;
};

// Host header check: a parsable authority whose lower-cased host is "127.0.0.1",
// "localhost" or an extra allowed host, and whose port (when given) is the bound port
// (`port` < 0: not bound, any port).
bool host_allowed(const std::optional<std::string>& host_header, int port, const std::set<std::string>& extra_hosts);
// Origin check: exactly "http://127.0.0.1:<bound port>" ("http://127.0.0.1" while unbound).
bool origin_allowed(const std::string& origin, int port);
// The token a request supplies: a non-empty query "t", else the session cookie.
std::optional<std::string> supplied_token(const httplib::Request& req);
// The interface language of a request: cookie, application default, Accept-Language.
std::string request_language(const httplib::Request& req, const AppState& state);

// The whole chain on the request head; sets the request's language. nullopt: pass.
std::optional<Rejection> check_request(const httplib::Request& req, AppState& state);
// Headers on the response head: no-store always; the session cookie and CORS headers for
// requests that passed the token guard.
void finish_response(const httplib::Request& req, httplib::Response& res, AppState& state);

// Registers the chain on the application's server.
void install(App& app);

}  // namespace quorvel::webapp::guards
