#include "cli/session_option.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quorvel::cli {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPassphraseVariable = "QUORVEL_SESSION_PASSPHRASE";

// Asks on the controlling terminal with echo off; nullopt when there is none.
std::optional<std::string> ask(const std::string& prompt) {
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  termios old{};
  const bool is_tty = ::tcgetattr(fd, &old) == 0;
  if (is_tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!::write(fd, prompt.data(), prompt.size());
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  if (is_tty) ::tcsetattr(fd, TCSAFLUSH, &old);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> passphrase(const fs::path& path, bool is_new, std::string& error) {
  if (const char* env = std::getenv(kPassphraseVariable); env && *env) return std::string(env);
  auto first = ask((is_new ? "New passphrase for " : "Passphrase for ") + path.string() + ": ");
  if (!first) {
    error = "a passphrase is needed for the session file " + path.string() + ": set " + kPassphraseVariable +
            " or run on a terminal";
    return std::nullopt;
  }
  if (first->empty()) {
    error = "the session passphrase must not be empty";
    return std::nullopt;
  }
  if (is_new) {
    auto again = ask("Repeat the passphrase: ");
    if (!again || *again != *first) {
      error = "the passphrases do not match";
      return std::nullopt;
    }
  }
  return first;
}

}  // namespace

std::optional<std::string> SessionOption::open(const fs::path& path, Session& session,
                                               std::optional<SessionOption>& out, bool must_exist) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (!exists && must_exist) return path.string() + ": no such session file";
  if (!exists && !fs::is_directory(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec))
    return path.string() + ": its folder does not exist";
  std::string error;
  auto pass = passphrase(path, !exists, error);
  if (!pass) return error;
  try {
    if (exists) {
      tokens::OpenedSession opened = tokens::load_session_file(path, *pass);
      session.mapping = std::move(opened.mapping);
      out.emplace(SessionOption(path, std::move(opened.key), true));
    } else {
      out.emplace(SessionOption(path, tokens::SessionKey::derive(*pass), false));
    }
  } catch (const QuorvelError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return path.string() + ": " + e.what();
  }
  std::memset(pass->data(), 0, pass->size());
  return std::nullopt;
}

std::optional<std::string> SessionOption::save(const Session& session) const {
  try {
    tokens::save_session_file(path_, session.mapping, key_);
  } catch (const QuorvelError& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace quorvel::cli
