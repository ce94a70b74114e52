// `quorvel backend --config FILE [--smoke-check]`: the loopback backend that a desktop
// launcher starts as a child with pipes. It selects the fail-closed desktop distribution,
// prepares the model root, sweeps orphaned upload directories, builds the web application,
// reserves a loopback port, prints one JSON ready line and serves until its standard input
// closes (or it receives SIGTERM/SIGINT).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/pdf_backends/settings.h"

namespace quorvel::webapp {
class App;
}

namespace quorvel::desktop {

inline constexpr const char* kDesktopDistribution = "rov-oza-dov";

// Expands "~", resolves the path to an absolute one, stores it in QUORVEL_DISTRIBUTION_CONFIG
// of `env` (the process environment when null) and resolves the PDF backend settings from
// there. Throws UnsupportedFormatError for a distribution other than "rov-oza-dov" (and the
// configuration's own errors).
PdfBackendSettings apply_runtime_config(const std::string& config_path, EnvMap* env = nullptr);

// {"event": "ready", "url": "http://127.0.0.1:<port>/?t=<token>"}, keys in that order, with
// ", " between members and ": " after keys (no line feed).
std::string startup_payload(int port, const std::string& token);

// The saved language when "en" or "ru"; else "ru" when the system language is exactly "ru";
// else "en".
std::string default_ui_language(const std::optional<std::string>& saved, const std::optional<std::string>& system);

// Reads `fd` in blocks of 4096 bytes until end of input or a read error, then calls `on_eof`
// once. The thread is detached: it may stay blocked until the process ends.
void start_parent_stdin_watch(int fd, std::function<void()> on_eof);

// Binds the application's server to 127.0.0.1 on a free port and makes it listen with a
// backlog of 2048. Returns the port; throws std::runtime_error when binding fails.
int reserve_loopback_socket(webapp::App& app);

// Steps 1..13 of a backend run; returns 0 after serving ended normally; throws on failure.
int serve(const std::string& config_path);

// The whole command: arguments after "backend". Returns the exit status (2: usage).
int backend_main(const std::vector<std::string>& args);

}  // namespace quorvel::desktop
