/*
 * Installs, activates, checks and removes model packages below one root directory. An installation
 * sizes up the partial download, checks free space, completes the download, extracts into a fresh
 * operation directory and renames the result into place. Installing from a local file only fills
 * the partial download first and then joins that same path. Operation directories lie below the
 * root because a rename cannot cross filesystems. Whether a package counts as installed is decided
 * by one lookup, resolved_model, which finishing, sizing and verifying share.
 */
#include "core/model_install/installer.h"

#include "core/install_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/language/model_resolver.h"
#include "core/model_install/data_digest.h"
#include "core/model_install/extract.h"

namespace quorvel::model_install {
namespace {

constexpr std::uint64_t kOverheadBytes = 104857600;  // 100 MiB
constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void fail(const char* code) { throw ModelInstallError(code); }

void check_cancel(const CancelCheck& cancel) {
  if (cancel && cancel()) fail(reason::kCancelled);
}

// Removes the operation directory on every outcome.
struct OperationDir {
  fs::path path;
  // After a successful activation "version" has been renamed away, so only its parent remains to
  // delete. If the process is killed this does not run, and cleanup_interrupted_installs removes
  // the directory later.
  ~OperationDir() {
    if (!path.empty()) remove_tree_quiet(path);
  }
};

void prepare_root(const fs::path& root) {
  try {
    make_private_dir(root);
  } catch (const std::system_error&) {
    fail(reason::kStorageUnavailable);
  }
}

fs::path make_operation_dir(const fs::path& root, const std::string& name) {
  fs::path dir = root / name;
  // mkdir fails on an existing name, so the operation never starts in a directory with older
  // content.
  if (::mkdir(dir.c_str(), 0700) != 0) fail(is_no_space(errno) ? reason::kInsufficientSpace : reason::kStorageUnavailable);
  return dir;
}

// The lookup comes before the unlink: if the activated model does not resolve, the complete
// archive stays for another attempt.
fs::path finish(const MacLanguageModel& entry, const fs::path& root) {
  auto dir = resolved_model(entry, root);
  if (!dir) fail(reason::kActivationFailed);
  ::unlink(partial_download_path(root, entry).c_str());
  return *dir;
}

// Steps after the partial download is complete: extract, record, make private, activate.
void stage_and_activate(const MacLanguageModel& entry, const fs::path& root, const fs::path& partial,
                        const fs::path& staged, const CancelCheck& cancel) {
  extract_model_data(entry, partial, staged / "model", cancel);
  check_cancel(cancel);
  try {
    // Written only after the extraction has confirmed the digest that the record states.
    write_private_json(staged / "install.json", install_record(entry));
  } catch (const std::system_error& e) {
    fail(is_no_space(e.code().value()) ? reason::kInsufficientSpace : reason::kStorageUnavailable);
  }
  // Runs after the record is written so that install.json is covered as well.
  make_tree_private(staged, cancel);
  // The last point at which a cancel takes effect; the switch that follows runs to its end or is
  // rolled back.
  check_cancel(cancel);
  activate_staged_version(entry, root, staged);
}

// Needs room for the rest of the download, the largest permitted installed size and the overhead.
// With 300 MiB compressed, 100 MiB present and a 500 MiB cap that is 200 + 500 + 100 = 800 MiB,
// and exactly 800 is enough. `present` must not exceed the compressed size, or the unsigned sum
// would be wrong.
void check_space(const MacLanguageModel& entry, const fs::path& root, std::int64_t present,
                 const InstallOptions& options) {
  std::optional<std::uint64_t> free = options.free_space ? options.free_space(root) : available_space(root);
  if (!free) fail(reason::kStorageUnavailable);
  const std::uint64_t required = static_cast<std::uint64_t>(entry.compressed_size - present) +
                                 static_cast<std::uint64_t>(entry.max_installed_size) + kOverheadBytes;
  if (*free < required) fail(reason::kInsufficientSpace);
}

}  // namespace

fs::path default_model_root() { return quorvel::default_model_root(); }

// The start of the archive's digest is part of the name, so a catalogue entry with a new archive
// does not resume from the bytes of the old one.
fs::path partial_download_path(const fs::path& root, const MacLanguageModel& entry) {
  return root / ".downloads" /
         (entry.package + "-" + entry.version + "-" + entry.sha256.substr(0, 12) + ".tar.xz.part");
}

nlohmann::json install_record(const MacLanguageModel& entry, bool from_terminal) {
  nlohmann::json r = {{"schema", 1},
                      {"package", entry.package},
                      {"version", entry.version},
                      {"sha256", entry.sha256},
                      {"data_sha256", entry.model_data_sha256}};
  if (from_terminal) r["source"] = "terminal";
  return r;
}

fs::path install_model(const MacLanguageModel& entry, const fs::path& root, const InstallOptions& options) {
  const CancelCheck& cancel = options.cancel;
  check_cancel(cancel);
  check_entry(entry);
  prepare_root(root);
  const fs::path partial = partial_download_path(root, entry);
  // Must precede the space check, which asks only for the bytes still missing.
  const std::int64_t present = examine_partial(partial, entry.compressed_size);
  check_space(entry, root, present, options);

  OperationDir op{make_operation_dir(root, ".tmp-" + entry.package + "-" + random_hex32())};
  try {
    download_archive(entry, partial, options.client.value_or(HttpClient{}), options.progress, cancel);
    check_cancel(cancel);
    stage_and_activate(entry, root, partial, op.path / "version", cancel);
  } catch (const ModelInstallError& e) {
    // Codes that do not discard, and exceptions of other types, leave the partial file for a later
    // resume.
    if (is_discarding(e.code())) ::unlink(partial.c_str());
    throw;
  }
  return finish(entry, root);
}

fs::path install_model_from_file(const MacLanguageModel& entry, const fs::path& root, const fs::path& archive,
                                 const InstallOptions& options) {
  const CancelCheck& cancel = options.cancel;
  check_cancel(cancel);
  check_entry(entry);
  prepare_root(root);
  const fs::path partial = partial_download_path(root, entry);
  // Counts nothing as present, because the whole archive is about to be copied.
  check_space(entry, root, 0, options);

  // Copy the archive into the partial download: the file is read without following links
  // and must have exactly the catalogued size.
  int in = ::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) fail(reason::kStorageUnavailable);
  struct stat st {};
  // fstat looks at the open descriptor, so the file judged is the file that is read, even if the
  // path is replaced meanwhile.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != entry.compressed_size) {
    ::close(in);
    fail(reason::kInvalidSize);
  }
  try {
    make_private_dir(partial.parent_path());
  } catch (const std::system_error&) {
    ::close(in);
    fail(reason::kStorageUnavailable);
  }
  ::unlink(partial.c_str());
  // O_EXCL would fail on a leftover partial file, which is why it is unlinked just before.
  int out = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    fail(reason::kStorageUnavailable);
  }
  std::string buf(kChunk, '\0');
  // Errors are held here instead of thrown, so that every way out of the loop closes both
  // descriptors and removes the copy.
  const char* error = nullptr;
  while (!error) {
    if (cancel && cancel()) {
      error = reason::kCancelled;
      break;
    }
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = reason::kStorageUnavailable;
    if (n <= 0) break;
    // Handles short writes: if 600 of 1000 bytes are taken, the next round writes the remaining
    // 400.
    for (ssize_t done = 0; done < n && !error;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) error = is_no_space(errno) ? reason::kInsufficientSpace : reason::kStorageUnavailable;
      else done += w;
    }
  }
  ::close(in);
  if (::close(out) != 0 && !error) error = reason::kStorageUnavailable;
  // A half copy left here would be counted by the next installation as a download to resume.
  if (error) {
    ::unlink(partial.c_str());
    fail(error);
  }
  // The complete partial file is verified by its digest without a request.
  return install_model(entry, root, options);
}

