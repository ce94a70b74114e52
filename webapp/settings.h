// The per-user settings file: a JSON object at $QUORVEL_SETTINGS_PATH, or
// ~/.quorvel/settings.json. Reads are tolerant (any problem gives the defaults); writes keep
// unknown keys and replace the file atomically with owner-only permissions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::webapp::settings {

std::filesystem::path settings_path();
// The file's object; an empty object when the file is missing, unreadable, not JSON or not
// a JSON object. A file that is not a JSON object is renamed to "{name}.corrupt-{UTC time}"
// and an unreadable one left in place, each with a warning on the error stream.
nlohmann::ordered_json load_settings();

bool load_strict_mode();                      // truthiness of "strict_mode", false by default
std::optional<std::string> load_ui_language();  // "ru", "en" or nullopt
std::string load_settings_pane();             // one of the four panes, "detection" by default

void save_strict_mode(bool value);
// Throw std::invalid_argument "unsupported UI language: X" / "unsupported settings pane: X"
// without touching the file.
void save_ui_language(const std::string& value);
void save_settings_pane(const std::string& value);

// Stores one key: directory created with mode 0700, a temporary sibling written, synced,
// given mode 0600 and renamed over the file. Throws std::system_error when the file cannot
// be written; the temporary file is removed in every case.
void save_setting(const std::string& key, const nlohmann::ordered_json& value);

}  // namespace quorvel::webapp::settings
