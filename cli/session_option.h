// --session on the command line: a session file (opened before a run and saved after), or a
// PostgreSQL token store (--session postgresql://... --matter NAME) that every document's
// tokens go through. The passphrase comes from QUORVEL_SESSION_PASSPHRASE, or is asked on
// the terminal without echo.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/models.h"
#include "core/tokens/pg_store.h"
#include "core/tokens/session_file.h"

namespace quorvel::cli {

class SessionOption {
 public:
  // Opens `where` into `session`: an existing session file, or a new one (asking for the
  // passphrase twice on a terminal); or, for a postgresql:// URI, the matter `matter` of that
  // store (created unless `must_exist`). Returns a one-line error message instead, changing
  // nothing.
  static std::optional<std::string> open(const std::string& where, const std::optional<std::string>& matter,
                                         Session& session, std::optional<SessionOption>& out, bool must_exist);
  // Writes what the run added that is not stored yet: the whole mapping to the file
  // (atomically), or the run's terms to the store. Returns an error message on failure.
  std::optional<std::string> save(Session& session) const;
  bool existed() const { return existed_; }
  // The store, when the session lives in one; documents assign their tokens through it.
  tokens::PgTokenStore* store() const { return store_.get(); }

 private:
  SessionOption(std::filesystem::path path, tokens::SessionKey key, bool existed)
      : path_(std::move(path)), key_(std::move(key)), existed_(existed) {}
  std::filesystem::path path_;
  tokens::SessionKey key_;
  bool existed_;
  std::shared_ptr<tokens::PgTokenStore> store_;
};

// The error of a --matter given without a store, or a store given without --matter; nullopt
// when the two agree.
std::optional<std::string> check_matter_option(const std::optional<std::string>& session,
                                               const std::optional<std::string>& matter);

}  // namespace quorvel::cli
