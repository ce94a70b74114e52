// Opening a folder with the system's folder opener, as a detached process and without a
// shell: the folder is passed as one argument vector entry, never parsed as a command line.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::webapp {

// "open" on macOS, "xdg-open" elsewhere (Linux and every other POSIX system).
std::string default_folder_opener();

// Starts `opener folder` detached (double fork, new session, standard streams on /dev/null)
// and returns without waiting for it. The opener is looked up on PATH when it has no slash.
// False when the process could not be started at all; whether the opener succeeds is not
// reported.
bool open_folder_detached(const std::filesystem::path& folder, const std::string& opener = default_folder_opener());

// The logs folder the settings dialog opens: ~/Library/Logs/Quorvel in the native app,
// ~/.quorvel/logs otherwise.
std::filesystem::path logs_folder(bool mac_app);

}  // namespace quorvel::webapp
