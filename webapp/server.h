// `quorvel serve`: runs the web application on 127.0.0.1 until SIGINT or SIGTERM.
#pragma once

#include <string>
#include <vector>

namespace quorvel::webapp {

struct ServeOptions {
  int port = 0;  // 0: any free port
  bool open_browser = true;
};

// Parses "[--port N] [--no-browser]"; false with a message for anything else.
bool parse_serve_args(const std::vector<std::string>& args, ServeOptions& options, std::string& error);

// Binds, prints "Quorvel is running at http://127.0.0.1:PORT/?t=TOKEN", opens the browser
// when asked and one is available, serves, and stops gracefully on SIGINT/SIGTERM (the
// upload directory is removed). Returns the process exit status.
int serve(const ServeOptions& options);

}  // namespace quorvel::webapp
