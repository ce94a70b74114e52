/*
 * Starts the backend as a child process, opens its page in a browser and supervises it until the
 * user quits or it exits. launcher_main keeps one pipe to the child's standard input and one from
 * its output: the ready line comes in on the second, and closing the first asks the child to stop.
 * The signals it waits for are blocked before the fork, so a child that dies early is still
 * noticed by sigwait. open_detached starts the opener for both the page and the log folder.
 */
#include "desktop/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/install_paths.h"

namespace quorvel::desktop {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOpenLogLink = "quorvel://open-log";

// An empty variable counts as unset, so callers fall through to their defaults.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The language code of the desktop session ("ru_RU.UTF-8" -> "ru").
std::string system_language() {
  // The first variable with a usable code wins. "C.UTF-8" is cut to "C" and skipped, so LC_ALL=C
  // with LANG=ru_RU.UTF-8 still gives "ru".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = env_value(name)) {
      std::string code = v->substr(0, v->find_first_of("_.@:"));
      if (code != "C" && code != "POSIX") return code;
    }
  }
  return "";
}

// Blocked and ignored signals survive exec. Without this reset a child would start with the
// launcher's mask and an ignored SIGPIPE.
void reset_child_signals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) signal(sig, SIG_DFL);
}

}  // namespace

fs::path log_folder() {
  // A relative XDG_STATE_HOME is ignored, since the folder would otherwise depend on the current
  // directory.
  if (auto state = env_value("XDG_STATE_HOME"); state && fs::path(*state).is_absolute())
    return fs::path(*state) / "quorvel" / "logs";
  return fs::path(env_value("HOME").value_or("/tmp")) / ".local" / "state" / "quorvel" / "logs";
}

std::string opener_program() { return env_value("QUORVEL_OPENER").value_or("xdg-open"); }

bool open_detached(const std::vector<std::string>& argv) {
  // Fork twice so the opener never becomes a zombie of the launcher; the middle process
  // reports through a close-on-exec pipe whether the exec worked.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (middle == 0) {
    ::close(report[0]);
    reset_child_signals();
    ::setsid();
    pid_t child = ::fork();
    if (child < 0) _exit(1);
    // The middle process leaves at once, so the waitpid below is short and the opener gets a new
    // parent that reaps it. _exit skips the exit handlers and stream buffers copied from the
    // launcher.
    if (child > 0) _exit(0);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    // execvp needs a null pointer at the end of the list; the strings stay owned by argv.
    cargv.push_back(nullptr);
    ::execvp(cargv[0], cargv.data());
    // Reached when exec has failed. On success the close-on-exec flag closes the write end and
    // nothing is sent.
    int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  ::close(report[1]);
  ::waitpid(middle, nullptr, 0);
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // Zero bytes mean the pipe closed without a report; a failed exec delivers an int, so n is
  // positive and the result is false.
  return n == 0;  // the pipe closed by a successful exec
}

int launcher_main(const std::vector<std::string>& args) {
  if (!args.empty()) {
    if (args.size() == 1 && args[0] == kOpenLogLink) {
      std::error_code ec;
      // The folder may not exist before the first backend run, and the opener needs something to
      // show.
      fs::create_directories(log_folder(), ec);
      ::chmod(log_folder().c_str(), 0700);
      if (open_detached({opener_program(), log_folder().string()})) return 0;
      std::cerr << "quorvel: cannot open " << log_folder().string() << " with " << opener_program() << "\n";
      return 1;
    }
    if (args.size() == 1 && args[0].rfind("quorvel://", 0) == 0) return 0;  // other links: nothing to do
    std::cerr << "usage: quorvel desktop [" << kOpenLogLink << "]\n";
    return 2;
  }

  const fs::path config = share_dir() / "desktop.toml";
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) self = "quorvel";

  // Quit signals and the backend's end are all taken by sigwait below.
  sigset_t waited;
  sigemptyset(&waited);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&waited, sig);
  // While blocked, these signals stay pending, so one that arrives before the sigwait loop, such
  // as the backend's early end, is kept for it.
  sigprocmask(SIG_BLOCK, &waited, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Close-on-exec matters for the write end of to_child: a copy left open in the backend or the
  // opener would keep the backend from seeing the end of its input. dup2 clears the flag on the
  // child's descriptors 0 and 1.
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    std::cerr << "quorvel: " << std::strerror(errno) << "\n";
    return 1;
  }
  const std::string log_path = (log_folder() / "backend.log").string();
  const std::string lang = system_language();
  pid_t backend = ::fork();
  if (backend < 0) {
    std::cerr << "quorvel: cannot start the backend: " << std::strerror(errno) << "\n";
    return 1;
  }
  if (backend == 0) {
    reset_child_signals();
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::setenv("QUORVEL_MAC_LOG_PATH", log_path.c_str(), 1);
    if (!lang.empty()) ::setenv("QUORVEL_SYSTEM_UI_LANGUAGE", lang.c_str(), 1);
    const std::string program = self.string(), conf = config.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("backend"), const_cast<char*>("--config"),
                    const_cast<char*>(conf.c_str()), nullptr};
    ::execv(argv[0], argv);
    // If exec fails, the child's end of the output pipe closes, and the parent reads an end of
    // file instead of a ready line.
    _exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);

  // The one ready line.
  std::string line;
  char c;
  // Reading single bytes stops exactly at the line feed, and the limit keeps output without one
  // from growing the string endlessly.
  while (line.size() < 4096) {
    ssize_t n = ::read(from_child[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  nlohmann::json ready = nlohmann::json::parse(line, nullptr, false);
  // A non-const lookup of a missing "url" inserts null, which fails is_string, so a ready line
  // without a URL is refused like invalid JSON. The input pipe is then closed so that a backend
  // still running stops before the wait.
  if (ready.is_discarded() || !ready.is_object() || ready.value("event", "") != "ready" || !ready["url"].is_string()) {
    int status = 0;
    ::close(to_child[1]);
    ::waitpid(backend, &status, 0);
    std::cerr << "quorvel: the backend did not start; see " << log_path << "\n";
    return 1;
  }
  const std::string url = ready["url"];
  // A browser that cannot be started is not fatal: the backend keeps running and the user gets the
  // address to open by hand.
  if (!open_detached({opener_program(), url})) std::cerr << "quorvel: open " << url << " in a browser\n";

  // Serve until the user quits or the backend ends on its own.
  int status = 0;
  bool backend_done = false;
  for (;;) {
    int sig = 0;
    sigwait(&waited, &sig);
    if (sig == SIGCHLD) {
      // SIGCHLD also comes from open_detached's middle process, and equal pending signals merge
      // into one. Asking for the backend's own pid without blocking tells whether it has really
      // ended.
      if (::waitpid(backend, &status, WNOHANG) == backend) {
        backend_done = true;
        break;
      }
      continue;
    }
    break;  // a quit signal
  }
  ::close(to_child[1]);  // the backend stops gracefully when its standard input closes
  // A backend already reaped in the loop must not be waited for again; its status is already
  // stored.
  if (!backend_done) {
    // A backend that has not stopped after 30 seconds is asked once more, by signal.
    bool reaped = false;
    // 300 rounds of 100 ms make the 30 seconds.
    for (int i = 0; i < 300 && !reaped; ++i) {
      reaped = ::waitpid(backend, &status, WNOHANG) == backend;
      if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!reaped) {
      ::kill(backend, SIGTERM);
      ::waitpid(backend, &status, 0);
    }
  }
  ::close(from_child[0]);
  // Passes on the backend's exit status; a backend ended by a signal gives 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace quorvel::desktop
