/*
 * Copies a model out of an already unpacked package directory into a staging directory below the
 * model root, checks the copy and activates it. find_source examines a directory and yields pairs
 * of source file and destination, which import_source copies, digests and activates. Two kinds of
 * failure stay apart: Incompatible concerns one candidate, becomes an absent result and lets
 * import_model_from_cli try the next directory, while a ModelInstallError, such as a cancellation
 * or a full disk, ends the whole import. A separate search finds packed archives by size and
 * SHA-256.
 */
#include "core/model_install/cli_import.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>

#include "core/language/data_dir.h"
#include "core/model_install/data_digest.h"

namespace quorvel::model_install {
namespace {

constexpr std::uint64_t kImportMinimumFree = 104857600;  // 100 MiB
constexpr std::size_t kChunk = 1 << 20;
// Upper bound for meta.json, tested before the file is read into memory as a whole.
constexpr std::uintmax_t kMaxMetaBytes = 1 << 20;

// A candidate that is not exactly the catalogued data; never reaches the user.
struct Incompatible {};

[[noreturn]] void fail(const char* code) { throw ModelInstallError(code); }

void check_cancel(const CancelCheck& cancel) {
  if (cancel && cancel()) fail(reason::kCancelled);
}

// `rel` below `base` is a directory or regular file (as asked), with no link anywhere on
// the way: the real path must equal the path as written.
fs::path validated(const fs::path& base, const std::string& rel, bool directory) {
  // An empty `rel` names `base` itself; find_source uses this to check the package directory
  // before anything below it.
  const fs::path written = rel.empty() ? base : base / rel;
  std::optional<struct stat> st;
  try {
    st = lstat_path(written);
  } catch (const std::system_error&) {
    throw Incompatible{};
  }
  if (!st || (directory ? !S_ISDIR(st->st_mode) : !S_ISREG(st->st_mode))) throw Incompatible{};
  std::error_code ec;
  fs::path real = fs::canonical(written, ec);
  // lstat sees a link only in the last component, canonical() resolves them all. With /srv/models
  // linked to /data/m, /srv/models/en resolves to /data/m/en and is refused.
  if (ec || real != fs::absolute(written).lexically_normal()) throw Incompatible{};
  return real;
}

// Pairs every regular file below `rel` with its path relative to `rel`, so the prefix is not part
// of the destination: with `rel` p/data, the file p/data/a/b gets the destination a/b. One link or
// code file rejects the whole tree, not just that file.
std::vector<std::pair<fs::path, std::string>> tree_members(const fs::path& base, const std::string& rel) {
  validated(base, rel, true);
  std::vector<std::pair<fs::path, std::string>> out;
  std::vector<std::pair<std::string, std::uint64_t>> files;
  try {
    files = list_regular_files(base / rel);
  } catch (const std::system_error&) {
    throw Incompatible{};
  }
  // list_regular_files skips links; a link inside the tree makes the whole candidate suspect.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(base / rel, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_symlink(ec)) throw Incompatible{};
  if (ec) throw Incompatible{};
  for (const auto& [path, size] : files) {
    if (is_code_file(path)) throw Incompatible{};
    validated(base / rel, path, false);
    out.emplace_back(base / rel / path, path);
  }
  return out;
}

// A missing or linked meta.json makes validated() throw instead of returning false; find_source
// turns both into an absent result.
bool meta_matches(const MacLanguageModel& entry, const fs::path& dir) {
  const fs::path meta = validated(dir, entry.package + "/meta.json", false);
  std::error_code ec;
  if (fs::file_size(meta, ec) > kMaxMetaBytes || ec) return false;
  std::ifstream in(meta, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parses without exceptions: malformed text gives a discarded value, which is not an object and
  // so fails the next test.
  auto j = nlohmann::json::parse(bytes, nullptr, false);
  if (!j.is_object()) return false;
  auto field = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : ""; };
  return field("name") == entry.package && field("version") == entry.version && field("lang") == entry.code;
}

// The members (source file, destination) of `entry` in package directory `dir`, or absent.
std::optional<std::vector<std::pair<fs::path, std::string>>> find_source(const MacLanguageModel& entry,
                                                                          const fs::path& dir) {
  try {
    validated(dir, "", true);
    if (!meta_matches(entry, dir)) return std::nullopt;
    std::vector<std::pair<fs::path, std::string>> members;
    // With a prefix the whole tree below it is taken, without one only the listed members. Both
    // branches dereference safe_relative_path untested, so the entry must have passed check_entry
    // before.
    if (entry.archive_data_prefix) {
      members = tree_members(dir, *safe_relative_path(*entry.archive_data_prefix));
    } else {
      for (const auto& [src, dst] : entry.archive_members)
        members.emplace_back(validated(dir, src, false), *safe_relative_path(dst));
    }
    // Required paths are compared with destinations, not source names, since a listed member may
    // be stored under another name. Testing here avoids copying an incomplete candidate.
    std::set<std::string> dests;
    for (const auto& m : members) dests.insert(m.second);
    if (members.empty()) return std::nullopt;
    for (const auto& r : entry.required_paths)
      if (!dests.count(*safe_relative_path(r))) return std::nullopt;
    return members;
  } catch (const Incompatible&) {
    return std::nullopt;
  }
}

const char* space_or_storage(int err) { return is_no_space(err) ? reason::kInsufficientSpace : reason::kStorageUnavailable; }

// Clones `src` into the new file `dst` (FICLONE), falling back to a chunked copy; the source
// must stay the same regular file of `size` bytes throughout.
void clone_or_copy(const fs::path& src, const fs::path& dst, std::uint64_t size, const CancelCheck& cancel) {
  // Trouble with the source only disqualifies the candidate; trouble with the destination ends the
  // import.
  int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) throw Incompatible{};
  struct stat before {};
  if (::fstat(in, &before) != 0 || !S_ISREG(before.st_mode) || static_cast<std::uint64_t>(before.st_size) != size) {
    ::close(in);
    throw Incompatible{};
  }
  // O_EXCL insists on a new file, so two members with the same destination fail here instead of
  // one overwriting the other.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    int err = errno;
    ::close(in);
    fail(space_or_storage(err));
  }
  // Closes the descriptors when something below throws. `b` becomes -1 once `out` has been closed
  // by hand, because a second close could hit an unrelated descriptor that reused the number.
  struct Closer {
    int a, b;
    ~Closer() {
      ::close(a);
      if (b >= 0) ::close(b);
    }
  } closer{in, out};
  std::uint64_t written = 0;
  // Cloning fails, for example, across file systems, and the loop below then copies the bytes. A
  // clone is not measured: `written` is set to the expected size, so only the second fstat can
  // reveal a change.
  if (::ioctl(out, FICLONE, in) == 0) {
    written = size;
  } else {
    if (errno == ENOSPC) fail(reason::kInsufficientSpace);
    // Drops whatever a failed clone may have left, so that the copy starts from an empty file.
    if (::ftruncate(out, 0) != 0) fail(reason::kStorageUnavailable);
    std::string buf(kChunk, '\0');
    while (true) {
      check_cancel(cancel);
      ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Incompatible{};
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) fail(space_or_storage(errno));
        done += w;
      }
      written += static_cast<std::uint64_t>(n);
    }
  }
  // Closed by hand because close() can report a delayed write error, which the destructor would
  // ignore.
  if (::close(out) != 0) {
    closer.b = -1;
    fail(space_or_storage(errno));
  }
  closer.b = -1;
  // Size and modification time must be the same as before the copy. A source that grew from 100 to
  // 120 bytes while being read gives `written` 120 against `size` 100 and is rejected.
  struct stat after {};
  if (written != size || ::fstat(in, &after) != 0 || after.st_size != before.st_size ||
      after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
    throw Incompatible{};
}

