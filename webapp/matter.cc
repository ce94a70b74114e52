/*
 * Turns browser-supplied paths into relative names, loads and stores the session limits, and packs
 * finished documents into one ZIP. Both the folder path and the joined path of an upload go
 * through normalize_upload_path, so what is shown can later serve as a base for
 * archive_member_name. That function can map two documents to one name, which unique_member_name
 * resolves through a set kept by the caller. Limits are held in bytes but stored and submitted in
 * megabytes, so each crossing shifts by 20 bits. write_matter_archive takes names as given and
 * does the real reading and writing when the archive is closed.
 */
#include "webapp/matter.h"

#include <zip.h>

#include <memory>
#include <stdexcept>

#include "core/text/utf8.h"
#include "webapp/settings.h"

namespace quorvel::webapp {
namespace fs = std::filesystem;

// Splits on "/" and rebuilds the path from the parts it keeps, so "a\b//./c.docx" becomes
// "a/b/c.docx". A ".." is refused outright rather than resolved, even where it would stay inside,
// as in "a/../b".
std::optional<std::string> normalize_upload_path(std::string_view raw) {
  if (raw.size() > kMaxPathBytes || !utf8::is_valid(std::string(raw))) return std::nullopt;
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  std::string path(raw);
  // Backslashes must be converted before the leading-slash test and the split, or "\x" and
  // "a\..\b" would pass as plain names.
  for (auto& c : path)
    if (c == '\\') c = '/';
  if (!path.empty() && path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The "<=" lets a path ending in "/" take one last turn with an empty part, which is skipped.
  // Without a further slash, start becomes size + 1 and the loop ends.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    // A drive ("C:") makes the path absolute on the sender's system.
    if (parts.empty() && part.size() == 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0])))
      return std::nullopt;
    parts.push_back(std::move(part));
  }
  if (parts.empty() || parts.size() > kMaxPathDepth) return std::nullopt;
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::optional<std::string> upload_display_path(std::string_view raw_path, const std::string& file_name) {
  std::string folders;
  if (!raw_path.empty()) {
    auto normal = normalize_upload_path(raw_path);
    if (!normal) return std::nullopt;
    auto slash = normal->rfind('/');
    if (slash != std::string::npos) folders = normal->substr(0, slash + 1);
  }
  // The whole path passes the same rules: it names a member of the download-all archive.
  auto shown = normalize_upload_path(folders + file_name);
  // Refuses a file name that normalising would alter: "x\y.docx" under "m/" gives "m/x/y.docx",
  // whose tail "x/y.docx" no longer equals the name sent.
  if (!shown || shown->substr(folders.size()) != file_name) return std::nullopt;
  return shown;
}

namespace {

template <class T>
T setting_or(const nlohmann::ordered_json& s, const char* key, T fallback, T low, T high) {
  auto it = s.find(key);
  if (it == s.end() || !it->is_number_integer()) return fallback;
  long long v = it->get<long long>();
  if (v < static_cast<long long>(low) || v > static_cast<long long>(high)) return fallback;
  return static_cast<T>(v);
}

}  // namespace

MatterLimits load_matter_limits() {
  const nlohmann::ordered_json s = settings::load_settings();
  MatterLimits limits;
  limits.max_files = setting_or<std::size_t>(s, "matter_max_files", limits.max_files, 1, kMaxFilesCeiling);
  // The default goes in as megabytes, 2048, because the setting is in megabytes; the chosen value
  // is shifted back to bytes below.
  const auto mb =
      setting_or<std::uintmax_t>(s, "matter_max_total_mb", limits.max_total_bytes >> 20, 1, kMaxTotalMbCeiling);
  limits.max_total_bytes = mb << 20;
  limits.parallel_files = setting_or<unsigned>(s, "matter_parallel_files", limits.parallel_files, 1, kParallelCeiling);
  return limits;
}