// The flags record how far the switch got, and the handler undoes just those steps in reverse. If
// writing current.json fails, both are set: the new version is deleted and the old one renamed
// back.
void activate_staged_version(const MacLanguageModel& entry, const fs::path& root, const fs::path& staged) {
  const fs::path package_dir = root / entry.package;
  const fs::path target = package_dir / entry.version;
  const fs::path backup = package_dir / (".old-" + entry.version + "-" + random_hex32());
  bool moved_old = false, moved_new = false;
  try {
    make_private_dir(package_dir);
    if (lstat_path(target)) {
      // A directory cannot be renamed onto one that has content, so the old version has to move
      // aside first.
      if (::rename(target.c_str(), backup.c_str()) != 0) throw std::system_error(errno, std::generic_category());
      moved_old = true;
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) throw std::system_error(errno, std::generic_category());
    moved_new = true;
    // Comes last, once the version it names is in place.
    write_private_json(package_dir / "current.json",
                       {{"schema", 1}, {"package", entry.package}, {"version", entry.version}});
  } catch (const std::system_error&) {
    if (moved_new) remove_tree_quiet(target);
    if (moved_old) ::rename(backup.c_str(), target.c_str());
    fail(reason::kActivationFailed);
  }
  // The old copy is given up only after every step has succeeded, since until then it is what a
  // rollback restores.
  if (moved_old) remove_tree_quiet(backup);
}

