// The catalogue of downloadable model packages and its validation rules.
//
// Entries are generated from models/*.tar.xz by scripts/model-catalog.py (sizes, archive
// SHA-256, model-data digest); the archive address is <base>/<package>-<version>.tar.xz with
// <base> from QUORVEL_MODEL_BASE_URL, else the project's release address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::model_install {

inline constexpr const char* MODEL_BASE_URL_ENV = "QUORVEL_MODEL_BASE_URL";
inline constexpr const char* DEFAULT_MODEL_BASE_URL = "https://releases.quorvel.org/models";

struct MacLanguageModel {
  std::string code;
  std::string label_key;
  std::string package;
  std::string version;
  std::string url;
  std::string sha256;
  std::int64_t compressed_size = 0;
  std::int64_t max_installed_size = 0;
  std::string runtime_requirement;
  std::vector<std::string> required_paths;
  std::string cli_distribution;
  std::string model_data_sha256;
  std::optional<std::string> archive_data_prefix;
  std::vector<std::pair<std::string, std::string>> archive_members;

  // The archive's file name in a bundle and at the release address.
  std::string archive_file_name() const { return package + "-" + version + ".tar.xz"; }
};

// The catalogue in row order (ru, en, es, de, it), with URLs below `base_url`.
std::vector<MacLanguageModel> catalog_for_base(std::string_view base_url);
// The catalogue with the base address of the environment (read once per call).
std::vector<MacLanguageModel> catalog();
// The entry of `code` in `entries`, or absent.
std::optional<MacLanguageModel> find_entry(const std::vector<MacLanguageModel>& entries, std::string_view code);
// The name of the archive in the source tree's models/ directory.
std::string source_archive_name(const MacLanguageModel& entry);

// Throws ModelInstallError("invalid_catalog") when `entry` breaks a catalogue rule.
void check_entry(const MacLanguageModel& entry);

// "/"-separated path without empty and "." segments; absent when absolute, empty or with "..".
std::optional<std::string> safe_relative_path(std::string_view path);
// True when the last component of `path` ends in a program-code extension (case-insensitive;
// a leading dot does not start an extension).
bool is_code_file(std::string_view path);

}  // namespace quorvel::model_install
