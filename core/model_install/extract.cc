/*
 * Unpacks the selected part of a model archive into a directory and proves the result against the
 * catalogue's digest. The archive is opened and walked twice: the first walk judges headers and
 * sums declared sizes, the second writes, so a bad member near the end is found before any file
 * exists. Both walks use the same selection helpers, which map a member's name to its path below
 * the model directory. The second walk also collects the list of written files, which feeds the
 * digest and is returned. A failure can leave files behind; clearing the directory is up to the
 * caller.
 */
#include "core/model_install/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "core/model_install/data_digest.h"
#include "core/model_install/install_error.h"

namespace quorvel::model_install {
namespace {

// At most this much (1 MiB) is read and written between two cancel checks while a member is
// copied.
constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void fail(const char* code) { throw ModelInstallError(code); }

void check_cancel(const CancelCheck& cancel) {
  if (cancel && cancel()) fail(reason::kCancelled);
}

// An archive read from a descriptor taken without following links, so a link swapped in
// for the download cannot redirect the reader.
class OpenArchive {
 public:
  explicit OpenArchive(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) fail(reason::kInvalidArchive);
    a_ = archive_read_new();
    archive_read_support_filter_all(a_);
    archive_read_support_format_tar(a_);
    archive_read_support_format_gnutar(a_);
    archive_read_support_format_zip(a_);
    if (archive_read_open_fd(a_, fd_, 64 * 1024) != ARCHIVE_OK) {
      // A constructor that throws gets no destructor call, so the reader and the descriptor are
      // released by hand.
      close();
      fail(reason::kInvalidArchive);
    }
  }
  ~OpenArchive() { close(); }
  OpenArchive(const OpenArchive&) = delete;
  OpenArchive& operator=(const OpenArchive&) = delete;
  archive* get() const { return a_; }

 private:
  void close() {
    // archive_read_open_fd leaves the descriptor with its caller, so both are released here, the
    // reader first because it reads from the descriptor.
    if (a_) archive_read_free(a_);
    if (fd_ >= 0) ::close(fd_);
    a_ = nullptr;
    fd_ = -1;
  }
  int fd_ = -1;
  archive* a_ = nullptr;
};

// The next header, or null at the end; damage is "invalid_archive".
archive_entry* next_header(archive* a) {
  archive_entry* e = nullptr;
  int r = archive_read_next_header(a, &e);
  if (r == ARCHIVE_EOF) return nullptr;
  // libarchive's codes fall with severity (OK 0, WARN -20, FAILED -25, FATAL -30), so a header
  // that only raised a warning is still used.
  if (r < ARCHIVE_WARN) fail(reason::kInvalidArchive);
  return e;
}

struct Selection {
  // inner path of a selected member, empty when not selected
  std::string inner;
};

// With a prefix of "data/", "data/a/b" gives "a/b", while "data/" itself leaves nothing and gives
// an empty path. Without a prefix the name must equal a listed source exactly, and its listed
// destination is returned.
Selection select(const MacLanguageModel& entry, const std::string& name) {
  if (entry.archive_data_prefix) {
    const std::string& prefix = *entry.archive_data_prefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return {};
    auto inner = safe_relative_path(std::string_view(name).substr(prefix.size()));
    return {inner ? *inner : std::string()};
  }
  for (const auto& [src, dst] : entry.archive_members)
    if (name == src) return {*safe_relative_path(dst)};
  return {};
}

// Looks at the name alone, so the prefix directory itself counts as selected here and still has
// its type checked, although select() then gives it no inner path.
bool is_selected(const MacLanguageModel& entry, const std::string& name) {
  if (entry.archive_data_prefix) return name.compare(0, entry.archive_data_prefix->size(), *entry.archive_data_prefix) == 0;
  for (const auto& m : entry.archive_members)
    if (name == m.first) return true;
  return false;
}

// write() may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(is_no_space(errno) ? reason::kInsufficientSpace : reason::kInvalidArchive);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void make_dir(const fs::path& dir) {
  try {
    make_private_dir(dir);
  } catch (const std::system_error& e) {
    fail(is_no_space(e.code().value()) ? reason::kInsufficientSpace : reason::kInvalidArchive);
  }
}

}  // namespace

