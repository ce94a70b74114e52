// --session FILE on the command line: the passphrase (QUORVEL_SESSION_PASSPHRASE, or asked
// on the terminal without echo) and the session file opened before a run and saved after.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/models.h"
#include "core/tokens/session_file.h"

namespace quorvel::cli {

class SessionOption {
 public:
  // Opens `path` into `session` (an existing file), or prepares a new one (asking for the
  // passphrase twice on a terminal). Returns an error message instead, changing nothing.
  static std::optional<std::string> open(const std::filesystem::path& path, Session& session,
                                         std::optional<SessionOption>& out, bool must_exist);
  // Writes the session's mapping back, atomically. Returns an error message on failure.
  std::optional<std::string> save(const Session& session) const;
  bool existed() const { return existed_; }

 private:
  SessionOption(std::filesystem::path path, tokens::SessionKey key, bool existed)
      : path_(std::move(path)), key_(std::move(key)), existed_(existed) {}
  std::filesystem::path path_;
  tokens::SessionKey key_;
  bool existed_;
};

}  // namespace quorvel::cli
