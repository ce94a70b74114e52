/*
 * Resolves the data and model folders from the environment, the running program's place and paths
 * set at build time. Each lookup takes the first source that applies. own_share_dir is worked out
 * once, while the environment variables are read anew on each call.
 */
#include "core/install_paths.h"

#include <cstdlib>
#include <system_error>

#ifndef QUORVEL_BUILD_SHARE_DIR
#define QUORVEL_BUILD_SHARE_DIR ""
#endif
#ifndef QUORVEL_INSTALL_SHARE_DIR
#define QUORVEL_INSTALL_SHARE_DIR "/usr/local/share/quorvel"
#endif

namespace quorvel {
namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so it does not turn into an empty path.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

// The installed layout beside the program, when the program is installed.
std::optional<fs::path> installed_share_dir() {
  auto dir = program_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::path share = (*dir / ".." / "share" / "quorvel").lexically_normal();
  // Without the test for "bin", a program started from another folder could pick up an unrelated
  // ../share/quorvel. From /usr/bin the result is /usr/share/quorvel.
  if (dir->filename() == "bin" && fs::is_directory(share, ec)) return share;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> program_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

fs::path own_share_dir() {
  // Computed once: the program does not move while it runs (and after an upgrade replaced
  // it, /proc/self/exe names a deleted file).
  static const fs::path dir = [] {
    if (auto installed = installed_share_dir()) return *installed;
    std::error_code ec;
    fs::path build_tree(QUORVEL_BUILD_SHARE_DIR);
    if (!build_tree.empty() && fs::is_directory(build_tree, ec)) return build_tree;
    return fs::path(QUORVEL_INSTALL_SHARE_DIR);
  }();
  return dir;
}

fs::path share_dir() {
  if (auto env = env_path("QUORVEL_SHARE_DIR")) return *env;
  return own_share_dir();
}

std::vector<fs::path> share_dir_candidates() {
  std::vector<fs::path> out;
  if (auto env = env_path("QUORVEL_SHARE_DIR")) out.push_back(*env);
  // Appended even when the variable is set, so the list is never empty and its first entry equals
  // share_dir().
  out.push_back(own_share_dir());
  return out;
}

std::vector<fs::path> model_package_roots() {
  std::vector<fs::path> out;
  for (const auto& dir : share_dir_candidates()) out.push_back(dir / "models");
  return out;
}

fs::path default_model_root() {
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask; it would otherwise depend on the
  // current folder.
  if (auto xdg = env_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return *xdg / "quorvel" / "models";
  fs::path home = env_path("HOME").value_or(fs::path("/tmp"));
  return home / ".local" / "share" / "quorvel" / "models";
}

}  // namespace quorvel
