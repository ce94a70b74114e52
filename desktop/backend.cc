/*
 * Runs the backend command: it checks the arguments, pins the desktop configuration, serves the
 * web application on a loopback port and winds it down on request. backend_main blocks the
 * termination signals and starts the optional log capture before it calls serve, so that threads
 * created later inherit the blocked mask. serve hands settings on through environment variables,
 * binds the port, prints the ready line and then blocks in listen. A standard-input watch and a
 * signal waiter share one StopHandle with the serving thread, which detaches it before destroying
 * the application.
 */
#include "desktop/backend.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/install_paths.h"
#include "core/language/model_resolver.h"
#include "core/model_install/manager.h"
#include "desktop/error_report.h"
#include "desktop/orphan_sweep.h"
#include "desktop/sanitized_log.h"
#include "desktop/smoke.h"
#include "webapp/app.h"
#include "webapp/processing.h"
#include "webapp/settings.h"

namespace quorvel::desktop {
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: quorvel backend --config FILE [--smoke-check]\n"
    "\n"
    "Packaged loopback backend for the native desktop launcher.\n"
    "\n"
    "options:\n"
    "  --config FILE   the distribution configuration file (TOML)\n"
    "  --smoke-check   run an end-to-end packaged-runtime check and exit\n";

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// The slash after "~" is dropped because joining an absolute path would replace the home
// directory: "~/a.toml" with HOME=/home/u gives "/home/u/a.toml". Forms such as "~user/x", and any
// path when HOME is unset or empty, come back unchanged.
fs::path expand_user(const std::string& path) {
  if (path == "~" || path.rfind("~/", 0) == 0) {
    if (auto home = env_value("HOME"); home && !home->empty()) return fs::path(*home) / path.substr(path.size() > 1 ? 2 : 1);
  }
  return fs::path(path);
}

// Lets the standard-input watch and the signal waiter stop a server that may already be gone.
struct StopHandle {
  // stop() holds the lock for its whole call, so detach() waits for a stop in progress, and after
  // detach() returns nobody can reach the application through this handle.
  std::mutex mutex;
  webapp::App* app = nullptr;
  void stop() {
    std::lock_guard lock(mutex);
    if (app) app->stop();
  }
  void detach() {
    std::lock_guard lock(mutex);
    app = nullptr;
  }
};

// backend_main and serve block this set and the waiter passes it to sigwait, so the three must
// agree: a signal that is waited for but not blocked could still take its default action.
sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

PdfBackendSettings apply_runtime_config(const std::string& config_path, EnvMap* env) {
  fs::path path = expand_user(config_path);
  std::error_code ec;
  // Follows symbolic links in the part of the path that exists. If that fails, the fallback tidies
  // the text alone, so "/a/b/../c" becomes "/a/c" without looking at the disk.
  fs::path resolved = fs::weakly_canonical(fs::absolute(path), ec);
  if (ec) resolved = fs::absolute(path).lexically_normal();
  PdfBackendSettings settings;
  if (env) {
    (*env)["QUORVEL_DISTRIBUTION_CONFIG"] = resolved.string();
    settings = PdfBackendSettings::from_env(*env);
  } else {
    ::setenv("QUORVEL_DISTRIBUTION_CONFIG", resolved.c_str(), 1);
    settings = PdfBackendSettings::from_env();
  }
  // The check runs after the variable has been stored, so a caller that catches this error still
  // finds the path in its environment.
  if (settings.distribution != kDesktopDistribution)
    throw UnsupportedFormatError("Mac app requires distribution 'rov-oza-dov', got '" + settings.distribution + "'");
  return settings;
}

// dump() puts no spaces after separators, so the object is joined by hand to keep the documented
// spacing; dump() is still used to quote and escape the URL.
std::string startup_payload(int port, const std::string& token) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?t=" + token;
  return std::string("{\"event\": \"ready\", \"url\": ") + nlohmann::json(url).dump() + "}";
}

std::string default_ui_language(const std::optional<std::string>& saved, const std::optional<std::string>& system) {
  if (saved && (*saved == "en" || *saved == "ru")) return *saved;
  if (system && *system == "ru") return "ru";
  return "en";
}

// The callback is moved into the thread, so whatever it captures lives as long as the thread does.
// Bytes that arrive are discarded; the end of the stream is the message.
void start_parent_stdin_watch(int fd, std::function<void()> on_eof) {
  std::thread([fd, on_eof = std::move(on_eof)] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    on_eof();
  }).detach();
}

// The application's bind returns the port but not the descriptor, so the socket-option callback
// records the descriptor while binding.
int reserve_loopback_socket(webapp::App& app) {
  auto reuse_address = [](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  };
  std::atomic<int> fd{-1};
  app.server.set_socket_options([&fd, reuse_address](int sock) {
    reuse_address(sock);
    fd.store(sock);
  });
  int port = app.bind(0);
  // The first callback refers to the local fd, which dies on return, so it must be replaced by one
  // that captures no local variable.
  app.server.set_socket_options(reuse_address);
  if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
  // The server listens already; a second listen() only raises the backlog, so that requests
  // the launcher sends at once wait instead of being refused.
  if (fd.load() >= 0) ::listen(fd.load(), 2048);
  return port;
}

