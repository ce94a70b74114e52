// POST "/heartbeat", POST "/disconnect" (tab lifecycle; exempt from the CSRF check because
// the unload beacon cannot set headers) and POST "/update/apply" (hands over to the detached
// updater and stops the server).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "webapp/app.h"
#include "webapp/routes/routes.h"

// POSIX leaves this declaration to the program; it is passed to posix_spawn so that the updater
// inherits the server's environment.
extern char** environ;

namespace quorvel::webapp {

namespace {

// An empty, malformed or mistyped body gives nullopt instead of an error, so both tab routes still
// pass the call on and answer "ok".
std::optional<std::string> tab_id_of(const httplib::Request& req) {
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  auto it = body.find("tab_id");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Starts this same executable with the argument "updater", in a session of its own. Throws if the
// executable's path cannot be read or the spawn fails.
void spawn_detached_updater() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the program to start the updater");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Gives the child /dev/null for input, output and errors, so it does not hold on to the server's
  // terminal or pipes.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session has no controlling terminal, so a Ctrl-C meant for the server does not reach the
  // updater.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const std::string program = self.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("updater"), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number and does not report through errno, hence rc in the
  // exception. The actions and attributes are destroyed before that throw.
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start the updater");
  // Reaped by a thread of its own so that it never lingers as a zombie of the server.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

void register_lifecycle_routes(App& app) {
  app.server.Post("/heartbeat", [&app](const httplib::Request& req, httplib::Response& res) {
    app.state.lifecycle->heartbeat(tab_id_of(req));
    send_json(res, {{"status", "ok"}});
  });
  app.server.Post("/disconnect", [&app](const httplib::Request& req, httplib::Response& res) {
    app.state.lifecycle->disconnect(tab_id_of(req));
    send_json(res, {{"status", "ok"}});
  });
}

// Refusals come first, then the updater is started, then the shutdown is arranged. If starting the
// updater throws, no shutdown has been scheduled and the server keeps running.
void register_update_routes(App& app) {
  app.server.Post("/update/apply", [&app](const httplib::Request& req, httplib::Response& res) {
    AppState& state = app.state;
    if (state.mac_app) throw HttpError(409, "native updater required");
    if (!state.network_status) throw HttpError(503, "no network status available");
    if (!state.network_status->update_available()) throw HttpError(409, "no update available");
    if (state.spawn_updater)
      state.spawn_updater();
    else
      spawn_detached_updater();
    if (state.schedule_shutdown) {
      state.schedule_shutdown();
    } else {
      // Copied because the detached thread outlives this handler. The half-second delay gives the
      // overlay page below time to be sent before the server is asked to stop.
      auto request = state.request_shutdown;
      std::thread([request] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (request) request();
      }).detach();
    }
    send_html(res, app.render("_update_overlay.html", app.base_context(req)));
  });
}

}  // namespace quorvel::webapp
