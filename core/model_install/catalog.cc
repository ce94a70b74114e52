/*
 * Builds the list of installable language models from a compiled-in table and checks its entries.
 * catalog() chooses the base address, catalog_for_base turns each table row into a
 * MacLanguageModel with its download address, and find_entry selects one by code. Building does
 * not validate: check_entry is a separate call that throws on the first broken rule. It relies on
 * safe_relative_path, which reduces a path to one normal form or refuses it.
 */
#include "core/model_install/catalog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <set>

#include "core/model_install/install_error.h"

namespace quorvel::model_install {
namespace {

// Rows are initialized in field order, so a field moved here must move in the data too. `prefix`
// is dereferenced later: a row without one needs "", not null.
struct RawEntry {
  const char* code;
  const char* label_key;
  const char* package;
  const char* version;
  const char* source_archive;
  const char* sha256;
  long long compressed_size;
  long long max_installed_size;
  const char* runtime_requirement;
  std::vector<std::string> required_paths;
  const char* cli_distribution;
  const char* model_data_sha256;
  const char* prefix;
  std::vector<std::pair<std::string, std::string>> members;
};

// The table is built on the first call and shared by reference afterwards.
const std::vector<RawEntry>& raw_entries() {
  static const std::vector<RawEntry> entries = {
#include "core/model_install/catalog_data.inc"
  };
  return entries;
}

// Program code never belongs to model data: scripts and compiled modules of the languages a
// model package could smuggle in, and native shared objects our runtime could be tricked into
// loading.
constexpr std::array<std::string_view, 6> kCodeExtensions = {".py", ".pyc", ".pyo", ".so", ".dylib", ".dll"};

bool matches_name_pattern(std::string_view s) {  // ^[A-Za-z0-9_.-]+$
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
  });
}

// A SHA-256 digest is 32 bytes, hence 64 digits. Upper case is refused, which leaves one spelling
// per digest.
bool is_lower_hex64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Always throws, so the code after a failed check in check_entry never runs.
void fail() { throw ModelInstallError(reason::kInvalidCatalog); }

}  // namespace

// Codes are compared by text, and a new reason counts as not discarding until it is listed here.
bool is_discarding(const std::string& code) {
  static const std::set<std::string> codes = {reason::kCancelled,     reason::kInvalidSize,
                                              reason::kUnsafeArchive, reason::kDigestMismatch,
                                              reason::kInvalidArchive, reason::kArchiveTooLarge};
  return codes.count(code) > 0;
}

std::vector<MacLanguageModel> catalog_for_base(std::string_view base_url) {
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::vector<MacLanguageModel> out;
  for (const auto& r : raw_entries()) {
    MacLanguageModel m;
    m.code = r.code;
    m.label_key = r.label_key;
    m.package = r.package;
    m.version = r.version;
    m.sha256 = r.sha256;
    m.compressed_size = r.compressed_size;
    m.max_installed_size = r.max_installed_size;
    m.runtime_requirement = r.runtime_requirement;
    m.required_paths = r.required_paths;
    m.cli_distribution = r.cli_distribution;
    m.model_data_sha256 = r.model_data_sha256;
    // An empty prefix leaves the optional unset, which is how check_entry recognizes an entry that
    // lists its members.
    if (*r.prefix) m.archive_data_prefix = r.prefix;
    m.archive_members = r.members;
    // The file name comes from the entry itself, so the fields above are filled first.
    m.url = base + "/" + m.archive_file_name();
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<MacLanguageModel> catalog() {
  const char* base = std::getenv(MODEL_BASE_URL_ENV);
  // A variable that is set but empty counts as unset.
  return catalog_for_base(base && *base ? base : DEFAULT_MODEL_BASE_URL);
}

// Returns a copy, which stays valid after the list is gone; the first of several equal codes wins.
std::optional<MacLanguageModel> find_entry(const std::vector<MacLanguageModel>& entries, std::string_view code) {
  for (const auto& e : entries)
    if (e.code == code) return e;
  return std::nullopt;
}

// The archive name is not carried over into MacLanguageModel, so it is looked up again by package.
// A package outside the table gets "<package>.tar.xz".
std::string source_archive_name(const MacLanguageModel& entry) {
  for (const auto& r : raw_entries())
    if (entry.package == r.package) return r.source_archive;
  return entry.package + ".tar.xz";
}

// Empty and "." segments are dropped, so "a//./b/" becomes "a/b". A ".." is refused rather than
// resolved, even in "a/../b", and so is a path with nothing left, such as ".".
std::optional<std::string> safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::string out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += seg;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_code_file(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  // A name whose only dot comes first has no extension. "Module.PYC" is compared as ".pyc".
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(last.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(kCodeExtensions.begin(), kCodeExtensions.end(), ext) != kCodeExtensions.end();
}

void check_entry(const MacLanguageModel& e) {
  if (!matches_name_pattern(e.package) || !matches_name_pattern(e.version) || !matches_name_pattern(e.cli_distribution))
    fail();
  // rfind with position 0 tests only the start of the string, so a base address from the
  // environment must use https as well.
  if (e.url.rfind("https://", 0) != 0) fail();
  if (!is_lower_hex64(e.sha256) || !is_lower_hex64(e.model_data_sha256)) fail();
  if (e.compressed_size <= 0 || e.max_installed_size <= 0) fail();
  if (e.runtime_requirement.empty() || e.required_paths.empty()) fail();
  for (const auto& p : e.required_paths)
    if (!safe_relative_path(p)) fail();
  // Exactly one of prefix and member list must be given: both present or both absent makes the two
  // sides equal.
  if (e.archive_data_prefix.has_value() == !e.archive_members.empty()) fail();
  if (e.archive_data_prefix) {
    // Our archives keep a package's data directly below "<package>/".
    if (*e.archive_data_prefix != e.package + "/") fail();
    // With a prefix there is no member list to compare the required paths with.
    return;
  }
  std::set<std::string> sources, destinations;
  for (const auto& [src, dst] : e.archive_members) {
    if (!safe_relative_path(src) || !safe_relative_path(dst)) fail();
    // Destinations are compared in normal form, so "a/b" and "a//b" count as duplicates. The
    // dereference relies on the check above having thrown for a refused path.
    if (!sources.insert(src).second || !destinations.insert(*safe_relative_path(dst)).second) fail();
  }
  // Each required path must be the destination of some listed member.
  for (const auto& p : e.required_paths)
    if (!destinations.count(*safe_relative_path(p))) fail();
}

}  // namespace quorvel::model_install
