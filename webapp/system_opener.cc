#include "webapp/system_opener.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/audit/logs.h"

namespace quorvel::webapp {

std::string default_folder_opener() {
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

bool open_folder_detached(const std::filesystem::path& folder, const std::string& opener) {
  // Everything the children need is prepared before fork: only async-signal-safe calls after.
  const std::string dir = folder.string();
  std::vector<char*> argv = {const_cast<char*>(opener.c_str()), const_cast<char*>(dir.c_str()), nullptr};
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      if (null > 2) ::close(null);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  // The intermediate child exits at once; reaping it leaves the opener orphaned to init.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::filesystem::path logs_folder(bool mac_app) {
  if (!mac_app) return audit::default_log_dir();
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / "Library" / "Logs" / "Quorvel";
}

}  // namespace quorvel::webapp
