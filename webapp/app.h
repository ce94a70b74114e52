// The local web application: application state, the HTTP server with its guard chain and
// route groups, and the worker threads of processing runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/detection/base.h"
#include "webapp/i18n.h"
#include "webapp/lifecycle.h"
#include "webapp/network_status.h"
#include "webapp/processing.h"
#include "webapp/session.h"
#include "webapp/templates.h"

namespace quorvel::model_install {
class MacModelManager;
}

namespace quorvel::webapp {

struct AppOptions {
  bool strict_mode = false;
  // Probe the version manifest once and read the update-failure marker (never in the
  // desktop backend).
  bool check_updates = false;
  // A ready-made network status; wins over check_updates.
  std::optional<NetworkStatus> network_status;
  std::string upload_dir_prefix = "quorvel-webapp-";
  std::optional<std::string> default_language;  // kept only when "en" or "ru"
  // Where templates/, static/ and i18n/ live; default: resource_dir().
  std::optional<std::filesystem::path> resources;
  // Largest request the server reads (bytes); uploads are further limited by
  // QUORVEL_MAX_UPLOAD_MB, read on every upload.
  std::size_t max_payload_bytes = 0;  // 0: the upload limit at start-up plus 16 MiB
  // Worker threads of the HTTP server (each open progress stream holds one).
  std::size_t server_threads = 32;
};

// Application state read by guards and routes.
struct AppState {
  std::unique_ptr<SessionManager> session_manager;
  std::unique_ptr<Templates> templates;
  std::shared_ptr<Catalogs> catalogs;
  std::unique_ptr<DetectorRegistry> detector_registry;
  // Documents waiting for or in a processing run, a few at a time.
  std::unique_ptr<ProcessingQueue> processing_queue;
  // Bytes of parsed text the session's finished documents keep for review; past it the
  // oldest let theirs go and are parsed again when opened.
  std::atomic<std::size_t> held_text_budget{64u << 20};
  std::atomic<int> port{-1};  // -1: not bound yet
  std::set<std::string> extra_allowed_hosts;
  std::string app_version;
  bool mac_app = false;
  bool require_language_models = false;
  std::atomic<bool> allow_missing_language_models{false};
  std::atomic<bool> model_onboarding_dismissed{false};
  // The model download manager behind "/settings/languages/..." (set by the program that
  // serves the page; absent: no model delivery from the page).
  std::shared_ptr<model_install::MacModelManager> model_manager;
  // Fixed at start-up: the probe's answer (or the offline status) and the failure marker.
  std::optional<NetworkStatus> network_status;
  std::optional<nlohmann::json> update_failure;
  std::unique_ptr<Lifecycle> lifecycle;
  // Replacements of the update route's defaults (tests): start the updater, schedule the stop.
  std::function<void()> spawn_updater;
  std::function<void()> schedule_shutdown;
  // Stops the server as a termination signal would; default: SIGTERM to the own process.
  std::function<void()> request_shutdown;
  // Set by the desktop backend from its launcher's environment (shown in settings).
  bool mac_updates_configured = false;
  bool mac_auto_update_check = false;

  std::optional<std::string> default_language() const;
  void set_default_language(std::optional<std::string> lang);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> default_language_;
};

// A route failure: answered with `status` and {"detail": detail}.
struct HttpError : std::runtime_error {
  int status;
  HttpError(int status, const std::string& detail) : std::runtime_error(detail), status(status) {}
};

class App {
 public:
  explicit App(const AppOptions& options);
  ~App();  // stops the server, waits for running workers, removes the upload directory
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  AppState state;
  httplib::Server server;

  // Binds 127.0.0.1 (port 0: any free port), records the port in the state. Returns the
  // bound port, or -1.
  int bind(int port);
  // Serves until stop(); call after bind().
  bool listen();
  void stop();

  // Runs `work` on a new thread that the application waits for when it is destroyed.
  void start_worker(std::function<void()> work);
  std::size_t running_workers() const;
  // True while some document slot of the session is processing or waiting to.
  bool any_processing() const;

  // Renders a template; page routes start from base_context() and set their own keys.
  std::string render(const std::string& name, TemplateData context);
  // The base page context of every page and fragment inside the page frame.
  TemplateData base_context(const httplib::Request& req);
  const std::filesystem::path& resources() const { return resources_; }

 private:
  std::filesystem::path resources_;
  LifecycleLoop lifecycle_loop_;
  mutable std::mutex workers_mutex_;
  std::condition_variable workers_done_;
  std::size_t workers_ = 0;
};

// Builds the application: session (with its tokens), detector registry, templates,
// catalogues, static files, guards and routes.
std::unique_ptr<App> create_app(const AppOptions& options = {});

// Where the installed templates/, static/ and i18n/ are: $QUORVEL_SHARE_DIR/webapp, else
// the build's or installation's share directory.
std::filesystem::path resource_dir();

// The application version: $QUORVEL_APP_VERSION (trimmed) when set, else the build's.
std::string app_version();

// Helpers for route handlers.
void send_json(httplib::Response& res, const nlohmann::json& body, int status = 200);
void send_html(httplib::Response& res, const std::string& html, int status = 200);
bool is_hx_request(const httplib::Request& req);
// The request's query parameter from the raw target (never from a form body).
std::optional<std::string> query_param(const httplib::Request& req, const std::string& name);
std::optional<std::string> cookie_value(const httplib::Request& req, const std::string& name);
std::string percent_decode(std::string_view s, bool plus_as_space);

}  // namespace quorvel::webapp
