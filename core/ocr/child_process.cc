/*
 * Runs a program with given standard input, collects its two output streams and enforces a
 * deadline. run_child does no path search, since execve takes argv[0] as it stands; find_on_path
 * can turn a bare command name into a full path. The parent first learns whether exec worked, then
 * moves data in one poll loop, and finally waits for the exit status. A single deadline, set once
 * exec has succeeded, covers both the data transfer and the wait for exit.
 */
#include "core/ocr/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

namespace quorvel {

namespace {

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Resetting to -1 lets the Fds destructor run later without closing a reused descriptor number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Fds {
  int in[2] = {-1, -1};   // socket pair: writing with MSG_NOSIGNAL never raises SIGPIPE
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int exec_status[2] = {-1, -1};
  ~Fds() {
    for (int* pair : {in, out, err, exec_status}) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  }
};

}  // namespace

std::optional<std::string> find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string dirs(path);
  std::size_t start = 0;
  // With <=, an empty PATH still makes one pass, whose empty entry is skipped. After the last
  // entry start becomes size + 1, which ends the loop.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      struct stat st;
      // The regular-file test matters because directories can also pass the X_OK check.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

ChildResult run_child(const std::vector<std::string>& argv, std::string_view input, double timeout_seconds,
                      const std::vector<std::string>& environment) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "empty argument vector");
  Fds fds;
  // All descriptors are close-on-exec, so only the dup2 copies on 0, 1 and 2 survive into the new
  // program.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.in) != 0) throw_errno("socketpair");
  if (::pipe2(fds.out, O_CLOEXEC) != 0 || ::pipe2(fds.err, O_CLOEXEC) != 0 || ::pipe2(fds.exec_status, O_CLOEXEC) != 0)
    throw_errno("pipe");

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child's environment is built before fork: only async-signal-safe calls after it.
  std::vector<std::string> env_storage;
  // Inherited variables that the caller also sets are left out, so a name isn't passed twice: with
  // "LANG=C" in environment, an inherited "LANG=de" is dropped.
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& v) {
      return std::string_view(v).substr(0, v.find('=')) == name;
    });
    if (!replaced) env_storage.emplace_back(entry);
  }
  env_storage.insert(env_storage.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  // Pointers are taken only once env_storage is complete, as growing it could move the strings.
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw_errno("fork");
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    ::dup2(fds.in[1], STDIN_FILENO);
    ::dup2(fds.out[1], STDOUT_FILENO);
    ::dup2(fds.err[1], STDERR_FILENO);
    ::execve(args[0], args.data(), envp.data());
    int code = errno;
    (void)!::write(fds.exec_status[1], &code, sizeof code);
    ::_exit(127);
  }

  close_fd(fds.in[1]);
  close_fd(fds.out[1]);
  close_fd(fds.err[1]);
  // The parent's copy must be closed before the read below, or that read would never see end of
  // file.
  close_fd(fds.exec_status[1]);

  int exec_errno = 0;
  // A successful exec closes the write end and the read returns 0; a failed one delivers the
  // child's errno.
  ssize_t got = ::read(fds.exec_status[0], &exec_errno, sizeof exec_errno);
  if (got == static_cast<ssize_t>(sizeof exec_errno)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    throw std::system_error(exec_errno, std::generic_category(), "exec " + argv[0]);
  }

  ChildResult result;
  ::fcntl(fds.in[0], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  if (input.empty()) ::shutdown(fds.in[0], SHUT_WR);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
  bool out_open = true, err_open = true, in_open = !input.empty();
  char buffer[65536];
  // Reading and writing share one loop so that neither side blocks on a full buffer while the
  // other waits. It ends when both outputs close, even if input is left.
  while (out_open || err_open) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    pollfd pfds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { pfds[n] = {fds.out[0], POLLIN, 0}; out_i = n++; }
    if (err_open) { pfds[n] = {fds.err[0], POLLIN, 0}; err_i = n++; }
    if (in_open) { pfds[n] = {fds.in[0], POLLOUT, 0}; in_i = n++; }
    // The cast truncates, so 0.4 ms left would give 0 and make poll spin; adding 1 prevents that.
    const int wait_ms =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    int ready = ::poll(pfds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Reads at most one buffer per round. A hang-up still leads to a read, so remaining data is
    // collected until read returns 0.
    auto drain = [&](int index, int fd, bool& open, std::string& sink) {
      if (index < 0 || !(pfds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r > 0) sink.append(buffer, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
    };
    drain(out_i, fds.out[0], out_open, result.out);
    drain(err_i, fds.err[0], err_open, result.err);
    if (in_i >= 0 && (pfds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::send(fds.in[0], input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (w > 0) written += static_cast<std::size_t>(w);
      // Marking everything as written drops the remaining input and triggers the shutdown below,
      // without reporting an error.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // reader went away
      if (written >= input.size()) {
        ::shutdown(fds.in[0], SHUT_WR);
        in_open = false;
      }
    }
  }
  int status = 0;
  if (result.timed_out) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
  }
  // Both outputs are closed; the program still gets the rest of its time to exit.
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return result;
    }
    ::usleep(2000);
  }
  // A child ended by a signal has no exit code and is reported as -1.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quorvel
