// Builds tar/zip archives in memory with libarchive's writer, including the hostile member
// kinds a model archive must never carry (links, "..", absolute names, duplicates).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::testing {

// The helpers below fill this by position, so the field order matters. Links have no helper: a
// test sets kind, name and target itself.
struct ArchiveMember {
  enum Kind { kFile, kDir, kSymlink, kHardlink } kind = kFile;
  std::string name;
  // Written for kFile only; other kinds ignore it.
  std::string data;    // file bytes
  std::string target;  // link target
};

inline ArchiveMember file_member(std::string name, std::string data) {
  return {ArchiveMember::kFile, std::move(name), std::move(data), ""};
}
inline ArchiveMember dir_member(std::string name) { return {ArchiveMember::kDir, std::move(name), "", ""}; }

// format: "tar" (ustar/pax) or "zip"; filter: "none", "xz" or "gzip".
inline std::string build_archive(const std::vector<ArchiveMember>& members, const std::string& format = "tar",
                                 const std::string& filter = "none") {
  // Format and filter have to be chosen before the archive is opened. Any format but "zip" gives
  // tar, and an unknown filter gives no compression.
  archive* a = archive_write_new();
  if (format == "zip")
    archive_write_set_format_zip(a);
  else
    archive_write_set_format_pax_restricted(a);
  if (filter == "xz") archive_write_add_filter_xz(a);
  if (filter == "gzip") archive_write_add_filter_gzip(a);
  // The writer keeps a pointer into this 64 MiB buffer, so the string must not be resized or moved
  // until the archive is closed.
  std::string out(64 << 20, '\0');
  size_t used = 0;
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  // Names and targets go in as given and in list order, so a repeated or escaping name reaches the
  // archive.
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    // A fixed time keeps member timestamps the same between runs.
    archive_entry_set_mtime(e, 0, 0);
    switch (m.kind) {
      case ArchiveMember::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size belongs to the header, so it is set before archive_write_header and must equal
        // the bytes written after it.
        archive_entry_set_size(e, static_cast<long long>(m.data.size()));
        break;
      case ArchiveMember::kDir:
        archive_entry_set_filetype(e, AE_IFDIR);
        archive_entry_set_perm(e, 0755);
        break;
      case ArchiveMember::kSymlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_perm(e, 0777);
        archive_entry_set_symlink(e, m.target.c_str());
        break;
      // A hard link is a regular entry with a link target; it gets no size and no data.
      case ArchiveMember::kHardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_hardlink(e, m.target.c_str());
        break;
    }
    if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (m.kind == ArchiveMember::kFile && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the archive and so still changes used; only then is the buffer cut
  // to that length.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

}  // namespace quorvel::testing
