/*
 * Builds the local web application, serves it and takes it down again. create_app() constructs the
 * App, whose constructor fills the state that guards and routes read, and then adds static files,
 * guards, error answers and routes. bind() has to come before listen(), which blocks until the
 * server is stopped and runs the lifecycle check meanwhile. Work started through start_worker()
 * runs on detached threads that are counted, and the destructor waits for that count to reach zero
 * before it cleans up the session. The request helpers read query parameters and cookies from the
 * raw request.
 */
#include "webapp/app.h"
#include "webapp/request_body.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/install_paths.h"
#include "core/pipeline.h"
#include "webapp/matter.h"
#include "webapp/middleware/guards.h"
#include "webapp/processing.h"
#include "webapp/renderers.h"
#include "webapp/routes/routes.h"
#include "webapp/update_marker.h"

namespace quorvel::webapp {
namespace fs = std::filesystem;

namespace {

std::string trim(std::string s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Splits the variable at commas, trims each item and drops blank ones, so "a, ,b" yields "a" and
// "b". An unset variable yields an empty set.
std::set<std::string> extra_hosts_from_env() {
  std::set<std::string> out;
  const char* env = std::getenv("QUORVEL_EXTRA_ALLOWED_HOSTS");
  if (!env) return out;
  std::string value = env;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string item = trim(value.substr(start, comma - start));
    if (!item.empty()) out.insert(item);  // not lower-cased: an entry with capitals never matches
    // After the last item comma equals the length, so start moves one past it and the loop ends.
    start = comma + 1;
  }
  return out;
}

// Falls back to 100 when the variable is unset, is no number or does not fit, since stoll throws
// for the last two. A negative number becomes 0.
long long upload_limit_mb_at_start() {
  const char* env = std::getenv("QUORVEL_MAX_UPLOAD_MB");
  if (!env) return 100;
  try {
    std::size_t used = 0;
    long long v = std::stoll(env, &used);
    // Refuses trailing text: for "50MB" stoll reads 2 of 4 characters, so the result is 100, not
    // 50.
    if (used != std::string(env).size()) return 100;
    return v < 0 ? 0 : v;
  } catch (...) {
    return 100;
  }
}

}  // namespace

std::optional<std::string> AppState::default_language() const {
  std::lock_guard lock(mutex_);
  return default_language_;
}

void AppState::set_default_language(std::optional<std::string> lang) {
  std::lock_guard lock(mutex_);
  // An unsupported code is stored as no default at all; it does not leave the former value in
  // place.
  if (lang && !is_ui_language(*lang)) lang.reset();
  default_language_ = std::move(lang);
}

fs::path resource_dir() { return quorvel::share_dir() / "webapp"; }

std::string app_version() {
  const char* env = std::getenv("QUORVEL_APP_VERSION");
  if (env) {
    std::string v = trim(env);
    if (!v.empty()) return v;
  }
  return quorvel::version();
}

// ---------------------------------------------------------------------------------------
// Request helpers

std::string percent_decode(std::string_view s, bool plus_as_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape is decoded only when two hex digits follow, so "%4" at the end or "%zz" stays as
    // it is. "%41" gives 4 * 16 + 1 = 65, the letter A. Decoded output is not scanned again:
    // "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first parameter with the name wins. A caller can tell "?x" or "?x=", which give an empty
// string, from a missing parameter, which gives nullopt.
std::optional<std::string> query_param(const httplib::Request& req, const std::string& name) {
  std::string_view target = req.target;
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  auto hash = query.find('#');
  if (hash != std::string_view::npos) query = query.substr(0, hash);
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(start, amp - start);
    std::size_t eq = pair.find('=');
    // Without "=" eq is npos and the whole pair is the key. Keys are decoded before they are
    // compared, so an escaped name matches too.
    std::string key = percent_decode(pair.substr(0, eq), true);
    if (key == name) return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    start = amp + 1;
  }
  return std::nullopt;
}

// Goes through every Cookie header and returns the first exact name match. Spaces around the pair
// and one pair of enclosing quotes are dropped, and nothing is percent-decoded: 'a=1; b="x y"'
// gives "x y" for b.
std::optional<std::string> cookie_value(const httplib::Request& req, const std::string& name) {
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view header = it->second;
    std::size_t start = 0;
    while (start < header.size()) {
      std::size_t semi = header.find(';', start);
      if (semi == std::string_view::npos) semi = header.size();
      std::string_view pair = header.substr(start, semi - start);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
        std::string_view value = pair.substr(eq + 1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
      }
      start = semi + 1;
    }
  }
  return std::nullopt;
}

