/*
 * Finds the model for a language package, first in an external root named by the environment, then
 * among the share directories. An external model counts only if a chain of records agrees:
 * current.json names the version, that version's install.json repeats package and version, and the
 * model directory lies inside the root with each required entry present. A failed check yields an
 * absent result instead of an exception, and nothing is cached, so each call looks at the file
 * system and environment again.
 */
#include "core/language/model_resolver.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/language/data_dir.h"
#include "core/text/utf8.h"

namespace quorvel::language {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// current.json and install.json are a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kMaxRecordBytes = 1 << 20;

bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// ^[0-9]+(?:\.[0-9]+){1,3}$
bool is_valid_version(std::string_view v) {
  int parts = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t dot = v.find('.', pos);
    std::string_view part = v.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (!is_ascii_digits(part)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts >= 2 && parts <= 4;
}

// Checks the form only; no file is hashed here.
bool is_lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The entry as a clean relative path ("./tokenizer" -> "tokenizer"), or absent when unsafe.
std::optional<fs::path> safe_relative(const std::string& entry) {
  if (entry.empty() || entry.front() == '/') return std::nullopt;
  fs::path out;
  std::size_t pos = 0;
  // Running while pos equals the size lets an entry with a trailing slash end on an empty segment,
  // which is skipped: "a//./b/" gives "a/b". An entry such as "." leaves nothing and is refused.
  while (pos <= entry.size()) {
    std::size_t slash = entry.find('/', pos);
    if (slash == std::string::npos) slash = entry.size();
    std::string segment = entry.substr(pos, slash - pos);
    pos = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    out /= segment;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<fs::path>> safe_entries(const std::vector<std::string>& required) {
  // An empty list is refused because all_present would accept any directory for it.
  if (required.empty()) return std::nullopt;
  std::vector<fs::path> out;
  for (const auto& r : required) {
    auto p = safe_relative(r);
    if (!p) return std::nullopt;
    out.push_back(*p);
  }
  return out;
}

// A file-system error counts as a missing entry, since the error_code overload of exists then
// returns false.
bool all_present(const fs::path& dir, const std::vector<fs::path>& entries) {
  std::error_code ec;
  for (const auto& e : entries)
    if (!fs::exists(dir / e, ec)) return false;
  return true;
}

std::optional<json> read_json_object(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  // The size is tested before reading, so an oversized file is never loaded into memory.
  if (ec || size > kMaxRecordBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !utf8::is_valid(bytes)) return std::nullopt;
  // With exceptions off, malformed JSON comes back as a discarded value, caught on the next line.
  json value = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

bool schema_is_one(const json& record) {
  auto it = record.find("schema");
  // Accepts 1 and 1.0, but not the string "1" or true.
  return it != record.end() && it->is_number() && !it->is_boolean() && *it == 1;
}

bool string_field_equals(const json& record, const char* key, const std::string& expected) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

std::optional<fs::path> expand_root(const fs::path& root) {
  std::string text = root.string();
  // Only "~" and "~/..." are expanded: with HOME=/home/u, "~/m" becomes "/home/u/m", while "~bob"
  // stays a literal name.
  if (!text.empty() && text.front() == '~' && (text.size() == 1 || text[1] == '/')) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    text = std::string(home) + text.substr(1);
  }
  std::error_code ec;
  // Resolves symbolic links and fails if the path does not exist. is_inside needs this resolved
  // form, as the model path is resolved too.
  fs::path real = fs::canonical(fs::path(text), ec);
  if (ec) return std::nullopt;
  return real;
}

// Compares whole components, so /srv/models2 is not inside /srv/models, as a string prefix test
// would claim. Both paths must already be canonical; a path equal to the root counts as inside.
bool is_inside(const fs::path& path, const fs::path& root) {
  auto root_it = root.begin();
  auto path_it = path.begin();
  for (; root_it != root.end(); ++root_it, ++path_it) {
    if (path_it == path.end() || *path_it != *root_it) return false;
  }
  return true;
}

std::optional<fs::path> external_check(const fs::path& root_in, const std::string& package,
                                       const std::vector<std::string>& required_paths) {
  auto entries = safe_entries(required_paths);
  if (!entries) return std::nullopt;
  auto root = expand_root(root_in);
  if (!root) return std::nullopt;

  const fs::path package_dir = *root / package;
  auto current = read_json_object(package_dir / "current.json");
  if (!current || !schema_is_one(*current) || !string_field_equals(*current, "package", package)) return std::nullopt;
  auto version_it = current->find("version");
  if (version_it == current->end() || !version_it->is_string()) return std::nullopt;
  const std::string version = version_it->get<std::string>();
  if (!is_valid_version(version)) return std::nullopt;

  const fs::path version_dir = package_dir / version;
  auto install = read_json_object(version_dir / "install.json");
  // The install record must name the same package and version as the directory it was reached
  // through, so a record copied from another version is refused.
  if (!install || !schema_is_one(*install) || !string_field_equals(*install, "package", package) ||
      !string_field_equals(*install, "version", version))
    return std::nullopt;
  auto digest = install->find("sha256");
  if (digest == install->end() || !digest->is_string() || !is_lower_hex_digest(digest->get_ref<const std::string&>()))
    return std::nullopt;

  std::error_code ec;
  // Resolving links before the containment test means that a "model" link leading out of the root
  // is refused.
  fs::path model = fs::canonical(version_dir / "model", ec);
  if (ec || !is_inside(model, *root) || !fs::is_directory(model, ec)) return std::nullopt;
  if (!all_present(model, *entries)) return std::nullopt;
  return model;
}

}  // namespace

// A lower-case letter, then lower-case letters, digits or underscores. Without dots or slashes,
// the name stays a single component when joined to a path.
bool is_valid_package_name(std::string_view name) {
  if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Applies the external checks to a root given by the caller, without consulting the share
// directories.
std::optional<fs::path> external_model_path(const fs::path& root, const std::string& package,
                                            const std::vector<std::string>& required_paths) {
  if (!is_valid_package_name(package)) return std::nullopt;
  return external_check(root, package, required_paths);
}

std::optional<fs::path> model_package_directory(const std::string& package,
                                                const std::vector<std::string>& required_paths) {
  if (!is_valid_package_name(package)) return std::nullopt;
  auto entries = safe_entries(required_paths);
  if (!entries) return std::nullopt;
  for (const auto& root : share_dir_candidates()) {
    std::error_code ec;
    fs::path dir = root / "models" / package;
    // A directory lacking a required entry does not end the search; the next share directory is
    // still tried.
    if (fs::is_directory(dir, ec) && all_present(dir, *entries)) return dir;
  }
  return std::nullopt;
}

std::optional<ModelSource> resolve_model_source(const std::string& package,
                                                const std::vector<std::string>& required_paths,
                                                const std::optional<std::string>& alternate_package) {
  if (!is_valid_package_name(package)) return std::nullopt;
  if (const char* root = std::getenv(MODEL_DIR_ENV); root && *root) {
    // Yields a directory, while a share-directory hit below yields the package name. The external
    // lookup uses `package`, never the alternate.
    if (auto dir = external_check(fs::path(root), package, required_paths)) return ModelSource(*dir);
  }
  // Reached when no external model was accepted; only the exact value "1" stops the search here.
  if (const char* only = std::getenv(EXTERNAL_ONLY_ENV); only && std::string_view(only) == "1") return std::nullopt;
  // The alternate replaces the package name rather than adding a second try: when it is set,
  // `package` is not looked up in the share directories.
  const std::string& candidate = alternate_package ? *alternate_package : package;
  if (!is_valid_package_name(candidate)) return std::nullopt;
  if (model_package_directory(candidate, required_paths)) return ModelSource(candidate);
  return std::nullopt;
}

}  // namespace quorvel::language