// Builds the version under a random name below `root` and hands it to activate_staged_version only
// after the data digest has matched. An absent result means that this candidate's data was wrong
// and another may be tried.
std::optional<fs::path> import_source(const MacLanguageModel& entry, const fs::path& root,
                                      std::vector<std::pair<fs::path, std::string>> members,
                                      const ImportOptions& options) {
  try {
    make_private_dir(root);
  } catch (const std::system_error& e) {
    fail(space_or_storage(e.code().value()));
  }
  // The floor is fixed, not derived from the model's size, so the copy can still run out of space,
  // which clone_or_copy reports. Exactly 104857600 free bytes are enough.
  auto free = options.free_space ? options.free_space(root) : available_space(root);
  if (!free) fail(reason::kStorageUnavailable);
  if (*free < kImportMinimumFree) fail(reason::kInsufficientSpace);

  const fs::path op = root / (".tmp-" + entry.package + "-cli-" + random_hex32());
  // Set up before the directory is created, so that the staging tree is removed on every return or
  // exception, success included.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { remove_tree_quiet(p); }
  } cleanup{op};
  const fs::path staged = op / "version";
  const fs::path model = staged / "model";
  try {
    make_private_dir(model);
  } catch (const std::system_error& e) {
    fail(space_or_storage(e.code().value()));
  }
  try {
    // `files` is filled in this sorted order, so files[i] holds the size recorded for members[i]
    // in the copy loop.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::pair<std::string, std::uint64_t>> files;
    std::int64_t total = 0;
    for (const auto& [src, dst] : members) {
      std::optional<struct stat> st;
      try {
        st = lstat_path(src);
      } catch (const std::system_error&) {
        throw Incompatible{};
      }
      // Members listed singly in the catalogue have not been through is_code_file yet, unlike
      // those of a tree.
      if (!st || !S_ISREG(st->st_mode) || !safe_relative_path(dst) || is_code_file(dst)) throw Incompatible{};
      // Summed before the first byte is copied: with a limit of 100, files of 60 and 50 reach 110
      // and stop here.
      total += st->st_size;
      if (total > entry.max_installed_size) throw Incompatible{};
      files.emplace_back(dst, static_cast<std::uint64_t>(st->st_size));
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
      check_cancel(options.cancel);
      const fs::path dst = model / members[i].second;
      try {
        make_private_dir(dst.parent_path());
      } catch (const std::system_error& e) {
        fail(space_or_storage(e.code().value()));
      }
      clone_or_copy(members[i].first, dst, files[i].second, options.cancel);
    }
    std::string digest;
    try {
      // Digests the copy, not the source, so the compared bytes are the ones to be activated.
      // Progress is reported in this step only, not while copying.
      digest = model_data_digest(model, files, options.cancel, options.progress);
    } catch (const DataChanged&) {
      throw Incompatible{};
    }
    if (digest != entry.model_data_sha256) return std::nullopt;
    for (const auto& r : entry.required_paths)
      if (!lstat_path(model / *safe_relative_path(r))) return std::nullopt;
  } catch (const Incompatible&) {
    return std::nullopt;
  } catch (const std::system_error& e) {
    fail(space_or_storage(e.code().value()));
  }
  try {
    // Placed beside model/, not in it, so the record is no part of the digested data.
    write_private_json(staged / "install.json", install_record(entry, /*from_terminal=*/true));
  } catch (const std::system_error& e) {
    fail(space_or_storage(e.code().value()));
  }
  make_tree_private(staged, options.cancel);
  // The last point at which a cancellation is noticed, since activation is given no cancel check.
  check_cancel(options.cancel);
  activate_staged_version(entry, root, staged);
  auto dir = resolved_model(entry, root);
  if (!dir) fail(reason::kActivationFailed);
  return dir;
}

}  // namespace