void send_json(httplib::Response& res, const nlohmann::json& body, int status) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_html(httplib::Response& res, const std::string& html, int status) {
  res.status = status;
  res.set_content(html, "text/html; charset=utf-8");
}

bool is_hx_request(const httplib::Request& req) { return req.get_header_value("HX-Request") == "true"; }

// ---------------------------------------------------------------------------------------
// App

App::App(const AppOptions& options) : resources_(options.resources.value_or(resource_dir())) {
  // The catalogues come first because the templates are built with them.
  state.catalogs = std::make_shared<Catalogs>(resources_ / "i18n");
  state.templates = std::make_unique<Templates>(resources_ / "templates", state.catalogs);
  state.session_manager = std::make_unique<SessionManager>(std::nullopt, options.upload_dir_prefix);
  state.session_manager->initialize(options.strict_mode);
  state.detector_registry = default_detector_registry();
  state.processing_queue = std::make_unique<ProcessingQueue>(*this);
  state.processing_queue->set_parallel(load_matter_limits().parallel_files);
  state.extra_allowed_hosts = extra_hosts_from_env();
  state.app_version = app_version();
  state.set_default_language(options.default_language);
  state.network_status = options.network_status;
  // A status handed in through the options is kept. Otherwise the probe runs only when update
  // checks are on, and the offline status is used when they are off.
  if (!state.network_status) state.network_status = options.check_updates ? probe() : offline_status();
  if (options.check_updates) state.update_failure = read_update_failure_at_start();
  state.lifecycle = std::make_unique<Lifecycle>();
  state.request_shutdown = [] { ::kill(::getpid(), SIGTERM); };

  // Keeps at least 4 threads however few are asked for, because an open progress stream occupies
  // one for as long as it lasts.
  const std::size_t threads = std::max<std::size_t>(options.server_threads, 4);
  // The server takes ownership of the pool returned here and deletes it when it stops listening.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  std::size_t payload = options.max_payload_bytes;
  // With the default limit of 100 this is (100 + 16) * 1048576 = 121634816 bytes. The variable is
  // read once here, so raising it later does not raise this bound.
  if (payload == 0) payload = static_cast<std::size_t>(upload_limit_mb_at_start()) * 1024 * 1024 + (16u << 20);
  server.set_payload_max_length(payload);
  server.set_keep_alive_timeout(2);
  server.set_read_timeout(30);
  server.set_write_timeout(30);
}

// The order matters: the server stops first so that requests bring no new work, then the queue
// stops handing out files, then the running workers are waited for. Only after that is the session
// cleaned up, because workers may still be using it.
App::~App() {
  server.stop();
  // A matter's files still waiting are not run: stopping waits only for the runs under way.
  state.processing_queue->stop();
  std::unique_lock lock(workers_mutex_);
  workers_done_.wait(lock, [this] { return workers_ == 0; });
  lock.unlock();
  state.session_manager->cleanup();
}

int App::bind(int port) {
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  // Only a successful bind is recorded; after a failure state.port keeps its earlier value, -1 at
  // the start.
  if (bound > 0) state.port.store(bound);
  return bound;
}

bool App::listen() {
  // The lifecycle check loop runs exactly while the server serves.
  lifecycle_loop_.start(
      [this]() -> std::optional<std::string> {
        auto reason = state.lifecycle->check(state.mac_app, any_processing());
        if (reason) std::cerr << reason.value() << "\n";
        return reason;
      },
      [this] { state.request_shutdown(); });
  // Blocks while the server serves, so the check loop is stopped only after serving has ended,
  // whether that went well or not.
  bool ok = server.listen_after_bind();
  lifecycle_loop_.stop();
  return ok;
}

void App::stop() { server.stop(); }

// Copies the slot list under the manager's mutex and then locks the slots one by one, so the
// manager's mutex is not held while waiting for a busy slot. The shared pointers in the copy keep
// the slots alive meanwhile.
bool App::any_processing() const {
  SessionPtr session;
  try {
    session = state.session_manager->current();
  } catch (const std::logic_error&) {
    return false;  // no session: no slots
  }
  std::vector<SlotPtr> slots;
  {
    std::lock_guard lock(state.session_manager->mutex());
    slots = session->documents;
  }
  for (const auto& slot : slots) {
    std::lock_guard lock(slot->mutex);
    // The status alone is not enough: a slot with a task set counts as well, even if its status
    // does not say "processing".
    if (slot->status == "processing" || slot->processing_task) return true;
  }
  return false;
}

