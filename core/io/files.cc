/*
 * Reads whole files and writes new ones through a temporary sibling. StagedFile owns the temporary
 * name: write_file_atomic creates, fills and syncs the file there, and commit moves it over the
 * target. A failure before that point leaves the removal to the destructor.
 */
#include "core/io/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/models.h"

namespace quorvel::io {

std::string last_error_reason() { return std::strerror(errno); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), path.string());
  return data;
}

namespace {

// out/report.pdf gives a name like out/.report.partial-0123456789ab.pdf. Staying in the same
// folder keeps the rename within one file system, where it is atomic.
fs::path temp_sibling(const fs::path& final_path) {
  // Keep the suffix so tools that look at it behave; hide the file with a leading dot.
  std::string name = "." + final_path.stem().string() + ".partial-" + new_uuid_hex().substr(0, 12) +
                     final_path.extension().string();
  return final_path.parent_path() / name;
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), path.string());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  StagedFile staged(path);
  int fd = ::open(staged.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), staged.path().string());

  try {
    write_all(fd, bytes, staged.path());
    // The data must reach the disk before the rename, or a power cut could leave the final name on
    // an incomplete file.
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), staged.path().string());
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), staged.path().string());
  staged.commit();
  // The rename itself survives a power cut only once the folder is on disk too.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// temp_path_ is built from the member, not from the moved-from argument, which relies on
// final_path_ being declared first.
StagedFile::StagedFile(fs::path final_path) : final_path_(std::move(final_path)), temp_path_(temp_sibling(final_path_)) {}

StagedFile::~StagedFile() {
  if (!committed_) {
    // The error_code form does not throw, and a temporary that was never created is no error.
    std::error_code ec;
    fs::remove(temp_path_, ec);
  }
}

void StagedFile::commit() {
  // rename replaces an existing target. If it fails, committed_ stays false and the destructor
  // still removes the temporary.
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
    throw std::system_error(errno, std::generic_category(), final_path_.string());
  committed_ = true;
}

}  // namespace quorvel::io
