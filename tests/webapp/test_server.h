// An in-process web application on 127.0.0.1 (ephemeral port) and a client for it.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "tests/support/temp_dir.h"
#include "webapp/app.h"

namespace quorvel::testing {

class TestServer {
 public:
  explicit TestServer(webapp::AppOptions options = {}) {
    ::setenv("QUORVEL_SETTINGS_PATH", (dir_ / "settings" / "settings.json").c_str(), 1);
    // Audit logs of the test's runs stay in its own directory.
    ::setenv("QUORVEL_STATE_DIR", (dir_ / "state").c_str(), 1);
    options.resources = std::filesystem::path(QUORVEL_SHARE_DIR) / "webapp";
    options.server_threads = 8;
    app_ = webapp::create_app(options);
    port_ = app_->bind(0);
    thread_ = std::thread([this] { app_->listen(); });
    for (int i = 0; i < 200 && !app_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~TestServer() {
    app_->stop();
    if (thread_.joinable()) thread_.join();
  }

  webapp::App& app() { return *app_; }
  int port() const { return port_; }
  std::string token() { return app_->state.session_manager->current()->token; }
  std::string csrf() { return app_->state.session_manager->current()->csrf_token; }
  const TempDir& dir() const { return dir_; }

  std::unique_ptr<httplib::Client> client() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_read_timeout(20, 0);
    c->set_connection_timeout(5, 0);
    return c;
  }
  // Headers of a request from the page: session cookie, CSRF token.
  httplib::Headers page_headers(bool hx = false) {
    httplib::Headers h{{"Cookie", "quorvel_session=" + token()}, {"X-CSRF-Token", csrf()}};
    if (hx) h.emplace("HX-Request", "true");
    return h;
  }

 private:
  TempDir dir_;
  std::unique_ptr<webapp::App> app_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace quorvel::testing
