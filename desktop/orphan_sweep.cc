/*
 * Deletes upload directories whose owning backend is gone. The sweep walks one directory without
 * descending, picks names with the upload prefix and decides by the process id in the name, or by
 * age when there is none. Failures on a single entry are passed over, so one stubborn directory
 * does not stop the others.
 */
#include "desktop/orphan_sweep.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

namespace quorvel::desktop {
namespace fs = std::filesystem;

bool process_running(pid_t pid) {
  // kill() gives zero and negative numbers a group meaning, so they must not reach it.
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

std::vector<fs::path> sweep_orphaned_upload_dirs(const std::optional<fs::path>& root, std::optional<pid_t> current_pid,
                                                 long long legacy_max_age_seconds) {
  const fs::path dir = root.value_or(fs::temp_directory_path());
  const pid_t own = current_pid.value_or(::getpid());
  const std::time_t now = std::time(nullptr);
  const std::string prefix = kUploadDirPrefix;
  std::vector<fs::path> removed;
  std::error_code ec;
  // An unreadable or missing root ends the loop at once and gives an empty result.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::error_code sec;
    if (!fs::is_directory(fs::symlink_status(path, sec))) continue;  // files and links are not ours to remove
    // "quorvel-webapp-4321-ab" has four digits followed by "-", so the owner is 4321.
    // "quorvel-webapp-x7" has none and is judged by age.
    std::size_t digits = 0;
    while (prefix.size() + digits < name.size() && std::isdigit(static_cast<unsigned char>(name[prefix.size() + digits])))
      ++digits;
    bool remove = false;
    if (digits > 0 && prefix.size() + digits < name.size() && name[prefix.size() + digits] == '-') {
      long long pid = 0;
      try {
        pid = std::stoll(name.substr(prefix.size(), digits));
      } catch (...) {
        // stoll throws when the digits do not fit a long long; the largest value then counts as
        // not running.
        pid = LLONG_MAX;
      }
      // A process id too large to exist names no running process.
      bool running = pid <= INT_MAX && process_running(static_cast<pid_t>(pid));
      remove = pid != own && !running;
    } else {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      // A directory exactly at the limit, 86400 seconds by default, is already removed.
      remove = now - st.st_mtime >= legacy_max_age_seconds;
    }
    if (!remove) continue;
    std::error_code rec;
    fs::remove_all(path, rec);
    // Success is judged by whether the directory is gone, so a partly emptied one is not reported.
    if (!fs::exists(fs::symlink_status(path, rec))) removed.push_back(path);
  }
  return removed;
}

}  // namespace quorvel::desktop
