// A matter's token mapping kept in PostgreSQL, shared by every process that works on the
// matter at once (laptops of a team, workers of a cluster).
//
// Nothing readable is stored: originals (surfaces, canonical keys, names, terms) are sealed on
// the client with XChaCha20-Poly1305 under a key derived from the matter's passphrase with
// Argon2id (the session file's scheme), and found again through keyed BLAKE2b hashes. The
// matter is named by a hash of its name. What the database shows is counts: tokens per type,
// rows per matter.
//
// Token assignment is one transaction per document under the matter's advisory lock
// (pg_advisory_xact_lock): the worker reads what others stored since its last transaction,
// assigns locally, and writes what it added before the lock is released. Workers that meet
// one new name at the same moment therefore get one token, and a number is issued once
// (quorvel_tokens has it as its primary key). Rows are only ever added, and each writer's
// rows get larger ids than the last writer's, so "rows after the last id seen" is exact.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "core/models.h"
#include "core/tokens/session_file.h"
#include "core/tokens/shared_tokens.h"

typedef struct pg_conn PGconn;

namespace quorvel::tokens {

class TokenStoreError : public QuorvelError {
 public:
  enum class Kind { InvalidUri, Unreachable, SchemaTooNew, NoSuchMatter, WrongPassphrase, NotEmpty, Failed };
  TokenStoreError(Kind kind, const std::string& message) : QuorvelError(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// "postgresql://..." or "postgres://...": a token store rather than a session file.
bool is_store_uri(std::string_view text);
// The URI as it may be shown: without a password in its user part or its parameters.
std::string redact_uri(std::string_view uri);

// Requests sent and rows written since the store was opened.
struct StoreCounts {
  long long round_trips = 0;
  long long rows_written = 0;
};

class PgTokenStore final : public SharedTokens {
 public:
  static constexpr int kSchemaVersion = 1;
  enum class Mode { CreateIfMissing, MustExist };
  struct Cost {
    std::uint32_t opslimit;
    std::uint32_t memlimit_kib;
  };

  // Connects (any libpq URI; the password from the URI, ~/.pgpass, a service file or the
  // environment), creates the schema on first use (refusing a newer one), opens the matter
  // (creating it in CreateIfMissing mode, with `cost` or the session file's default), and
  // loads its mapping into `session`. A wrong passphrase is refused before anything is
  // written. Throws TokenStoreError.
  static std::unique_ptr<PgTokenStore> open(const std::string& uri, const std::string& matter,
                                            std::string_view passphrase, Mode mode, Session& session,
                                            std::optional<Cost> cost = std::nullopt);
  ~PgTokenStore() override;
  PgTokenStore(const PgTokenStore&) = delete;
  PgTokenStore& operator=(const PgTokenStore&) = delete;

  void transact(const std::vector<Entity>& entities, Session& session, const std::function<void()>& assign) override;
  std::shared_ptr<const std::vector<KnownName>> names() const override;

  // Stores whatever of the session's mapping the store lacks, in one transaction: the mask
  // and keep terms a run adds, or a whole imported mapping.
  void store_all(Session& session);
  // Whether the matter held no token when it was opened.
  bool was_empty() const { return was_empty_; }
  const SessionKey& key() const { return key_; }
  // "URI (matter NAME)" with the password removed, for messages.
  const std::string& label() const { return label_; }
  StoreCounts counts() const;

 private:
  struct Param;
  struct Pending;
  class Result;
  PgTokenStore(PGconn* conn, std::string label, SessionKey key);

  Result exec(const char* sql, const std::vector<Param>& params = {});
  [[noreturn]] void fail(const std::string& what) const;
  void ensure_connection();
  void ensure_schema();
  void open_matter(const std::string& matter, std::string_view passphrase, Mode mode, std::optional<Cost> cost);
  void pull(TokenMapping& mapping);
  void reload(TokenMapping& mapping);
  Pending collect(const TokenMapping& mapping, const std::vector<Entity>* entities);
  void write(const Pending& pending);
  void mark_synced(const TokenMapping& mapping, Pending&& pending);
  void refresh_names(const TokenMapping& mapping);
  std::string seal(char kind, const std::string& context, std::string_view plain) const;
  std::string unseal(char kind, const std::string& context, std::string_view sealed) const;
  std::string lookup_hash(char kind, std::string_view data) const;

  PGconn* conn_;
  std::string label_;
  SessionKey key_;
  std::array<std::uint8_t, 32> seal_key_{}, hash_key_{};
  long long matter_id_ = 0;
  bool was_empty_ = true;
  bool needs_reload_ = false;

  // What the local mapping shares with the store: everything outside a transaction, except
  // names learnt locally since the last one.
  std::map<char, long long> last_id_;  // per kind of row
  std::unordered_set<std::string> synced_keys_, synced_names_, synced_terms_;
  std::size_t tokens_synced_ = 0, names_checked_ = 0;
  std::vector<std::size_t> surfaces_synced_;  // per token, in by_token() order
  std::map<TokenType, int> counters_synced_;

  mutable std::mutex names_mutex_;
  std::shared_ptr<const std::vector<KnownName>> names_;
  std::size_t names_shared_ = 0;
  StoreCounts counts_;
};

}  // namespace quorvel::tokens
