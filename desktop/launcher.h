// `quorvel desktop`: the Linux desktop launcher. It starts `quorvel backend --config
// <share>/desktop.toml` as a child with pipes (its error stream going to the sanitised log in
// the log folder), reads the one ready line, opens the page in the default browser
// (xdg-open, started with fork/exec), and closes the backend's standard input when the user
// quits (SIGINT, SIGTERM, SIGHUP), then waits for it. `quorvel desktop quorvel://open-log`
// (the desktop entry registers the quorvel: scheme) opens the log folder instead.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::desktop {

// $XDG_STATE_HOME/quorvel/logs, else ~/.local/state/quorvel/logs.
std::filesystem::path log_folder();

// Starts `argv` (PATH lookup) detached from the launcher, in a new session, with its
// standard streams on /dev/null; the child is reaped by a thread. False when it cannot start.
bool open_detached(const std::vector<std::string>& argv);

// The opener: QUORVEL_OPENER (one program) when set, else xdg-open.
std::string opener_program();

int launcher_main(const std::vector<std::string>& args);

}  // namespace quorvel::desktop
