// The update-failure marker ~/.quorvel/last_update_failure.json: written by the updater when
// an upgrade or the relaunch fails, read by the web application at start-up to show that the
// last update failed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::webapp {

// $HOME/.quorvel/last_update_failure.json
std::filesystem::path update_failure_marker_path();

// {"timestamp": ..., "reason": ...} with exactly these two string values, or nullopt when the
// file is missing, unreadable, not JSON, not an object, or either value is not a string.
std::optional<nlohmann::json> read_last_failure();
void clear_last_failure();
// The marker as the web application reads it at start-up: a reason naming the former
// distribution as not installed ("`quorvel` is not installed", "'quorvel' is not installed")
// is stale: the marker is deleted and nothing is returned.
std::optional<nlohmann::json> read_update_failure_at_start();
// Replaces the marker (directory created): the UTC time with microseconds and "+00:00", and
// the reason, indented by 2, non-ASCII written as is; atomically.
void write_last_failure(const std::string& reason);

}  // namespace quorvel::webapp
