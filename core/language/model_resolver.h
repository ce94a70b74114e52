// Where a language pack's NER model is, answered from the local file system only.
//
// Two kinds of source: an external model directory below the model root named by
// QUORVEL_MODEL_DIR (in the installed layout model delivery writes: current.json,
// <version>/install.json, <version>/model/), and a model package installed with the
// program: the directory <share>/models/<package>/ (see data_dir.h for <share>).
// Nothing here loads a model or touches the network; every call re-reads the
// environment and two small JSON files, so installs and removals are seen at once.
// Never throws: every failure is "absent".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::language {

inline constexpr const char* MODEL_DIR_ENV = "QUORVEL_MODEL_DIR";
inline constexpr const char* EXTERNAL_ONLY_ENV = "QUORVEL_EXTERNAL_MODELS_ONLY";

// Entries a model directory of the statistical NLP runtime must contain.
inline const std::vector<std::string> DEFAULT_MODEL_PATHS = {"config.cfg", "meta.json", "tokenizer"};

// A validated external model directory (path), or the name of a model package installed
// with the program (text). model_package_directory() turns the name into its directory.
using ModelSource = std::variant<std::filesystem::path, std::string>;

// True when `name` matches ^[a-z][a-z0-9_]*$ in full.
bool is_valid_package_name(std::string_view name);

std::optional<ModelSource> resolve_model_source(const std::string& package,
                                                const std::vector<std::string>& required_paths = DEFAULT_MODEL_PATHS,
                                                const std::optional<std::string>& alternate_package = std::nullopt);

// The validated model directory of `package` below `root`, independent of the environment.
std::optional<std::filesystem::path> external_model_path(const std::filesystem::path& root,
                                                         const std::string& package,
                                                         const std::vector<std::string>& required_paths =
                                                             DEFAULT_MODEL_PATHS);

// The installed directory of a model package (<share>/models/<package>/, the share
// directories searched in the order of share_dir_candidates()) when it exists and holds
// every required entry; absent otherwise. This is the package lookup of
// resolve_model_source.
std::optional<std::filesystem::path> model_package_directory(const std::string& package,
                                                             const std::vector<std::string>& required_paths =
                                                                 DEFAULT_MODEL_PATHS);

}  // namespace quorvel::language
