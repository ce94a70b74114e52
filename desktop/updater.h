// `quorvel updater`: started detached by the update route (POST "/update/apply") after which the
// server stops. It waits, downloads the package the version manifest offers, checks its SHA-256
// against the manifest before anything runs, upgrades the installed package through the system
// package manager, and starts the program again whether or not the upgrade worked. A failure
// is recorded in ~/.quorvel/last_update_failure.json for the next start to show.
//
// Manifest: {"version": "0.2.0", "deb": {"url": "https://...", "sha256": "<64 hex>"}, ...}
//
// Settings (environment):
//   QUORVEL_VERSION_URL         the manifest (else the build's setting)
//   QUORVEL_UPDATE_ELEVATION    "pkexec" (default), "sudo" (sudo -n) or "none"
//   QUORVEL_UPDATE_INSTALLER    the whole installer command as a JSON array of strings;
//                               "{deb}" stands for the downloaded package
//   QUORVEL_UPDATE_RELAUNCH     the relaunch command as a JSON array (default: <program> serve)
// Commands run from argument vectors, never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::desktop {

inline constexpr int kUpdaterStartDelaySeconds = 2;
inline constexpr int kUpgradeTimeLimitSeconds = 120;
inline constexpr std::size_t kMaxReasonOutput = 500;

struct CommandResult {
  enum class Outcome { kExited, kNotFound, kTimedOut, kOsError } outcome = Outcome::kExited;
  int exit_status = 0;
  std::string out, err;
  std::string os_error;
};

// Runs argv (PATH lookup for argv[0]) with standard input on /dev/null, capturing both
// outputs, killing its process group after `limit`.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::seconds limit);

// The installer command for `deb` from the settings above.
std::vector<std::string> installer_command(const std::filesystem::path& deb);
std::vector<std::string> relaunch_command();

struct UpdaterOptions {
  int start_delay_seconds = kUpdaterStartDelaySeconds;
  std::chrono::seconds upgrade_limit{kUpgradeTimeLimitSeconds};
};

// Download, verify and upgrade; returns the status (0 ok) and writes the marker on failure.
int upgrade(const UpdaterOptions& options = {});
// Starts the relaunch command detached; returns 0, or 1 with the marker written.
int relaunch();
// The whole run; returns the exit status.
int updater_main(const std::vector<std::string>& args);

}  // namespace quorvel::desktop
