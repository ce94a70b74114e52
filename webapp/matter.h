// A matter on the page: many files and folders in one drop. Folder paths from the browser,
// the session's limits, and the download-all archive.
//
// Folder paths are outside input: they are normalised to a relative path of plain names and
// used only for what the page shows and for member names inside the archive; uploads are
// always stored flat in the session's upload directory under a name the server picks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::webapp {

// `raw` as a relative path of plain names joined by "/" ("matter/a/b.docx"): backslashes are
// separators, empty and "." parts are dropped. Nullopt for a path that could reach outside
// its folder or cannot be a name: a ".." part, a leading "/" or drive ("C:"), control
// characters, invalid UTF-8, more than kMaxPathDepth parts or kMaxPathBytes bytes, or
// nothing left.
std::optional<std::string> normalize_upload_path(std::string_view raw);
inline constexpr std::size_t kMaxPathDepth = 32;
inline constexpr std::size_t kMaxPathBytes = 1024;

// The shown path of an upload: the folders of `raw_path` (normalised; the file's own name is
// always `file_name`), or `file_name` alone when there is no path. Nullopt when the path or
// the name is refused by normalize_upload_path.
std::optional<std::string> upload_display_path(std::string_view raw_path, const std::string& file_name);

// Per-session limits, from the settings file ("matter_max_files", "matter_max_total_mb",
// "matter_parallel_files"); a missing or unusable value takes the default.
struct MatterLimits {
  std::size_t max_files = 1000;
  std::uintmax_t max_total_bytes = 2048ull << 20;
  unsigned parallel_files = 2;
};
MatterLimits load_matter_limits();
// The limits a form sends ("matter_max_files", "matter_max_total_mb",
// "matter_parallel_files", whole numbers within the ranges below); std::invalid_argument
// naming the first field that is missing or out of range.
MatterLimits parse_matter_limits(const std::map<std::string, std::string>& fields);
// Saves the three keys to the settings file (std::system_error when it cannot be written).
void save_matter_limits(const MatterLimits& limits);
inline constexpr std::size_t kMaxFilesCeiling = 100000;
inline constexpr std::uintmax_t kMaxTotalMbCeiling = 1u << 20;
inline constexpr unsigned kParallelCeiling = 16;

// The member name of a document's output in the archive: its shown path with the output's
// name ("matter/a/b.docx" with output ".../x-b.anonymized.docx" -> "matter/a/b.anonymized.docx").
std::string archive_member_name(const std::string& display_path, const std::filesystem::path& output_path);

struct ArchiveMember {
  std::string name;             // unique, a safe relative name
  std::filesystem::path file;   // read when the archive is written, one member at a time
};

// Writes a ZIP archive at `zip_path`: the members in order, then "report.jsonl" with
// `report`. Members are read from their files while the archive is written, never all held
// in memory. Throws std::runtime_error.
void write_matter_archive(const std::filesystem::path& zip_path, const std::vector<ArchiveMember>& members,
                          const std::string& report);

// `name`, or "stem (n).ext" for the first n >= 2 not in `taken`; the result is added to it.
std::string unique_member_name(const std::string& name, std::set<std::string>& taken);

}  // namespace quorvel::webapp