// The count goes up before the thread exists, so a destructor running right afterwards cannot see
// zero and leave too early.
void App::start_worker(std::function<void()> work) {
  {
    std::lock_guard lock(workers_mutex_);
    ++workers_;
  }
  try {
    std::thread([this, work = std::move(work)] {
      // An exception leaving a thread's function would end the whole process, so failures of the
      // work are logged and go no further.
      try {
        work();
      } catch (const std::exception& e) {
        std::cerr << "quorvel: worker failed: " << e.what() << "\n";
      } catch (...) {
        std::cerr << "quorvel: worker failed\n";
      }
      // The notification is sent with the mutex held. The destructor can leave its wait only once
      // this lock is released, so the mutex and the condition variable are still alive while they
      // are used here.
      std::lock_guard lock(workers_mutex_);
      --workers_;
      workers_done_.notify_all();
    }).detach();
  } catch (...) {
    // Reached when the thread could not be started: nobody else would lower the count then, and
    // the destructor would wait forever. The caller gets the exception.
    std::lock_guard lock(workers_mutex_);
    --workers_;
    workers_done_.notify_all();
    throw;
  }
}

std::size_t App::running_workers() const {
  std::lock_guard lock(workers_mutex_);
  return workers_;
}

// Needs a session, because the CSRF and session tokens come from it; current() throws
// std::logic_error when there is none, as any_processing() expects.
TemplateData App::base_context(const httplib::Request& req) {
  SessionPtr session = state.session_manager->current();
  TemplateData ctx;
  ctx.set("current_lang", current_lang());
  ctx.set("app_version", state.app_version);
  ctx.set("csrf_token", session->csrf_token);
  ctx.set("session_token", session->token);
  ctx.set("mac_app", state.mac_app);
  ctx.set("strict_mode", state.session_manager->strict_mode());
  add_network_context(ctx, state);
  TemplateList langs;
  for (const auto& [code, name] : kLanguages) {
    TemplateData l;
    l.set("code", code);
    l.set("name", name);
    l.set("current", code == current_lang());
    langs.push_back(l);
  }
  ctx.set("languages", langs);
  return ctx;
}

std::string App::render(const std::string& name, TemplateData context) {
  return state.templates->render(name, std::move(context));
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<App> create_app(const AppOptions& options) {
  auto app = std::make_unique<App>(options);
  App& a = *app;
  a.server.set_mount_point("/static", (a.resources() / "static").string());
  a.server.set_file_extension_and_mimetype_mapping("svg", "image/svg+xml");
  a.server.set_file_extension_and_mimetype_mapping("js", "text/javascript");
  guards::install(a);
  // HttpError is a runtime_error, so it has to be caught before std::exception, or a route's 404
  // would turn into a 500. For unexpected exceptions the message goes to stderr and the client
  // sees only the general text.
  a.server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    try {
      std::rethrow_exception(ep);
    } catch (const HttpError& e) {
      send_json(res, {{"detail", e.what()}}, e.status);
    } catch (const ValidationFailure& e) {
      send_validation_failure(res, e);
    } catch (const std::exception& e) {
      std::cerr << "quorvel: request failed: " << exception_class_name(e) << ": " << e.what() << "\n";
      send_json(res, {{"detail", "Internal Server Error"}}, 500);
    } catch (...) {
      send_json(res, {{"detail", "Internal Server Error"}}, 500);
    }
  });
  a.server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // Answers that already have a body or a content type, such as those from send_json(), pass
    // unchanged. An empty 413 gets {"detail": "file too large"}, and its status stays the same.
    if (!res.body.empty() || res.has_header("Content-Type")) return httplib::Server::HandlerResponse::Unhandled;
    std::string detail = res.status == 404   ? "Not Found"
                         : res.status == 413 ? "file too large"
                         : res.status == 405 ? "Method Not Allowed"
                         : res.status == 400 ? "Bad Request"
                                             : std::string("Error");
    res.set_content(nlohmann::json{{"detail", detail}}.dump(), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));
  register_routes(a);
  return app;
}

}  // namespace quorvel::webapp
