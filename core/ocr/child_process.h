// Runs a program as a child process with an argument vector (never a shell), feeds it
// bytes on standard input, collects its standard output and error, and kills it when it
// exceeds its time limit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct ChildResult {
  int exit_status = -1;  // the exit code; -1 when killed by a signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Throws std::system_error when the program cannot be started (fork or exec failed).
// `environment` ("NAME=value" entries) is added to this process's environment for the child,
// replacing variables of the same name.
ChildResult run_child(const std::vector<std::string>& argv, std::string_view input, double timeout_seconds,
                      const std::vector<std::string>& environment = {});

// The first executable file named `name` on PATH; nullopt when there is none.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace quorvel
