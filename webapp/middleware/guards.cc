/*
 * Decides whether a request may reach the routes and which headers its response gets. install
 * hooks check_request in before routing and finish_response in after it. The two share t_mark, a
 * per-thread record that the token guard accepted the request, so both must run on the same
 * thread. The guards run in a fixed order and the first failure answers the request. Because the
 * mark is set between the token and origin checks, a later origin or CSRF rejection still leaves
 * the request marked as admitted.
 */
#include "webapp/middleware/guards.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "webapp/app.h"
#include "webapp/i18n.h"

namespace quorvel::webapp::guards {

namespace {

// What the pre-routing pass learnt about the request this thread is serving; consumed
// (and cleared) when that request's response head is written.
struct RequestMark {
  bool valid = false;
  std::string token;  // the session token the request was admitted with
};
thread_local RequestMark t_mark;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Empty text is not a number, so a bare trailing colon as in "localhost:" is refused. The unsigned
// char parameter matters because std::isdigit is undefined for negative values.
bool is_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Splits "host[:port]" (IPv6 in brackets). False when unparsable.
bool split_authority(const std::string& authority, std::string& host, std::optional<int>& port) {
  std::string rest = authority;
  // These characters would mean a path, user info or blanks, none of which belongs in a plain host
  // and port.
  if (rest.find_first_of("/?#@ \t") != std::string::npos) return false;
  std::string port_text;
  bool has_port = false;
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return false;
    host = rest.substr(1, close - 1);
    std::string tail = rest.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') return false;
      has_port = true;
      port_text = tail.substr(1);
    }
  } else {
    auto colon = rest.find(':');
    if (colon == std::string::npos) {
      host = rest;
    } else {
      host = rest.substr(0, colon);
      has_port = true;
      port_text = rest.substr(colon + 1);
    }
  }
  port.reset();
  if (has_port) {
    // Five digits at most keeps std::stoi within int; the range test then refuses values such as
    // 70000.
    if (!is_digits(port_text) || port_text.size() > 5) return false;
    int p = std::stoi(port_text);
    if (p > 65535) return false;
    port = p;
  }
  return true;
}

void reject(httplib::Response& res, const Rejection& r) {
  res.status = r.status;
  res.set_content(nlohmann::json{{"detail", r.detail}}.dump(), "application/json");
}

// Response headers are a multimap, so set_header alone would add a second line beside one a route
// had set.
void replace_header(httplib::Response& res, const std::string& name, const std::string& value) {
  res.headers.erase(name);
  res.set_header(name, value);
}

}  // namespace

bool host_allowed(const std::optional<std::string>& host_header, int port, const std::set<std::string>& extra_hosts) {
  if (!host_header) return false;
  std::string host;
  std::optional<int> given_port;
  if (!split_authority(*host_header, host, given_port)) return false;
  if (host.empty()) return false;
  std::string h = lower(host);
  // Only the header's host is lower-cased, so entries in extra_hosts must be lower case to match.
  if (h != "127.0.0.1" && h != "localhost" && extra_hosts.count(h) == 0) return false;
  // A Host without a port passes whatever the bound port is; only a port that is given must agree.
  if (port >= 0 && given_port && *given_port != port) return false;
  return true;
}

// Stricter than host_allowed: the comparison is case-sensitive, "localhost" does not match, and
// once a port is bound the origin must state it. The opaque origin "null" fails on the prefix.
bool origin_allowed(const std::string& origin, int port) {
  const std::string prefix = "http://";
  if (origin.rfind(prefix, 0) != 0) return false;
  std::string host;
  std::optional<int> given_port;
  if (!split_authority(origin.substr(prefix.size()), host, given_port)) return false;
  if (host != "127.0.0.1") return false;
  if (port < 0) return !given_port.has_value();
  return given_port && *given_port == port;
}

// A non-empty query token wins even when it is wrong: the cookie is not tried as a second chance,
// and check_request then answers 401.
std::optional<std::string> supplied_token(const httplib::Request& req) {
  auto q = query_param(req, kTokenParam);
  if (q && !q->empty()) return q;
  return cookie_value(req, kSessionCookie);
}

