/*
 * Replaces the installed Debian package with the one named by an update manifest and starts the
 * program again. Data flows one way: manifest, download into a private directory, SHA-256
 * comparison, installer. A failing step records its reason in the failure marker and returns a
 * non-zero status, so later steps do not run. The relaunch is separate and is attempted whether or
 * not the upgrade succeeded, so that a failed update still brings the program back.
 */
#include "desktop/updater.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/io/http_client.h"
#include "desktop/digest.h"
#include "webapp/network_status.h"
#include "webapp/update_marker.h"

extern char** environ;

namespace quorvel::desktop {
namespace fs = std::filesystem;

namespace {

// Joins with single spaces and no quoting, so the result suits messages and not a shell.
std::string join(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  // Text made only of whitespace ends here; otherwise b would be npos and substr would throw.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Unset and empty both mean "not configured" and give nullopt, while a malformed value throws. A
// returned vector has at least one element, so callers may use argv[0]. A valid value is ["dpkg",
// "-i", "{deb}"].
std::optional<std::vector<std::string>> argv_from_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  nlohmann::json j = nlohmann::json::parse(v, nullptr, false);
  if (j.is_discarded() || !j.is_array() || j.empty()) throw std::invalid_argument(std::string(name) + " is not a JSON array of strings");
  std::vector<std::string> out;
  for (const auto& e : j) {
    if (!e.is_string()) throw std::invalid_argument(std::string(name) + " is not a JSON array of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The program as it was installed when the updater started (an upgrade replaces the file).
const fs::path& own_program() {
  // Evaluated once, on the first call, which updater_main makes early: once the file has been
  // replaced, Linux reports this link with " (deleted)" appended. The fallback is a bare name that
  // posix_spawnp looks up on PATH.
  static const fs::path path = [] {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("quorvel") : p;
  }();
  return path;
}

// Holds the downloaded package. mkdtemp creates the directory with access for the owner alone, and
// destruction removes it with its contents.
class PrivateDir {
 public:
  PrivateDir() {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-update-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = tmpl;
  }
  ~PrivateDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns the status it was given, so a caller can record a reason and leave in one statement.
int fail(const std::string& reason, int status = 1) {
  try {
    webapp::write_last_failure(reason);
  } catch (const std::exception&) {
    // Nothing else can record it; the exit status still tells.
  }
  return status;
}

}  // namespace

// Runs argv with standard input from /dev/null and collects its output until both pipes reach end
// of file or the limit passes. Failures are returned in the result. argv must not be empty, since
// its first element names the program.
CommandResult run_command(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  CommandResult result;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe descriptors out of the child; the copies that dup2 makes
  // as 1 and 2 lack the flag and stay open there.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.outcome = CommandResult::Outcome::kOsError;
    result.os_error = std::strerror(errno);
    return result;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.outcome = CommandResult::Outcome::kOsError;
    result.os_error = std::strerror(errno);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child leader of a new process group whose id equals its pid, which lets the
  // timeout signal it and its descendants together through -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // The pointers refer to argv's own strings, so argv must stay unchanged until the spawn returns.
  // The list has to end in a null pointer.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent then closes its write ends. While it held them the pipes could not reach end of
  // file, and the loop below would run until the deadline.
  posix_spawnattr_destroy(&attr);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // posix_spawnp returns the error number itself instead of setting errno.
    result.outcome = (rc == ENOENT || rc == ENOTDIR) ? CommandResult::Outcome::kNotFound : CommandResult::Outcome::kOsError;
    result.os_error = std::strerror(rc);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  bool timed_out = false;
  // Both pipes are served in one loop, because a child blocked on a full error pipe would never
  // finish the output being waited for. The loop ends when the pipes close, not when the child
  // exits, so a descendant that inherited them prolongs it.
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // Each wait is capped at one second, which also keeps the value within int: with an hour left,
    // 3,600,000 ms becomes 1000.
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        // The size is tested before the append, so a sink can pass 1 MiB by at most 4095 bytes.
        // Beyond that data is still read but dropped, so the child does not stall on a full pipe.
        if (sinks[i]->size() < (1u << 20)) sinks[i]->append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, and the cleanup after the loop skips them, so nothing
        // is closed twice.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    result.outcome = CommandResult::Outcome::kTimedOut;
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // Reaps the child after a timeout too, so no zombie remains; a wait interrupted by a signal is
  // repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timed_out) {
    // Follows the shell's convention for death by signal: SIGKILL, number 9, gives 137.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return result;
}

// A configured command is taken whole and the elevation setting is then not consulted. By default
// the result is pkexec apt-get install --reinstall -y followed by the package path.
std::vector<std::string> installer_command(const fs::path& deb) {
  std::vector<std::string> argv;
  if (auto configured = argv_from_env("QUORVEL_UPDATE_INSTALLER")) {
    argv = *configured;
  } else {
    const char* e = std::getenv("QUORVEL_UPDATE_ELEVATION");
    const std::string elevation = e && *e ? e : "pkexec";
    if (elevation == "pkexec") argv = {"pkexec"};
    else if (elevation == "sudo") argv = {"sudo", "-n"};
    else if (elevation != "none") throw std::invalid_argument("QUORVEL_UPDATE_ELEVATION must be pkexec, sudo or none");
    for (const char* a : {"apt-get", "install", "--reinstall", "-y", "{deb}"}) argv.emplace_back(a);
  }
  // Replaces only arguments that are exactly {deb}; one such as --file={deb} is passed on
  // unchanged.
  for (auto& a : argv)
    if (a == "{deb}") a = deb.string();
  return argv;
}

std::vector<std::string> relaunch_command() {
  if (auto configured = argv_from_env("QUORVEL_UPDATE_RELAUNCH")) return *configured;
  return {own_program().string(), "serve"};
}

int upgrade(const UpdaterOptions& options) {
  const std::string url = webapp::version_manifest_url();
  if (url.empty()) return fail("no update address configured: set QUORVEL_VERSION_URL");
  io::HttpResult got = io::http_get(url, io::HttpOptions{10000, 1 << 20});
  if (!got.ok) return fail("update manifest unavailable: " + got.error);
  nlohmann::json manifest = nlohmann::json::parse(got.body, nullptr, false);
  // Points into manifest, so it is valid only as long as manifest is. It stays null when the body
  // is not JSON or has no "deb" object.
  const nlohmann::json* deb = nullptr;
  if (!manifest.is_discarded() && manifest.is_object() && manifest.contains("deb") && manifest["deb"].is_object())
    deb = &manifest["deb"];
  std::string package_url, expected;
  if (deb && deb->contains("url") && (*deb)["url"].is_string()) package_url = (*deb)["url"];
  if (deb && deb->contains("sha256") && (*deb)["sha256"].is_string()) expected = (*deb)["sha256"];
  // Lower-casing lets a manifest give its digest in capitals; the check below and the later
  // comparison are both textual. A SHA-256 has 32 bytes, hence 64 hex digits.
  for (auto& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (package_url.empty() || expected.size() != 64 || expected.find_first_not_of("0123456789abcdef") != std::string::npos)
    return fail("update manifest invalid: no Debian package with a SHA-256");

  // A pointer, so that a creation failure can be caught here while the directory still lives until
  // the function returns, after the installer has read the package.
  std::unique_ptr<PrivateDir> dir;
  try {
    dir = std::make_unique<PrivateDir>();
  } catch (const std::exception& e) {
    return fail(std::string("unexpected OS error: ") + e.what());
  }
  const fs::path package = dir->path() / "quorvel-update.deb";
  io::HttpResult download = io::http_download(package_url, package, io::HttpOptions{600000, std::size_t(1) << 30});
  if (!download.ok) return fail("package download failed: " + download.error);
  std::string actual;
  try {
    actual = sha256_file_hex(package);
  } catch (const std::exception& e) {
    return fail(std::string("unexpected OS error: ") + e.what());
  }
  // This must stay ahead of the installer call: it is what ties the downloaded file to the
  // manifest's digest.
  if (actual != expected) return fail("package digest mismatch: expected " + expected + ", got " + actual);

  std::vector<std::string> argv;
  try {
    argv = installer_command(package);
  } catch (const std::exception& e) {
    return fail(std::string("update settings invalid: ") + e.what());
  }
  CommandResult r = run_command(argv, options.upgrade_limit);
  const std::string command = join(argv);
  switch (r.outcome) {
    case CommandResult::Outcome::kNotFound:
      return fail(argv[0] + " not found; install the new package by hand (apt-get install ./quorvel_*.deb)");
    case CommandResult::Outcome::kTimedOut:
      return fail(command + " timed out after " + std::to_string(options.upgrade_limit.count()) + "s");
    case CommandResult::Outcome::kOsError:
      return fail("unexpected OS error: " + r.os_error);
    case CommandResult::Outcome::kExited:
      break;
  }
  if (r.exit_status != 0) {
    // Error output is preferred, but if it is blank standard output is used, so the reason is not
    // left empty needlessly.
    const std::string& output = trim(r.err).empty() ? r.out : r.err;
    return fail(command + " failed: " + trim(output.substr(0, kMaxReasonOutput)), r.exit_status);
  }
  // Reached only when the installer exited with 0, so an earlier recorded failure stays until an
  // upgrade succeeds.
  webapp::clear_last_failure();
  return 0;
}

int relaunch() {
  std::vector<std::string> argv;
  try {
    argv = relaunch_command();
  } catch (const std::exception& e) {
    return fail(std::string("unable to relaunch quorvel: ") + e.what());
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The new process gets /dev/null for all three standard streams, so it does not hold on to the
  // updater's terminal or pipes. The new session set below detaches it from the controlling
  // terminal.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc == ENOENT || rc == ENOTDIR)
    return fail("upgrade completed but `" + argv[0] + "` is not on PATH; reinstall the quorvel package");
  if (rc != 0) return fail(std::string("unable to relaunch quorvel: ") + std::strerror(rc));
  return 0;  // not waited for: it outlives the updater
}

int updater_main(const std::vector<std::string>& args) {
  UpdaterOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The flag needs a value after it; as the last argument it falls through to the usage message.
    if (args[i] == "--start-delay" && i + 1 < args.size()) {
      try {
        // A negative delay becomes 0. stoi throws on text without a leading number or out of
        // range, and the handler answers with status 2.
        options.start_delay_seconds = std::max(0, std::stoi(args[++i]));
      } catch (...) {
        std::cerr << "quorvel updater: --start-delay needs a number of seconds\n";
        return 2;
      }
    } else {
      std::cerr << "usage: quorvel updater [--start-delay SECONDS]\n";
      return 2;
    }
  }
  own_program();  // resolved before the upgrade replaces the file
  std::error_code ec;
  // Prepares the directory in which a failure will be recorded. An error is ignored, since the
  // update can proceed without it.
  fs::create_directories(webapp::update_failure_marker_path().parent_path(), ec);
  std::this_thread::sleep_for(std::chrono::seconds(options.start_delay_seconds));
  const int upgraded = upgrade(options);
  const int relaunched = relaunch();
  // A relaunch failure takes precedence. If the installer exited with 100 and the relaunch worked,
  // the result is 100; if the relaunch failed as well, it is 1.
  return relaunched != 0 ? relaunched : upgraded;
}

}  // namespace quorvel::desktop