// The order matters: the environment is complete before the application is created, and the port
// is bound before the ready line names it.
int serve(const std::string& config_path) {
  apply_runtime_config(config_path);
  ::setenv("QUORVEL_MAC_APP", "1", 1);
  const char* model_dir = std::getenv(language::MODEL_DIR_ENV);
  // An empty value counts as unset here. After this line the variable has a value, which the later
  // getenv for the model manager relies on, since fs::path cannot be built from a null pointer.
  if (!model_dir || !*model_dir) ::setenv(language::MODEL_DIR_ENV, default_model_root().c_str(), 1);
  ::setenv(language::EXTERNAL_ONLY_ENV, "1", 1);
  const std::string lang = default_ui_language(webapp::settings::load_ui_language(), env_value("QUORVEL_SYSTEM_UI_LANGUAGE"));
  // Runs before the application is created with its own upload prefix; the sweep also spares
  // directories that carry this process's id.
  sweep_orphaned_upload_dirs();

  // Termination signals are taken by one waiting thread; every other thread blocks them
  // (backend_main blocked them before starting any thread).
  sigset_t set = termination_signals();
  // Repeats the block made by backend_main, which is harmless, and covers a direct caller of serve
  // for the threads started from here on.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a peer that has gone then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  webapp::AppOptions options;
  options.strict_mode = webapp::settings::load_strict_mode();
  options.check_updates = false;
  // The process id in the name lets a later sweep tell whether the owner still lives: process 4321
  // uses "quorvel-webapp-4321-".
  options.upload_dir_prefix = std::string(kUploadDirPrefix) + std::to_string(::getpid()) + "-";
  options.default_language = lang;
  std::unique_ptr<webapp::App> app = webapp::create_app(options);
  const int port = reserve_loopback_socket(*app);

  webapp::AppState& state = app->state;
  state.mac_app = true;
  {
    model_install::MacModelManager::Options models;
    models.root = fs::path(std::getenv(language::MODEL_DIR_ENV));  // set above
    state.model_manager = std::make_shared<model_install::MacModelManager>(models);
  }
  state.require_language_models = true;
  state.allow_missing_language_models = false;
  state.model_onboarding_dismissed = false;
  // An unset variable compares unequal to "1", so the flag is on for exactly "1" and off for
  // "true", "yes" or nothing.
  state.mac_updates_configured = env_value("QUORVEL_MAC_UPDATES_CONFIGURED") == "1";
  state.mac_auto_update_check = env_value("QUORVEL_MAC_AUTO_UPDATE_CHECK") == "1";

  // The launcher reads up to the line feed and standard output is normally a pipe, which is
  // buffered, so without the flush it could wait forever.
  std::cout << startup_payload(port, state.session_manager->current()->token) << "\n";
  std::cout.flush();

  // Shared ownership is needed because the standard-input thread is detached and may still hold
  // the handle after serve has returned.
  auto handle = std::make_shared<StopHandle>();
  handle->app = app.get();
  start_parent_stdin_watch(STDIN_FILENO, [handle] { handle->stop(); });
  // If the server ends for another reason, the SIGTERM sent below wakes this thread; its stop()
  // then finds a null pointer and does nothing.
  std::thread waiter([handle, set] {
    int sig = 0;
    sigwait(&set, &sig);
    handle->stop();
  });

  // Blocks until stop() is called or the server ends by itself. detach() must follow before app is
  // reset, or a late end of input could call into a destroyed object.
  app->listen();
  handle->detach();
  ::kill(::getpid(), SIGTERM);  // ends the signal waiter (the signal is blocked everywhere)
  waiter.join();
  app.reset();  // waits for running documents, removes the session's upload directory
  return 0;
}

// Options are handled left to right: --help returns at once, a repeated --config keeps the last
// value, and "--config" as the final argument is a usage error. "--config=" with nothing after it
// counts as given, with an empty path.
int backend_main(const std::vector<std::string>& args) {
  std::optional<std::string> config;
  bool smoke = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--smoke-check") {
      smoke = true;
    } else if (a == "--config" && i + 1 < args.size()) {
      config = args[++i];
    } else if (a.rfind("--config=", 0) == 0) {
      config = a.substr(9);
    } else {
      std::cerr << kUsage << "quorvel backend: error: "
                << (a == "--config" ? "argument --config: expected one argument" : "unrecognized arguments: " + a) << "\n";
      return 2;
    }
  }
  if (!config) {
    std::cerr << kUsage << "quorvel backend: error: the following arguments are required: --config\n";
    return 2;
  }

  // The smoke check returns before any signal mask or log capture is set up. An exception becomes
  // a failed report, so the caller still gets one line of JSON.
  if (smoke) {
    nlohmann::json report;
    try {
      report = run_smoke_check(*config);
    } catch (const std::exception& e) {
      report = {{"passed", false}, {"error", webapp::exception_class_name(e) + ": " + e.what()}};
    }
    std::cout << report.dump() << std::endl;
    // A report without "passed" yields null, which is not true, so it exits with 1.
    return report.value("passed", nlohmann::json()) == nlohmann::json(true) ? 0 : 1;
  }

  // Before any thread exists (the log's reader is one): a termination signal must reach the
  // server's waiter, never a thread that would let it kill the process.
  sigset_t set = termination_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // capture holds a reference to log, so it is declared second and destroyed first.
  std::unique_ptr<SanitizedRotatingLog> log;
  std::unique_ptr<ErrorStreamCapture> capture;
  if (auto path = env_value("QUORVEL_MAC_LOG_PATH"); path && !path->empty()) {
    try {
      log = std::make_unique<SanitizedRotatingLog>(expand_user(*path));
      capture = std::make_unique<ErrorStreamCapture>(*log);
    } catch (...) {
      print_error_report(std::cerr, std::current_exception());
      return 1;
    }
  }
  int status = 1;
  try {
    status = serve(*config);
  } catch (...) {
    // Printed while the capture is still active, so with a log configured the report passes
    // through the sanitiser; the reset below must come after it.
    print_error_report(std::cerr, std::current_exception());
    status = 1;
  }
  capture.reset();  // restores the error stream and closes the log
  return status;
}

}  // namespace quorvel::desktop