std::string request_language(const httplib::Request& req, const AppState& state) {
  auto cookie = cookie_value(req, kLangCookie);
  if (cookie && is_ui_language(*cookie)) return *cookie;
  auto preferred = state.default_language();
  if (preferred && is_ui_language(*preferred)) return *preferred;
  // A plain substring search that ignores order and weights: "en-US,en;q=0.9" gives "en", while
  // "en,ru;q=0.1", "de" and a missing header all give "ru".
  std::string accept = lower(req.get_header_value("Accept-Language"));
  if (accept.find("en") != std::string::npos && accept.find("ru") == std::string::npos) return "en";
  return "ru";
}

std::optional<Rejection> check_request(const httplib::Request& req, AppState& state) {
  // Threads serve many requests, so a mark left by an earlier one must be dropped before any guard
  // can return.
  t_mark = RequestMark{};
  // Host guard.
  std::optional<std::string> host;
  if (req.has_header("Host")) host = req.get_header_value("Host");
  if (!host_allowed(host, state.port.load(), state.extra_allowed_hosts)) return Rejection{403, "host not allowed"};
  // Language layer.
  set_lang(request_language(req, state));
  // Session token guard.
  const std::string token = state.session_manager->current()->token;
  auto supplied = supplied_token(req);
  if (!supplied || *supplied != token) return Rejection{401, "invalid session token"};
  t_mark = RequestMark{true, token};
  // Origin guard.
  if (req.has_header("Origin") && !origin_allowed(req.get_header_value("Origin"), state.port.load()))
    return Rejection{403, "origin not allowed"};
  // CSRF guard.
  const std::string& m = req.method;
  // Methods that only read need no CSRF header. The two named paths skip it as well, yet have
  // already passed the host, token and origin guards.
  if (m != "GET" && m != "HEAD" && m != "OPTIONS" && req.path != "/heartbeat" && req.path != "/disconnect") {
    const std::string csrf = state.session_manager->current()->csrf_token;
    if (!req.has_header(kCsrfHeader) || req.get_header_value(kCsrfHeader) != csrf)
      return Rejection{403, "invalid csrf token"};
  }
  return std::nullopt;
}

void finish_response(const httplib::Request& req, httplib::Response& res, AppState& state) {
  // Set ahead of the early returns, so rejected requests get the no-store headers too.
  replace_header(res, "Cache-Control", "no-store");
  replace_header(res, "Pragma", "no-cache");
  RequestMark mark = std::move(t_mark);
  // Moving from the mark leaves its valid flag true, so it has to be reset explicitly or it would
  // last into the next response on this thread.
  t_mark = RequestMark{};
  if (!mark.valid) return;
  // Admitted only if this very request carries the token it was admitted with.
  auto supplied = supplied_token(req);
  // Guards against a mark that belongs to another request: without the same token in this request,
  // no session cookie is handed out.
  if (!supplied || *supplied != mark.token) return;
  // The token is read from the session again, so if the session was replaced while the request
  // ran, the cookie carries the new token. emplace keeps cookies a route has set.
  res.headers.emplace("Set-Cookie", std::string(kSessionCookie) + "=" + state.session_manager->current()->token +
                                        "; HttpOnly; Path=/; SameSite=lax");
  if (req.has_header("Origin")) {
    std::string origin = req.get_header_value("Origin");
    if (origin_allowed(origin, state.port.load())) {
      res.headers.emplace("access-control-allow-origin", origin);
      res.headers.emplace("vary", "Origin");
    }
  }
}

void install(App& app) {
  AppState& state = app.state;
  // The handlers hold a reference to the state inside app, so app must outlive any request they
  // serve.
  app.server.set_pre_routing_handler([&state](const httplib::Request& req, httplib::Response& res) {
    auto rejection = check_request(req, state);
    if (!rejection) return httplib::Server::HandlerResponse::Unhandled;
    reject(res, *rejection);
    return httplib::Server::HandlerResponse::Handled;
  });
  app.server.set_post_routing_handler(
      [&state](const httplib::Request& req, httplib::Response& res) { finish_response(req, res, state); });
}

}  // namespace quorvel::webapp::guards