// canonical() fails for a missing path, which drops it, and turns different spellings of one
// directory into the same path, so the search in `out` finds the duplicate and the earlier
// position wins.
std::vector<fs::path> discover_cli_package_dirs() {
  std::vector<fs::path> candidates;
  for (const auto& share : language::share_dir_candidates()) candidates.push_back(share / "models");
  candidates.push_back("/usr/share/quorvel/models");
  candidates.push_back("/usr/local/share/quorvel/models");
  std::vector<fs::path> out;
  for (const auto& c : candidates) {
    std::error_code ec;
    fs::path real = fs::canonical(c, ec);
    if (ec || !fs::is_directory(real, ec)) continue;
    if (std::find(out.begin(), out.end(), real) == out.end()) out.push_back(real);
  }
  return out;
}

std::vector<fs::path> shipped_archive_dirs() {
  std::vector<fs::path> out = discover_cli_package_dirs();
#ifdef QUORVEL_SOURCE_MODELS_DIR
  std::error_code ec;
  fs::path source = fs::canonical(QUORVEL_SOURCE_MODELS_DIR, ec);
  if (!ec && fs::is_directory(source, ec) && std::find(out.begin(), out.end(), source) == out.end())
    out.push_back(source);
#endif
  return out;
}

std::optional<fs::path> find_shipped_archive(const MacLanguageModel& entry, const std::vector<fs::path>& dirs) {
  for (const auto& dir : dirs) {
    const fs::path candidate = dir / source_archive_name(entry);
    std::error_code ec;
    // The size first: a wrong file is not read through.
    if (!fs::is_regular_file(fs::symlink_status(candidate, ec)) ||
        static_cast<std::int64_t>(fs::file_size(candidate, ec)) != entry.compressed_size || ec)
      continue;
    try {
      // An unreadable candidate counts as no match. No cancel check is passed, so the swallowed
      // error cannot be a cancellation.
      if (file_sha256(candidate) == entry.sha256) return candidate;
    } catch (const ModelInstallError&) {
    }
  }
  return std::nullopt;
}

std::optional<fs::path> import_model_from_cli(const MacLanguageModel& entry, const fs::path& root,
                                              const ImportOptions& options) {
  check_cancel(options.cancel);
  // Must come before the loop, because find_source and import_source dereference paths derived
  // from the entry.
  check_entry(entry);
  const auto dirs = options.package_dirs ? *options.package_dirs : discover_cli_package_dirs();
  for (const auto& dir : dirs) {
    check_cancel(options.cancel);
    auto members = find_source(entry, dir);
    if (!members) continue;
    // May be reported more than once, since a candidate can still fail its digest and the loop
    // then goes on.
    if (options.phase) options.phase("importing");
    if (auto model = import_source(entry, root, std::move(*members), options)) {
      ::unlink(partial_download_path(root, entry).c_str());
      return model;
    }
  }
  return std::nullopt;
}

}  // namespace quorvel::model_install