void remove_model(const MacLanguageModel& entry, const fs::path& root) {
  check_entry(entry);
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return;
    fail(reason::kRemoveFailed);
  }
  fs::path real_package = fs::canonical(root / entry.package, ec);
  if (!ec) {
    // Both paths are resolved, so a package that is a link to elsewhere is refused: with root /m,
    // a link to /other/p has the parent /other.
    if (real_package.parent_path() != real_root) fail(reason::kRemoveFailed);
    const fs::path trash = real_root / (".trash-" + entry.package + "-" + random_hex32());
    // The rename takes the package out of use in one step. If the deletion then stops halfway, the
    // rest carries a ".trash-" name that the cleanup recognises.
    if (::rename(real_package.c_str(), trash.c_str()) != 0) fail(reason::kRemoveFailed);
    if (!remove_tree_quiet(trash)) fail(reason::kRemoveFailed);
  } else if (ec != std::errc::no_such_file_or_directory) {
    fail(reason::kRemoveFailed);
  }
  ::unlink(partial_download_path(real_root, entry).c_str());
}

std::optional<fs::path> resolved_model(const MacLanguageModel& entry, const fs::path& root) {
  return language::external_model_path(root, entry.package, entry.required_paths);
}

// A failed listing also gives 0, so 0 does not prove that the model is absent.
std::uint64_t model_size(const MacLanguageModel& entry, const fs::path& root) {
  auto dir = resolved_model(entry, root);
  if (!dir) return 0;
  std::uint64_t total = 0;
  try {
    for (const auto& f : list_regular_files(*dir)) total += f.second;
  } catch (const std::system_error&) {
    return 0;
  }
  return total;
}

// Must not run during an installation below the same root, whose operation directory also starts
// with ".tmp-". A root that is missing or is itself a link is left alone.
void cleanup_interrupted_installs(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  // Collected first and deleted afterwards, because removing entries during the walk could disturb
  // the iteration.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".tmp-", 0) == 0 || name.rfind(".trash-", 0) == 0) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) remove_tree_quiet(p);
}

VerifyResult verify_model(const MacLanguageModel& entry, const fs::path& root) {
  VerifyResult r;
  auto dir = resolved_model(entry, root);
  if (!dir) return r;
  r.installed = true;
  try {
    // The list is taken from the disk as it is now, not from install.json.
    const std::string digest = model_data_digest(*dir, list_regular_files(*dir));
    r.ok = digest == entry.model_data_sha256;
    if (!r.ok) r.reason = reason::kDigestMismatch;
  } catch (const DataChanged&) {
    // Data that changes while being read counts as a mismatch here; `ok` stays false in each of
    // these handlers.
    r.reason = reason::kDigestMismatch;
  } catch (const ModelInstallError& e) {
    r.reason = e.code();
  } catch (const std::system_error&) {
    r.reason = reason::kStorageUnavailable;
  }
  return r;
}

}  // namespace quorvel::model_install
