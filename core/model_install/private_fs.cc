/*
 * Creates owner-only directories and files, writes JSON records by atomic replacement, and lists,
 * tightens or deletes directory trees. The record writer prepares its directory, formats the
 * bytes, fills a randomly named temporary file and renames it into place. The listing and
 * mode-setting walks examine entries through lstat_path, so symbolic links are seen as links and
 * not entered.
 */
#include "core/model_install/private_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <openssl/rand.h>

#include "core/model_install/install_error.h"

namespace quorvel::model_install {
namespace {

std::system_error errno_error(const std::string& what) { return std::system_error(errno, std::generic_category(), what); }

// Separators are written by hand because the library's compact dump puts no space after them:
// {"b":1,"a":[1,2]} comes out as {"a": [1, 2], "b": 1}.
void dump_value(const nlohmann::json& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [k, item] : v.items()) {  // nlohmann::json keeps object keys sorted
      if (!first) out += ", ";
      first = false;
      out += nlohmann::json(k).dump(-1, ' ', true);
      out += ": ";
      dump_value(item, out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      dump_value(v[i], out);
    }
    out += ']';
  } else {
    out += v.dump(-1, ' ', true);
  }
}

void walk(const fs::path& dir, const std::string& rel, std::vector<std::pair<std::string, std::uint64_t>>& out) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw errno_error(dir.string());
  // On success the stream owns fd and closedir closes it, so fd is closed by hand only on failure.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    throw errno_error(dir.string());
  }
  // Names are gathered and the directory closed before descending, so depth does not add open
  // descriptors.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    fs::path p = dir / n;
    std::string r = rel.empty() ? n : rel + "/" + n;
    auto st = lstat_path(p);
    // The entry vanished after it was listed.
    if (!st) continue;
    if (S_ISDIR(st->st_mode))
      walk(p, r, out);
    else if (S_ISREG(st->st_mode))
      out.emplace_back(r, static_cast<std::uint64_t>(st->st_size));
  }
}

}  // namespace

std::string random_hex32() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

void make_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Missing parents are made first, and the comparison with dir ends the recursion at the root.
  // Parents that already exist keep their mode.
  if (dir.has_parent_path() && dir.parent_path() != dir && !fs::exists(dir.parent_path(), ec))
    make_private_dir(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw errno_error(dir.string());
  // EEXIST may mean a file or a link, so the path must prove to be a real directory before chmod,
  // which follows links.
  auto st = lstat_path(dir);
  if (!st || !S_ISDIR(st->st_mode)) throw std::system_error(ENOTDIR, std::generic_category(), dir.string());
  if (::chmod(dir.c_str(), 0700) != 0) throw errno_error(dir.string());
}

std::string format_record(const nlohmann::json& record) {
  std::string out;
  dump_value(record, out);
  out += '\n';
  return out;
}

void write_private_json(const fs::path& path, const nlohmann::json& record) {
  make_private_dir(path.parent_path());
  // The temporary file sits beside the target because rename replaces atomically only within one
  // file system.
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + "." + random_hex32() + ".tmp");
  const std::string bytes = format_record(record);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw errno_error(tmp.string());
  std::size_t done = 0;
  int err = 0;
  // write may take fewer bytes than asked, so each round continues from done.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Data is flushed before the rename, so that the final name does not appear ahead of its
  // content. The first error is the one reported, and a failure leaves the old target in place.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    throw std::system_error(err, std::generic_category(), path.string());
  }
}

std::optional<struct stat> lstat_path(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  throw errno_error(path.string());
}

bool remove_tree_quiet(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // removes symbolic links themselves, never their targets
  // symlink_status makes a leftover broken link count as present.
  return !fs::exists(fs::symlink_status(path, ec));
}

void make_tree_private(const fs::path& dir, const CancelCheck& cancel) {
  auto visit = [&](auto&& self, const fs::path& p) -> void {
    if (cancel && cancel()) throw ModelInstallError(reason::kCancelled);
    std::optional<struct stat> st;
    try {
      st = lstat_path(p);
    } catch (const std::system_error&) {
      return;
    }
    if (!st) return;
    // The mode is set before listing, since a directory without owner read permission could not be
    // opened. Links match neither branch, because chmod would change their target.
    if (S_ISDIR(st->st_mode)) {
      ::chmod(p.c_str(), 0700);
      std::error_code ec;
      std::vector<fs::path> children;
      for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
      for (const auto& c : children) self(self, c);
    } else if (S_ISREG(st->st_mode)) {
      ::chmod(p.c_str(), 0600);
    }
  };
  visit(visit, dir);
}

std::optional<std::uint64_t> available_space(const fs::path& path) {
  struct statvfs s {};
  if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

std::vector<std::pair<std::string, std::uint64_t>> list_regular_files(const fs::path& dir) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  walk(dir, "", out);
  // walk sorts names within each directory, which is not full path order: it yields a/b before
  // a.txt, yet '.' sorts before '/'.
  std::sort(out.begin(), out.end());
  return out;
}

bool is_no_space(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

}  // namespace quorvel::model_install
