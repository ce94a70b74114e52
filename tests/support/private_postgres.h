// A private PostgreSQL server for one test program (tests/support/private_postgres.sh):
// initdb in a temporary folder, unix socket only, stopped and removed at the end.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>

namespace quorvel::testing {

class PrivatePostgres {
 public:
  // Exit status of the helper when the server programs are missing.
  static constexpr int kMissing = 77;

  // Starts the server; `status` is 0, kMissing, or another failure.
  explicit PrivatePostgres(int& status) {
    char templ[] = "/tmp/qvpg.XXXXXX";  // short: a socket path must stay under 108 bytes
    if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    status = run("start", uri_);
    while (!uri_.empty() && (uri_.back() == '\n' || uri_.back() == '\r')) uri_.pop_back();
    started_ = status == 0;
  }
  ~PrivatePostgres() {
    std::string ignored;
    if (started_) run("stop", ignored);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  const std::string& uri() const { return uri_; }
  const std::filesystem::path& dir() const { return dir_; }
  // One SQL statement as the cluster's owner; its rows, unaligned, "|" between columns.
  std::string sql(const std::string& statement) const {
    std::string out;
    if (run("psql", out, statement) != 0) throw std::runtime_error("psql failed: " + statement);
    return out;
  }
  // Every row of the database as pg_dump --data-only writes it.
  std::string dump() const {
    std::string out;
    if (run("dump", out) != 0) throw std::runtime_error("pg_dump failed");
    return out;
  }
  void restart() const {
    std::string ignored;
    if (run("restart", ignored) != 0) throw std::runtime_error("the server did not restart");
  }

 private:
  int run(const char* command, std::string& out, const std::string& arg = "") const {
    // Arguments are passed as a vector, never through a shell.
    int pipefd[2];
    if (::pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipefd[1], 1);
      ::close(pipefd[0]);
      ::close(pipefd[1]);
      const std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/support/private_postgres.sh";
      const std::string d = dir_.string();
      if (arg.empty())
        ::execl("/bin/bash", "bash", script.c_str(), command, d.c_str(), static_cast<char*>(nullptr));
      else
        ::execl("/bin/bash", "bash", script.c_str(), command, d.c_str(), arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipefd[1]);
    std::array<char, 4096> buf;
    ssize_t n;
    while ((n = ::read(pipefd[0], buf.data(), buf.size())) > 0) out.append(buf.data(), static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

  std::filesystem::path dir_;
  std::string uri_;
  bool started_ = false;
};

}  // namespace quorvel::testing
