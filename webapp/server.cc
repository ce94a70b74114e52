#include "webapp/server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/install_paths.h"
#include "core/model_install/manager.h"
#include "webapp/app.h"
#include "webapp/settings.h"

extern char** environ;

namespace quorvel::webapp {

bool parse_serve_args(const std::vector<std::string>& args, ServeOptions& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--no-browser") {
      options.open_browser = false;
    } else if (a == "--port" || a.rfind("--port=", 0) == 0) {
      std::string value;
      if (a == "--port") {
        if (++i >= args.size()) {
          error = "--port needs a number";
          return false;
        }
        value = args[i];
      } else {
        value = a.substr(7);
      }
      try {
        std::size_t used = 0;
        int p = std::stoi(value, &used);
        if (used != value.size() || p < 0 || p > 65535) throw std::out_of_range("port");
        options.port = p;
      } catch (...) {
        error = "--port needs a number from 0 to 65535";
        return false;
      }
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  return true;
}

namespace {

// Starts the desktop's URL opener, detached, when a graphical session is present.
void open_browser(const std::string& url) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) return;
  const char* opener = "/usr/bin/xdg-open";
  if (::access(opener, X_OK) != 0) return;
  pid_t pid;
  char* argv[] = {const_cast<char*>(opener), const_cast<char*>(url.c_str()), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  if (posix_spawn(&pid, opener, nullptr, &attr, argv, environ) == 0) {
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  }
  posix_spawnattr_destroy(&attr);
}

// The settings page installs language models into QUORVEL_MODEL_DIR (else the user's
// default model root) through one download manager; without it the page offers none.
void attach_model_manager(App& app) {
  const char* env = std::getenv("QUORVEL_MODEL_DIR");
  model_install::MacModelManager::Options o;
  o.root = env && *env ? std::filesystem::path(env) : default_model_root();
  try {
    app.state.model_manager = std::make_shared<model_install::MacModelManager>(o);
  } catch (const std::exception& e) {
    std::cerr << "quorvel: language models cannot be installed from the page: " << e.what() << "\n";
  }
}

}  // namespace

int serve(const ServeOptions& options) {
  // Signals are taken by one waiting thread; every other thread has them blocked.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  AppOptions app_options;
  app_options.strict_mode = settings::load_strict_mode();
  app_options.check_updates = true;  // one manifest probe per start (none when no address is set)
  std::unique_ptr<App> app;
  try {
    app = create_app(app_options);
  } catch (const std::exception& e) {
    std::cerr << "quorvel: cannot start the web application: " << e.what() << "\n";
    return 1;
  }
  attach_model_manager(*app);
  int port = app->bind(options.port);
  if (port <= 0) {
    std::cerr << "quorvel: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port) + "/?t=" + app->state.session_manager->current()->token;
  std::cout << "Quorvel is running at " << url << std::endl;
  if (options.open_browser) open_browser(url);

  // A signal can arrive before listen() has started, when stop() still finds nothing to
  // stop; the waiter keeps stopping until listen() has returned.
  std::atomic<bool> listen_returned{false};
  std::atomic<bool> signalled{false};
  std::thread waiter([&app, &listen_returned, &signalled, set] {
    int sig = 0;
    sigwait(&set, &sig);
    signalled = true;
    while (!listen_returned) {
      app->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  app->listen();
  listen_returned = true;
  // listen() also returns when the server failed; make sure the waiter can finish.
  if (!signalled) ::kill(::getpid(), SIGTERM);
  waiter.join();
  app.reset();  // waits for running documents, removes the upload directory
  return 0;
}

}  // namespace quorvel::webapp