// Strict counterpart of load_matter_limits: a bad field throws instead of taking its default.
// Fields are checked in the order of the calls below, which decides the one reported when several
// are bad.
MatterLimits parse_matter_limits(const std::map<std::string, std::string>& fields) {
  auto number = [&](const char* key, unsigned long long high) {
    auto it = fields.find(key);
    // At most nine digits keeps std::stoull from overflowing, and the digits-only test shuts out
    // signs and spaces that it would otherwise accept.
    if (it == fields.end() || it->second.empty() || it->second.size() > 9 ||
        it->second.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument(key);
    unsigned long long v = std::stoull(it->second);
    if (v < 1 || v > high) throw std::invalid_argument(key);
    return v;
  };
  MatterLimits limits;
  limits.max_files = static_cast<std::size_t>(number("matter_max_files", kMaxFilesCeiling));
  limits.max_total_bytes = static_cast<std::uintmax_t>(number("matter_max_total_mb", kMaxTotalMbCeiling)) << 20;
  limits.parallel_files = static_cast<unsigned>(number("matter_parallel_files", kParallelCeiling));
  return limits;
}

// Writes the keys one after another, so an exception from a later call leaves the earlier ones
// already passed on. Megabytes are rounded down.
void save_matter_limits(const MatterLimits& limits) {
  settings::save_setting("matter_max_files", limits.max_files);
  settings::save_setting("matter_max_total_mb", limits.max_total_bytes >> 20);
  settings::save_setting("matter_parallel_files", limits.parallel_files);
}

std::string archive_member_name(const std::string& display_path, const fs::path& output_path) {
  auto slash = display_path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : display_path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? display_path : display_path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A leading dot belongs to the stem, so ".env" is not reduced to an empty name. The extension
  // comes from the output: "scan.pdf" with a ".docx" output gives "scan.anonymized.docx".
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return dir + stem + ".anonymized" + output_path.extension().string();
}

std::string unique_member_name(const std::string& name, std::set<std::string>& taken) {
  // The insert both tests and reserves the name, so one set must be shared by all members of an
  // archive. Comparison is case-sensitive.
  if (taken.insert(name).second) return name;
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  // A dot in a folder name is no extension: a second "v1.2/readme" becomes "v1.2/readme (2)", not
  // "v1 (2).2/readme". The next line does the same for a name that starts with its dot, such as
  // "a/.env".
  if (dot != std::string::npos && slash != std::string::npos && dot < slash) dot = std::string::npos;
  if (dot != std::string::npos && dot == (slash == std::string::npos ? 0 : slash + 1)) dot = std::string::npos;
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (taken.insert(candidate).second) return candidate;
  }
}

namespace {

// Frees an archive without writing it, so an exception thrown before zip_close leaves no
// half-built file at the target path.
struct Discard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Formats that are zip archives or compressed already are stored as they are.
bool stored_as_is(const fs::path& file) {
  std::string ext = file.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".docx" || ext == ".xlsx" || ext == ".pdf";
}

// 2000-01-01 00:00 UTC: no time of writing leaks into the archive.
constexpr time_t kFixedTime = 946684800;

}  // namespace

void write_matter_archive(const fs::path& zip_path, const std::vector<ArchiveMember>& members,
                          const std::string& report) {
  int code = 0;
  std::unique_ptr<zip_t, Discard> archive(zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  // No archive handle exists here to ask for a message, so the text is built from the bare error
  // code.
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw std::runtime_error("cannot create the archive: " + reason);
  }
  // Adds one entry. On success the archive owns the source; on failure it is still ours and must
  // be freed here. A name already in the archive makes zip_file_add fail, so duplicates throw.
  auto add = [&](const std::string& name, zip_source_t* source, bool store) {
    if (!source) throw std::runtime_error("cannot read " + name + ": " + zip_strerror(archive.get()));
    zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      throw std::runtime_error("cannot add " + name + ": " + zip_strerror(archive.get()));
    }
    auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive.get(), i, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    zip_file_set_mtime(archive.get(), i, kFixedTime, 0);
  };
  for (const auto& m : members)
    add(m.name, zip_source_file(archive.get(), m.file.c_str(), 0, -1), stored_as_is(m.file));
  // The buffer is not copied and the 0 keeps libzip from freeing it; report must outlive
  // zip_close, which it does as a parameter.
  add("report.jsonl", zip_source_buffer(archive.get(), report.data(), report.size(), 0), false);
  // A failed close leaves the handle open, so the message can still be read from it and the
  // deleter then discards it.
  if (zip_close(archive.get()) != 0) throw std::runtime_error(std::string("cannot write the archive: ") +
                                                              zip_strerror(archive.get()));
  archive.release();  // closed: nothing left to discard
}

}  // namespace quorvel::webapp
