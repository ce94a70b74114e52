/*
 * Opens a session from a file or a PostgreSQL store and saves it back to the same place. open
 * decides by the form of `where`, gets the passphrase from the environment or the terminal, fills
 * the caller's session and sets `out`; save later follows store_ if it is set and the file path
 * otherwise. A QuorvelError comes back as a message string, so callers print it and choose the
 * exit status.
 */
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
  // /dev/tty instead of standard input, which may be carrying a document; O_NOCTTY keeps the open
  // from giving the process a controlling terminal.
  int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  termios old{};
  const bool is_tty = ::tcgetattr(fd, &old) == 0;
  if (is_tty) {
    termios quiet = old;
    // TCSAFLUSH also discards what was typed before the prompt.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!::write(fd, prompt.data(), prompt.size());
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  // Enter was not echoed, so a newline is written by hand to end the prompt line.
  if (is_tty) ::tcsetattr(fd, TCSAFLUSH, &old);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> passphrase(const std::string& name, bool is_new, std::string& error) {
  // A set variable wins without a prompt or a repeat; an empty one counts as unset.
  if (const char* env = std::getenv(kPassphraseVariable); env && *env) return std::string(env);
  auto first = ask((is_new ? "New passphrase for " : "Passphrase for ") + name + ": ");
  if (!first) {
    error = "a passphrase is needed for the session " + name + ": set " + kPassphraseVariable +
            " or run on a terminal";
    return std::nullopt;
  }
  if (first->empty()) {
    error = "the session passphrase must not be empty";
    return std::nullopt;
  }
  // Only an existing session can prove a passphrase wrong, so a new one is typed twice to catch a
  // slip.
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

std::optional<std::string> SessionOption::open(const std::string& where, const std::optional<std::string>& matter,
                                               Session& session, std::optional<SessionOption>& out, bool must_exist) {
  if (tokens::is_store_uri(where)) {
    const std::string shown = tokens::redact_uri(where) + " (matter " + matter.value_or("") + ")";
    std::string error;
    // A new matter is made by the first run on it; its passphrase is asked once, as the
    // workers of a cluster take it from the environment.
    auto pass = passphrase(shown, false, error);
    if (!pass) return error;
    try {
      // The store fills a copy, so an exception from its open leaves the caller's session as it
      // was.
      Session loaded = session;
      auto store = tokens::PgTokenStore::open(where, matter.value_or(""), *pass,
                                              must_exist ? tokens::PgTokenStore::Mode::MustExist
                                                         : tokens::PgTokenStore::Mode::CreateIfMissing,
                                              loaded);
      std::memset(pass->data(), 0, pass->size());
      // The key and was_empty are read here because the next statement moves store away.
      SessionOption option(fs::path(), store->key(), !store->was_empty());
      option.store_ = std::move(store);
      session.mapping = std::move(loaded.mapping);
      out.emplace(std::move(option));
    } catch (const QuorvelError& e) {
      std::memset(pass->data(), 0, pass->size());
      return e.what();
    }
    return std::nullopt;
  }
  const fs::path path = where;
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (!exists && must_exist) return path.string() + ": no such session file";
  // A bare name such as "case.session" has an empty parent path, which stands for the current
  // folder.
  if (!exists && !fs::is_directory(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec))
    return path.string() + ": its folder does not exist";
  std::string error;
  auto pass = passphrase(path.string(), !exists, error);
  if (!pass) return error;
  try {
    if (exists) {
      tokens::OpenedSession opened = tokens::load_session_file(path, *pass);
      session.mapping = std::move(opened.mapping);
      out.emplace(SessionOption(path, std::move(opened.key), true));
    } else {
      // No file is created yet; it first appears when save is called.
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

std::optional<std::string> check_matter_option(const std::optional<std::string>& session,
                                               const std::optional<std::string>& matter) {
  // A session that is absent counts as no store, so --matter alone is refused too.
  const bool store = session && tokens::is_store_uri(*session);
  if (store && (!matter || matter->empty())) return "--session " + tokens::redact_uri(*session) + " needs --matter NAME";
  if (!store && matter) return "--matter goes with --session postgresql://...";
  return std::nullopt;
}

std::optional<std::string> SessionOption::save(Session& session) const {
  try {
    if (store_)
      store_->store_all(session);
    else
      tokens::save_session_file(path_, session.mapping, key_);
  } catch (const QuorvelError& e) {
    return e.what();
  }
  return std::nullopt;
}

}  // namespace quorvel::cli