std::vector<std::pair<std::string, std::uint64_t>> extract_model_data(const MacLanguageModel& entry,
                                                                      const fs::path& archive_path,
                                                                      const fs::path& model_dir,
                                                                      const CancelCheck& cancel) {
  make_dir(model_dir);

  // First pass: judge every member before a byte is written.
  std::int64_t declared = 0;
  bool any_selected = false;
  {
    OpenArchive a(archive_path);
    std::set<std::string> seen;
    while (true) {
      check_cancel(cancel);
      archive_entry* e = next_header(a.get());
      if (!e) break;
      const char* raw = archive_entry_pathname(e);
      const std::string name = raw ? raw : "";
      const auto type = archive_entry_filetype(e);
      // These checks cover members that will not be written too: one bad entry refuses the whole
      // archive.
      if (archive_entry_is_encrypted(e) || !seen.insert(name).second || !safe_relative_path(name) ||
          archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr || type == AE_IFLNK)
        fail(reason::kUnsafeArchive);
      if (!is_selected(entry, name)) continue;
      if (type != AE_IFREG && type != AE_IFDIR) fail(reason::kUnsafeArchive);
      Selection s = select(entry, name);
      if (s.inner.empty()) continue;  // the prefix directory itself
      if (type == AE_IFREG && is_code_file(s.inner)) fail(reason::kUnsafeArchive);
      any_selected = true;
      if (type == AE_IFREG) {
        if (!archive_entry_size_is_set(e) || archive_entry_size(e) < 0) fail(reason::kInvalidArchive);
        // The sum is compared after each member: with a cap of 100, sizes 60, 30 and 20 give 60,
        // 90 and 110, and the third fails. A sum equal to the cap passes.
        declared += archive_entry_size(e);
        if (declared > entry.max_installed_size) fail(reason::kArchiveTooLarge);
      }
    }
  }
  if (!any_selected) fail(reason::kInvalidArchive);

  // Second pass: write the selected members.
  std::vector<std::pair<std::string, std::uint64_t>> files;
  {
    // The first reader has run to the end of the archive, so a fresh one starts again at the first
    // member.
    OpenArchive a(archive_path);
    std::string buf(kChunk, '\0');
    while (true) {
      check_cancel(cancel);
      archive_entry* e = next_header(a.get());
      if (!e) break;
      const std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
      if (!is_selected(entry, name)) continue;
      Selection s = select(entry, name);
      if (s.inner.empty()) continue;
      const fs::path target = model_dir / s.inner;
      if (archive_entry_filetype(e) == AE_IFDIR) {
        make_dir(target);
        continue;
      }
      // An archive may hold a file without an entry for its directory, or list that directory
      // later.
      make_dir(target.parent_path());
      const auto size = static_cast<std::uint64_t>(archive_entry_size(e));
      // O_EXCL makes an existing target an error, so two members that map to one path cannot
      // overwrite each other.
      int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (out < 0) {
        fail(is_no_space(errno) ? reason::kInsufficientSpace : reason::kInvalidArchive);
      }
      std::uint64_t written = 0;
      try {
        while (true) {
          check_cancel(cancel);
          la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
          if (n < 0) fail(reason::kInvalidArchive);
          if (n == 0) break;
          written += static_cast<std::uint64_t>(n);
          // Checked before the write, so no more than the declared size reaches the disk. For a
          // size of 10, an eleventh byte fails here and an end after 9 fails below the loop.
          if (written > size) fail(reason::kInvalidArchive);
          write_all(out, buf.data(), static_cast<std::size_t>(n));
        }
        if (written != size) fail(reason::kInvalidArchive);
        if (::close(out) != 0) {
          // Marks the descriptor as done with, so that the handler below does not close it a
          // second time.
          out = -1;
          fail(is_no_space(errno) ? reason::kInsufficientSpace : reason::kInvalidArchive);
        }
      } catch (...) {
        if (out >= 0) ::close(out);
        throw;
      }
      files.emplace_back(s.inner, size);
    }
  }

  for (const auto& required : entry.required_paths) {
    std::optional<struct stat> st;
    try {
      // Only presence is tested, without following a link at the final name; a required path may
      // be a directory.
      st = lstat_path(model_dir / *safe_relative_path(required));
    } catch (const std::system_error&) {
      fail(reason::kStorageUnavailable);
    }
    if (!st) fail(reason::kInvalidArchive);
  }
  std::string digest;
  try {
    // Covers the files listed by the second pass. Data that changes during the reading is reported
    // as a bad archive, not as a digest mismatch.
    digest = model_data_digest(model_dir, files, cancel);
  } catch (const DataChanged&) {
    fail(reason::kInvalidArchive);
  }
  if (digest != entry.model_data_sha256) fail(reason::kDigestMismatch);
  return files;
}

}  // namespace quorvel::model_install
