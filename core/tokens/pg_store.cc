/*
 * Keeps a matter's token mapping in PostgreSQL so that several workers can share it, sealing texts
 * before they are sent and recognising them by keyed hashes. open connects, prepares the schema,
 * derives the matter's key and pulls what is stored. Each transact then takes the matter's lock,
 * pulls newer rows, lets the caller assign tokens, collects what the store lacks, writes it and
 * commits. Only after the commit does the record of what is synced move forward; a failure instead
 * marks the mapping for a full reload. The shared list of names has its own mutex.
 */
#include "core/tokens/pg_store.h"

#include <libpq-fe.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/tokens/canonical.h"
#include "core/tokens/key_cache.h"
#include "core/tokens/manager.h"

namespace quorvel::tokens {

namespace {

// pg_advisory_xact_lock(class, id): the schema's lock, and one per matter.
constexpr int kLockClassSchema = 0x51560000;
// The second lock argument comes from the matter's id, so work on one matter does not normally
// hold up another. The separate class keeps these locks apart from the schema's, whose id is 0.
constexpr int kLockClassMatter = 0x51560001;
// One subkey seals values, the other keys the lookup hashes. Stored rows depend on both numbers,
// so changing either would make existing rows unreadable or unrecognised.
constexpr std::uint64_t kSubkeySeal = 1, kSubkeyLookup = 2;
// These two sizes fix the layout of a sealed value: 24 bytes of nonce, the ciphertext, then 16
// bytes of tag.
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Row kinds, as the pull query tags them; also part of what each sealed value is bound to.
constexpr char kKey = 'k', kSurface = 's', kName = 'n', kTerm = 't', kCounter = 'c';

// The schema of version 1. Only fixed text: every value goes in as a parameter.
const char* const kSchemaV1[] = {
    "CREATE TABLE quorvel_matters ("
    " id bigserial PRIMARY KEY,"
    " name_hash bytea NOT NULL UNIQUE,"
    " kdf_salt bytea NOT NULL, kdf_opslimit integer NOT NULL, kdf_memlimit_kib integer NOT NULL,"
    " kdf_check bytea NOT NULL,"
    " created_at timestamptz NOT NULL DEFAULT now())",
    "CREATE TABLE quorvel_tokens ("
    " matter_id bigint NOT NULL REFERENCES quorvel_matters(id),"
    " token_type text NOT NULL, token_number integer NOT NULL CHECK (token_number > 0),"
    " PRIMARY KEY (matter_id, token_type, token_number))",
    "CREATE TABLE quorvel_counters ("
    " matter_id bigint NOT NULL REFERENCES quorvel_matters(id),"
    " token_type text NOT NULL, last_number integer NOT NULL,"
    " PRIMARY KEY (matter_id, token_type))",
    "CREATE TABLE quorvel_keys ("
    " id bigserial PRIMARY KEY, matter_id bigint NOT NULL,"
    " key_hash bytea NOT NULL, token_type text NOT NULL, token_number integer NOT NULL, sealed bytea NOT NULL,"
    " UNIQUE (matter_id, key_hash),"
    " FOREIGN KEY (matter_id, token_type, token_number) REFERENCES quorvel_tokens)",
    "CREATE TABLE quorvel_surfaces ("
    " id bigserial PRIMARY KEY, matter_id bigint NOT NULL,"
    " surface_hash bytea NOT NULL, token_type text NOT NULL, token_number integer NOT NULL, sealed bytea NOT NULL,"
    " UNIQUE (matter_id, surface_hash),"
    " FOREIGN KEY (matter_id, token_type, token_number) REFERENCES quorvel_tokens)",
    "CREATE TABLE quorvel_names ("
    " id bigserial PRIMARY KEY, matter_id bigint NOT NULL REFERENCES quorvel_matters(id),"
    " name_hash bytea NOT NULL, sealed bytea NOT NULL, UNIQUE (matter_id, name_hash))",
    "CREATE TABLE quorvel_terms ("
    " id bigserial PRIMARY KEY, matter_id bigint NOT NULL REFERENCES quorvel_matters(id),"
    " term_hash bytea NOT NULL, sealed bytea NOT NULL, UNIQUE (matter_id, term_hash))",
};

// Everything stored for the matter after the last ids seen, in one snapshot.
const char* const kPull =
    "SELECT 'k', id, token_type, token_number, sealed FROM quorvel_keys WHERE matter_id = $1 AND id > $2"
    " UNION ALL SELECT 's', id, token_type, token_number, sealed FROM quorvel_surfaces"
    "  WHERE matter_id = $1 AND id > $3"
    " UNION ALL SELECT 'n', id, '', 0, sealed FROM quorvel_names WHERE matter_id = $1 AND id > $4"
    " UNION ALL SELECT 't', id, '', 0, sealed FROM quorvel_terms WHERE matter_id = $1 AND id > $5"
    " UNION ALL SELECT 'c', 0, token_type, last_number, NULL FROM quorvel_counters WHERE matter_id = $1"
    " ORDER BY 1, 2";

// Reduces a libpq message to its first line, without the severity prefix or trailing blanks, which
// drops any DETAIL or HINT lines. A null or empty message gives "unknown error".
std::string first_line(const char* message) {
  std::string s = message ? message : "";
  s = s.substr(0, s.find('\n'));
  if (s.rfind("ERROR:  ", 0) == 0) s.erase(0, 8);
  if (s.rfind("FATAL:  ", 0) == 0) s.erase(0, 8);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s.empty() ? "unknown error" : s;
}

struct ParsedToken {
  std::string label;
  int number = 0;
};

// Splits a token into the label and number that the tables store, refusing a label that belongs to
// no token type. At most nine digits are accepted, so the largest number, 999999999, still fits
// the int from stoi.
std::optional<ParsedToken> parse_token(const std::string& token) {
  static const std::regex re(R"(^\[([A-Za-z]+)_([1-9][0-9]{0,8})\]$)");
  std::smatch m;
  if (!std::regex_match(token, m, re) || !token_type_from_label(m[1].str())) return std::nullopt;
  return ParsedToken{m[1].str(), std::stoi(m[2].str())};
}

// An absent part becomes null and an empty one "", so the two stay distinct when read back. These
// exact bytes are also hashed, so a change of format would stop stored keys from being recognised.
std::string key_json(const CanonicalKey& key) {
  nlohmann::json j = nlohmann::json::array();
  for (const auto& part : key) j.push_back(part ? nlohmann::json(*part) : nlohmann::json(nullptr));
  return j.dump();
}

// With exceptions off, broken text parses to a discarded value, which is not an array, and so ends
// in the same empty result as other malformed input.
std::optional<CanonicalKey> key_from_json(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array() || j.empty()) return std::nullopt;
  CanonicalKey key;
  for (const auto& part : j) {
    if (part.is_null())
      key.emplace_back(std::nullopt);
    else if (part.is_string())
      key.emplace_back(part.get<std::string>());
    else
      return std::nullopt;
  }
  return key;
}

// nlohmann sorts an object's members by name, so equal names give equal bytes. pull and collect
// both hash this form to tell whether a name is stored already.
std::string name_json(const KnownName& n) {
  return nlohmann::json{{"type", std::string(member_name(n.type))},
                        {"text", n.text},
                        {"party", n.party},
                        {"language", n.language ? nlohmann::json(*n.language) : nlohmann::json(nullptr)}}
      .dump();
}

std::optional<KnownName> name_from_json(const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  // The object test comes first because j[...] throws on an array or a string. On an object it
  // adds a missing member as null, which fails the string tests but passes for the language,
  // meaning none.
  if (!j.is_object() || !j["type"].is_string() || !j["text"].is_string() || !j["party"].is_string() ||
      !(j["language"].is_string() || j["language"].is_null()))
    return std::nullopt;
  auto type = token_type_from_name(j["type"].get<std::string>());
  if (!type) return std::nullopt;
  std::optional<std::string> language;
  if (j["language"].is_string()) language = j["language"].get<std::string>();
  return KnownName{*type, j["text"].get<std::string>(), j["party"].get<std::string>(), std::move(language)};
}

// The list is part of the text, so one term on both the mask and the keep list makes two rows with
// different hashes.
std::string term_json(char list, const MatterTerm& t) {
  return nlohmann::json{{"list", list == 'm' ? "mask" : "keep"},
                        {"type", std::string(member_name(t.type))},
                        {"text", t.text},
                        {"pattern", t.pattern}}
      .dump();
}

}  // namespace

bool is_store_uri(std::string_view text) {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

// Cuts the password out of both places a URI can carry it. After the scheme,
// user:pw@db:5432/x?Password=pw&a=1 becomes user@db:5432/x?a=1. Text without "://" comes back
// unchanged.
std::string redact_uri(std::string_view uri) {
  std::string out(uri);
  const auto scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  const std::size_t start = scheme + 3;
  std::size_t end = out.find_first_of("/?", start);
  if (end == std::string::npos) end = out.size();
  // The last @ before the path or query ends the user part, so an @ inside the password is cut
  // along with it. A port is left alone: db:5432 has no @, and in user@db:5432 the first colon
  // comes after it.
  const std::size_t at = out.rfind('@', end);
  if (at != std::string::npos && at >= start) {
    const std::size_t colon = out.find(':', start);
    if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
  }
  // A password given as a parameter ("?password=..." or "&password=...").
  const std::size_t query = out.find('?', start);
  if (query != std::string::npos) {
    std::string rebuilt = out.substr(0, query);
    std::string params = out.substr(query + 1);
    std::string kept;
    std::size_t pos = 0;
    while (pos <= params.size()) {
      std::size_t amp = params.find('&', pos);
      if (amp == std::string::npos) amp = params.size();
      std::string param = params.substr(pos, amp - pos);
      std::string name = param.substr(0, param.find('='));
      // Names are compared in lower case, so "Password" is dropped too. When no other parameter
      // remains, the question mark goes as well.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (!param.empty() && name != "password") kept += (kept.empty() ? "" : "&") + param;
      pos = amp + 1;
    }
    out = kept.empty() ? rebuilt : rebuilt + "?" + kept;
  }
  return out;
}

// One parameter of PQexecParams: text (numbers, names) or binary (bytea).
struct PgTokenStore::Param {
  std::string value;
  bool binary = false;
  static Param text(std::string v) { return {std::move(v), false}; }
  static Param bytes(std::string v) { return {std::move(v), true}; }
  // Numbers travel as decimal text; the statements cast them where the type has to be settled.
  static Param number(long long v) { return {std::to_string(v), false}; }
};

// Owns one PGresult. The move constructor empties its source, so the result is cleared once, by
// the last holder.
class PgTokenStore::Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  ~Result() {
    if (r_) PQclear(r_);
  }
  ExecStatusType status() const { return PQresultStatus(r_); }
  int rows() const { return PQntuples(r_); }
  bool null(int row, int col) const { return PQgetisnull(r_, row, col); }
  std::string text(int row, int col) const { return PQgetvalue(r_, row, col); }
  // A null column reads as an empty string, on which stoll throws. Where null is possible, test
  // null() first, as ensure_schema does.
  long long number(int row, int col) const { return std::stoll(PQgetvalue(r_, row, col)); }
  std::string bytes(int row, int col) const {
    std::size_t n = 0;
    // Results arrive in text format, with bytea escaped. libpq allocates the decoded copy, so it
    // has to be released with PQfreemem.
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, col)), &n);
    if (!raw) throw std::bad_alloc();
    std::string out(reinterpret_cast<const char*>(raw), n);
    PQfreemem(raw);
    return out;
  }

 private:
  PGresult* r_;
};

// What one transaction adds to the store.
struct PgTokenStore::Pending {
  // hash is the lookup hash that the table's unique constraint covers, and sealed the encrypted
  // text. Names and terms belong to no token and leave type empty and number 0.
  struct Row {
    char kind;
    std::string hash, type, sealed;
    int number = 0;
  };
  std::vector<ParsedToken> tokens;
  std::vector<Row> rows;  // keys, surfaces, names, terms
  std::map<TokenType, int> counters;
};

// Takes over conn, which the destructor closes. Both subkeys follow from the key passed in, so
// whoever replaces key_ must derive them again, as open_matter does. names_ starts as an empty
// list so that names() has something to return before the first refresh.
PgTokenStore::PgTokenStore(PGconn* conn, std::string label, SessionKey key)
    : conn_(conn), label_(std::move(label)), key_(std::move(key)) {
  seal_key_ = key_.subkey(kSubkeySeal);
  hash_key_ = key_.subkey(kSubkeyLookup);
  names_ = std::make_shared<const std::vector<KnownName>>();
}

PgTokenStore::~PgTokenStore() {
  if (conn_) PQfinish(conn_);
  // A plain memset just before the object dies could be optimised away; sodium_memzero is not.
  sodium_memzero(seal_key_.data(), seal_key_.size());
  sodium_memzero(hash_key_.data(), hash_key_.size());
}

void PgTokenStore::fail(const std::string& what) const {
  throw TokenStoreError(TokenStoreError::Kind::Failed, "token store " + label_ + ": " + what);
}

// Runs one statement and throws through fail unless it succeeded, so callers need not check the
// status. No parameter types are passed: the server infers them, helped by the casts in the SQL.
// The final 0 asks for text results, the form Result's readers expect.
PgTokenStore::Result PgTokenStore::exec(const char* sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const auto& p : params) {
    // The pointers borrow from params, which outlives the call. libpq reads a text value up to its
    // terminating zero and uses the length only for binary ones, so bytes that may include zero
    // have to go in as binary.
    values.push_back(p.value.data());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  ++counts_.round_trips;
  Result r(PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                        formats.data(), 0));
  const ExecStatusType status = r.status();
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(first_line(PQerrorMessage(conn_)));
  return r;
}

void PgTokenStore::ensure_connection() {
  // PQstatus tells what libpq last noticed and does not ask the server. A connection that dropped
  // while idle is therefore found by the transaction that fails on it, and the next transaction
  // resets it here.
  if (PQstatus(conn_) == CONNECTION_OK) return;
  PQreset(conn_);
  if (PQstatus(conn_) != CONNECTION_OK)
    throw TokenStoreError(TokenStoreError::Kind::Unreachable,
                          "cannot reach the token store " + label_ + ": " + first_line(PQerrorMessage(conn_)));
  // A new connection: what the local mapping holds is read again in the next transaction.
  needs_reload_ = true;
}

// Creates or checks the tables in one transaction under the schema lock. When two workers open an
// empty database together, the second waits at the lock, then finds the first one's version row
// and creates nothing.
void PgTokenStore::ensure_schema() {
  // A store made already needs no right to create tables: workers may have only the rights
  // to read and add rows.
  const bool exists = exec("SELECT to_regclass('quorvel_schema') IS NOT NULL").text(0, 0) == "t";
  exec("BEGIN");
  try {
    exec("SELECT pg_advisory_xact_lock($1::integer, 0)", {Param::number(kLockClassSchema)});
    if (!exists) exec("CREATE TABLE IF NOT EXISTS quorvel_schema (version integer NOT NULL)");
    // max over an empty table still returns one row, holding null, so it is the null that shows
    // that no version has been recorded.
    Result r = exec("SELECT max(version) FROM quorvel_schema");
    if (r.rows() == 1 && !r.null(0, 0)) {
      const long long version = r.number(0, 0);
      if (version > kSchemaVersion)
        throw TokenStoreError(TokenStoreError::Kind::SchemaTooNew,
                              "the token store " + label_ + " has schema version " + std::to_string(version) +
                                  ", newer than this Quorvel knows (" + std::to_string(kSchemaVersion) +
                                  "); use a newer Quorvel");
      if (version < 1) fail("unknown schema version " + std::to_string(version));
    } else {
      for (const char* statement : kSchemaV1) exec(statement);
      // Committed together with the tables, so a version row is never visible without them.
      exec("INSERT INTO quorvel_schema (version) VALUES ($1::integer)", {Param::number(kSchemaVersion)});
    }
    exec("COMMIT");
  } catch (...) {
    // Sent with PQexec because exec throws when a statement fails, which would replace the error
    // being rethrown.
    PQclear(PQexec(conn_, "ROLLBACK"));
    throw;
  }
}

// Finds or creates the matter's row and sets key_, matter_id_ and both subkeys for it. The name's
// hash uses no key because the salt needed to derive one is in the very row being looked for.
void PgTokenStore::open_matter(const std::string& matter, std::string_view passphrase, Mode mode,
                               std::optional<Cost> cost) {
  // The matter's name is not stored either: only a hash to find it by.
  static constexpr char kLabel[] = "quorvel matter\x1f";
  std::string name_hash(32, '\0');
  const std::string hashed = std::string(kLabel) + matter;
  crypto_generichash(reinterpret_cast<unsigned char*>(name_hash.data()), name_hash.size(),
                     reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(), nullptr, 0);
  const char* const select =
      "SELECT id, kdf_salt, kdf_opslimit, kdf_memlimit_kib, kdf_check FROM quorvel_matters WHERE name_hash = $1";
  auto from_row = [&](const Result& r) {
    SessionKey::Record record;
    const std::string salt = r.bytes(0, 1), check = r.bytes(0, 4);
    // The sizes are compared before the memcpy calls because the record's arrays have a fixed
    // size.
    if (salt.size() != record.salt.size() || check.size() != record.check.size()) fail("the matter's key record is damaged");
    std::memcpy(record.salt.data(), salt.data(), salt.size());
    std::memcpy(record.check.data(), check.data(), check.size());
    record.opslimit = static_cast<std::uint32_t>(r.number(0, 2));
    record.memlimit_kib = static_cast<std::uint32_t>(r.number(0, 3));
    try {
      key_ = SessionKey::derive_again(passphrase, record, label_);
    } catch (const SessionFileError& e) {
      // A wrong passphrase keeps an error kind of its own so that callers can tell it from damage.
      // matter_id_ is set only after the key was derived without an error.
      if (e.kind() == SessionFileError::Kind::WrongPassphrase)
        throw TokenStoreError(TokenStoreError::Kind::WrongPassphrase, "wrong passphrase for " + label_);
      fail(e.what());
    }
    matter_id_ = r.number(0, 0);
  };
  Result found = exec(select, {Param::bytes(name_hash)});
  if (found.rows() == 1) {
    from_row(found);
  } else if (mode == Mode::MustExist) {
    throw TokenStoreError(TokenStoreError::Kind::NoSuchMatter, "no such matter in the token store: " + label_);
  } else {
    // The cost argument matters only for a new matter; an existing one is opened with the cost
    // recorded in its row.
    key_ = cost ? SessionKey::derive(passphrase, cost->opslimit, cost->memlimit_kib) : SessionKey::derive(passphrase);
    const SessionKey::Record record = key_.record();
    Result made = exec(
        "INSERT INTO quorvel_matters (name_hash, kdf_salt, kdf_opslimit, kdf_memlimit_kib, kdf_check)"
        " VALUES ($1, $2, $3::integer, $4::integer, $5) ON CONFLICT (name_hash) DO NOTHING RETURNING id",
        {Param::bytes(name_hash), Param::bytes(std::string(record.salt.begin(), record.salt.end())),
         Param::number(record.opslimit), Param::number(record.memlimit_kib),
         Param::bytes(std::string(record.check.begin(), record.check.end()))});
    // On a conflict DO NOTHING returns no row. The key just derived is then dropped, and from_row
    // derives another from the salt and cost that the other worker stored.
    if (made.rows() == 1) {
      matter_id_ = made.number(0, 0);
    } else {
      // Another worker created the matter a moment ago: its key is the matter's.
      Result again = exec(select, {Param::bytes(name_hash)});
      if (again.rows() != 1) fail("the matter vanished while it was created");
      from_row(again);
    }
  }
  seal_key_ = key_.subkey(kSubkeySeal);
  hash_key_ = key_.subkey(kSubkeyLookup);
}

// Each step rests on the one before: the tables must exist before the matter's row, and the
// matter's key must be known before pull can unseal anything. The caller's mapping is replaced
// rather than merged, because pull counts whatever tokens it finds there as stored.
std::unique_ptr<PgTokenStore> PgTokenStore::open(const std::string& uri, const std::string& matter,
                                                 std::string_view passphrase, Mode mode, Session& session,
                                                 std::optional<Cost> cost) {
  const std::string shown = redact_uri(uri);
  const std::string label = shown + " (matter " + matter + ")";
  if (!is_store_uri(uri))
    throw TokenStoreError(TokenStoreError::Kind::InvalidUri, "not a PostgreSQL connection URI: " + shown);
  if (matter.empty()) throw TokenStoreError(TokenStoreError::Kind::InvalidUri, "the matter name must not be empty");
  char* parse_error = nullptr;
  // Parsing without connecting tells a malformed URI from a server that cannot be reached. Both
  // the options and the error text are allocated by libpq and have to be released.
  PQconninfoOption* parsed = PQconninfoParse(uri.c_str(), &parse_error);
  if (!parsed) {
    std::string why = first_line(parse_error);
    if (parse_error) PQfreemem(parse_error);
    // libpq quotes the part it could not read, which may be the password.
    if (redact_uri(uri) != uri) why = "it cannot be read";
    throw TokenStoreError(TokenStoreError::Kind::InvalidUri, "invalid connection URI " + shown + ": " + why);
  }
  PQconninfoFree(parsed);
  // Defaults first, so that the URI's own settings win.
  const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"10", "quorvel", uri.c_str(), nullptr};
  // The last argument makes libpq expand the URI passed as dbname. A failed attempt also returns a
  // connection object, which has to be finished too.
  PGconn* conn = PQconnectdbParams(keywords, values, 1);
  if (!conn) throw std::bad_alloc();
  if (PQstatus(conn) != CONNECTION_OK) {
    const std::string why = first_line(PQerrorMessage(conn));
    PQfinish(conn);
    throw TokenStoreError(TokenStoreError::Kind::Unreachable, "cannot reach the token store " + shown + ": " + why);
  }
  // Silences notices, such as the one for a table that IF NOT EXISTS finds in place, which libpq
  // would otherwise print to stderr.
  PQclear(PQexec(conn, "SET client_min_messages = warning"));
  // The constructor needs some key before the matter's is known; open_matter replaces it before
  // anything is sealed or hashed. Once built, the store owns conn, so an exception from a later
  // step also closes it.
  std::unique_ptr<PgTokenStore> store(new PgTokenStore(conn, label, SessionKey::derive("", 1, 8192)));
  store->ensure_schema();
  store->open_matter(matter, passphrase, mode, cost);
  session.mapping = TokenMapping{};
  store->pull(session.mapping);
  // Taken before the caller can assign anything, so it tells whether the store held tokens when it
  // was opened.
  store->was_empty_ = session.mapping.by_token().empty();
  store->refresh_names(session.mapping);
  return store;
}

// The same input gives the same hash under the matter's key, which lets the unique constraints and
// the synced sets compare texts that are stored only sealed. The leading kind byte keeps equal
// text of two kinds apart.
std::string PgTokenStore::lookup_hash(char kind, std::string_view data) const {
  std::string out(32, '\0');
  crypto_generichash_state state;
  crypto_generichash_init(&state, hash_key_.data(), hash_key_.size(), out.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&kind), 1);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

// Each value is bound to its matter, its kind and (keys, surfaces) its token, so a row moved
// elsewhere in the database fails to open.
std::string PgTokenStore::seal(char kind, const std::string& context, std::string_view plain) const {
  // unseal has to build this string in the same way or decryption fails. For a key row of matter 7
  // it is k, 7 and the token, separated by 0x1f; names and terms have an empty context.
  const std::string ad = std::string(1, kind) + '\x1f' + std::to_string(matter_id_) + '\x1f' + context;
  // A text of 5 bytes takes 24 + 5 + 16 = 45.
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  // A fresh nonce makes equal texts seal differently, so sealed values cannot be compared to find
  // duplicates; lookup_hash serves for that.
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                                             plain.size(), reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                                             nullptr, nonce, seal_key_.data());
  out.resize(kNonceBytes + n);
  return out;
}

std::string PgTokenStore::unseal(char kind, const std::string& context, std::string_view sealed) const {
  const std::string ad = std::string(1, kind) + '\x1f' + std::to_string(matter_id_) + '\x1f' + context;
  // A value shorter than nonce and tag together, 40 bytes, would make the unsigned subtraction
  // below wrap round to a huge size.
  if (sealed.size() < kNonceBytes + kTagBytes) fail("a stored row is damaged");
  std::string out(sealed.size() - kNonceBytes - kTagBytes, '\0');
  unsigned long long n = 0;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data()), &n, nullptr,
                                                 nonce + kNonceBytes, sealed.size() - kNonceBytes,
                                                 reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nonce,
                                                 seal_key_.data()) != 0)
    fail("a stored row fails its integrity check (altered, or moved from elsewhere)");
  out.resize(n);
  return out;
}

// Adds to the mapping every row of the matter newer than the last ids seen, and notes each as
// synced so that collect does not write it again. Counters have no such id and are read in full
// each time. Rows come ordered by kind and then id, which keeps surfaces in the order they were
// written. An unreadable or malformed row throws, leaving the mapping partly updated; transact
// answers that with a reload.
void PgTokenStore::pull(TokenMapping& m) {
  bool surfaces_read = false;
  // A kind not read yet has last id 0, which fetches all its rows. Asking only for higher ids
  // misses nothing because writers of one matter take turns under its lock, so its rows are
  // committed in the order of their ids.
  Result r = exec(kPull, {Param::number(matter_id_), Param::number(last_id_[kKey]), Param::number(last_id_[kSurface]),
                          Param::number(last_id_[kName]), Param::number(last_id_[kTerm])});
  for (int i = 0; i < r.rows(); ++i) {
    const char kind = r.text(i, 0)[0];
    const long long id = r.number(i, 1);
    if (kind == kCounter) {
      auto type = token_type_from_label(r.text(i, 2));
      if (!type) fail("a counter of an unknown token type");
      const int n = static_cast<int>(r.number(i, 3));
      // The local counter never goes down, while counters_synced_ records the stored value as it
      // is. If the local one is ahead, collect sees the difference and writes it.
      m.counters[*type] = std::max(m.counters[*type], n);
      counters_synced_[*type] = n;
      continue;
    }
    last_id_[kind] = std::max(last_id_[kind], id);
    const std::string sealed = r.bytes(i, 4);
    if (kind == kKey || kind == kSurface) {
      auto type = token_type_from_label(r.text(i, 2));
      if (!type) fail("a row of an unknown token type");
      // The token is rebuilt from the row's plain columns and passed as context, so a row whose
      // type or number was changed fails to open.
      const std::string token = format_token(*type, static_cast<int>(r.number(i, 3)));
      const std::string plain = unseal(kind, token, sealed);
      if (kind == kKey) {
        auto key = key_from_json(plain);
        if (!key) fail("a stored key is malformed");
        synced_keys_.insert(lookup_hash(kKey, plain));
        m.by_key.emplace(std::move(*key), token);
      } else {
        m.add_surface(token, plain);
        surfaces_read = true;
      }
    } else if (kind == kName) {
      auto name = name_from_json(unseal(kind, "", sealed));
      if (!name) fail("a stored name is malformed");
      // Hashes the name as written out again by name_json, the form collect compares.
      synced_names_.insert(lookup_hash(kName, name_json(*name)));
      m.add_name(std::move(*name));
    } else if (kind == kTerm) {
      const std::string plain = unseal(kind, "", sealed);
      auto j = nlohmann::json::parse(plain, nullptr, false);
      if (!j.is_object() || !j["list"].is_string() || !j["type"].is_string() || !j["text"].is_string() ||
          !j["pattern"].is_boolean())
        fail("a stored term is malformed");
      auto type = token_type_from_name(j["type"].get<std::string>());
      if (!type) fail("a stored term is malformed");
      MatterTerm term{*type, j["text"].get<std::string>(), j["pattern"].get<bool>()};
      synced_terms_.insert(lookup_hash(kTerm, plain));
      if (j["list"] == "mask")
        m.add_mask_term(std::move(term));
      else
        m.add_keep_term(std::move(term));
    }
  }
  // Surfaces read are the store's, and a token's surfaces are only ever appended.
  // REQUIRES: the mapping held no token the store lacks (pull runs before anything local).
  if (!surfaces_read) return;
  // From here collect looks only past these counts. If a token has 3 surfaces now and 5 after
  // assignment, it writes those at indexes 3 and 4.
  tokens_synced_ = m.by_token().size();
  surfaces_synced_.resize(tokens_synced_);
  for (std::size_t i = 0; i < tokens_synced_; ++i) surfaces_synced_[i] = m.by_token()[i].second.size();
}

// Rebuilds the mapping from the store after a failure or a reconnection. Emptying all the
// bookkeeping first makes pull start from id 0. Tokens that were never committed are dropped, so
// their numbers can be issued again; names and terms carried over are not in the synced sets and
// are picked up by collect.
void PgTokenStore::reload(TokenMapping& m) {
  // Names learnt locally and the run's terms are kept, to be stored again.
  TokenMapping fresh;
  last_id_.clear();
  synced_keys_.clear();
  synced_names_.clear();
  synced_terms_.clear();
  counters_synced_.clear();
  tokens_synced_ = names_checked_ = 0;
  surfaces_synced_.clear();
  pull(fresh);
  for (const auto& n : m.names()) fresh.add_name(n);
  for (const auto& t : m.mask_terms()) fresh.add_mask_term(t);
  for (const auto& t : m.keep_terms()) fresh.add_keep_term(t);
  // Replaced only once pull has succeeded: if it throws, the old mapping stays and needs_reload_
  // remains set.
  m = std::move(fresh);
  needs_reload_ = false;
}

// Gathers what the mapping holds and the store lacks, already hashed and sealed, without changing
// any synced state. Tokens, surfaces and names are found by position, since they are appended;
// keys, names and terms by hash; counters by value. With a null entities every key in the mapping
// is examined, otherwise only the keys of those entities.
PgTokenStore::Pending PgTokenStore::collect(const TokenMapping& m, const std::vector<Entity>* entities) {
  Pending p;
  const auto& tokens = m.by_token();
  for (std::size_t i = tokens_synced_; i < tokens.size(); ++i) {
    auto parsed = parse_token(tokens[i].first);
    if (!parsed) fail("a malformed token " + tokens[i].first);
    p.tokens.push_back(*parsed);
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::size_t from = i < surfaces_synced_.size() ? surfaces_synced_[i] : 0;
    const auto& [token, surfaces] = tokens[i];
    if (from >= surfaces.size()) continue;
    auto parsed = parse_token(token);
    if (!parsed) fail("a malformed token " + token);
    for (std::size_t k = from; k < surfaces.size(); ++k)
      p.rows.push_back({kSurface, lookup_hash(kSurface, token + '\x1f' + surfaces[k]), parsed->label,
                        seal(kSurface, token, surfaces[k]), parsed->number});
  }
  auto add_key = [&](const CanonicalKey& key) {
    auto it = m.by_key.find(key);
    // A computed key may be absent from the mapping and is then passed over. Where it is present,
    // the mapping decides the token, which may have been issued for another key.
    if (it == m.by_key.end()) return;
    const std::string plain = key_json(key);
    std::string hash = lookup_hash(kKey, plain);
    if (synced_keys_.count(hash)) return;
    // One document can mention the same party many times. The rows gathered so far are searched
    // because synced_keys_ changes only after the commit, and a second row with the same hash
    // would break the unique constraint.
    for (const auto& row : p.rows)
      if (row.kind == kKey && row.hash == hash) return;
    auto parsed = parse_token(it->second);
    if (!parsed) fail("a malformed token " + it->second);
    p.rows.push_back({kKey, std::move(hash), parsed->label, seal(kKey, it->second, plain), parsed->number});
  };
  if (entities) {
    // Only the document's keys can be new.
    KeyCache cache;
    for (const auto& e : *entities) {
      add_key(cache.key_of(e));
      if (auto surface = surface_key(e)) add_key(*surface);
    }
  } else {
    for (const auto& [key, token] : m.by_key) add_key(key);
  }
  // names_checked_ skips names handled by an earlier commit. Those pulled since then lie past it,
  // and the hash test leaves them out.
  for (std::size_t i = names_checked_; i < m.names().size(); ++i) {
    const std::string plain = name_json(m.names()[i]);
    std::string hash = lookup_hash(kName, plain);
    if (!synced_names_.count(hash)) p.rows.push_back({kName, std::move(hash), "", seal(kName, "", plain), 0});
  }
  auto add_terms = [&](char list, const std::vector<MatterTerm>& terms) {
    for (const auto& t : terms) {
      const std::string plain = term_json(list, t);
      std::string hash = lookup_hash(kTerm, plain);
      if (!synced_terms_.count(hash)) p.rows.push_back({kTerm, std::move(hash), "", seal(kTerm, "", plain), 0});
    }
  };
  add_terms('m', m.mask_terms());
  add_terms('k', m.keep_terms());
  for (const auto& [type, n] : m.counters) {
    auto it = counters_synced_.find(type);
    if (n > 0 && (it == counters_synced_.end() || it->second != n)) p.counters[type] = n;
  }
  return p;
}

namespace {

// Array parameters in PostgreSQL's text form, so that one statement writes all the rows of a
// kind: a document costs the same few round trips however many names it adds.
class ArrayParam {
 public:
  // Every text is quoted, so commas, braces, an empty string or the word NULL stay plain data.
  // Inside the quotes only the quote and the backslash need escaping.
  void add_text(std::string_view v) {
    start();
    out_ += '"';
    for (char c : v) {
      if (c == '"' || c == '\\') out_ += '\\';
      out_ += c;
    }
    out_ += '"';
  }
  void add_number(long long v) {
    start();
    out_ += std::to_string(v);
  }
  // bytea in hex ("\\x..."), the backslash escaped for the array syntax.
  void add_bytes(std::string_view v) {
    start();
    static constexpr char kHex[] = "0123456789abcdef";
    // The byte 0x0A is written as two backslashes and x0a. The array parser takes one backslash
    // away, and the bytea parser reads the rest as hex.
    out_ += "\"\\\\x";
    for (unsigned char c : v) {
      out_ += kHex[c >> 4];
      out_ += kHex[c & 15];
    }
    out_ += '"';
  }
  std::string take() { return "{" + std::move(out_) + "}"; }

 private:
  void start() {
    // Non-empty output stands for "an element came before". That holds for an empty text too, as
    // its two quotes are already in out_.
    if (!out_.empty()) out_ += ',';
  }
  std::string out_;
};

}  // namespace

// Sends the pending rows with at most one statement per table. Tokens go first because keys and
// surfaces refer to them by foreign key. It must run inside transact's transaction, so that a
// failure halfway leaves nothing behind.
void PgTokenStore::write(const Pending& p) {
  const Param matter = Param::number(matter_id_);
  if (!p.tokens.empty()) {
    ArrayParam types, numbers;
    for (const auto& t : p.tokens) {
      types.add_text(t.label);
      numbers.add_number(t.number);
    }
    exec("INSERT INTO quorvel_tokens (matter_id, token_type, token_number)"
         " SELECT $1::bigint, t, n FROM unnest($2::text[], $3::integer[]) AS u(t, n)",
         {matter, Param::text(types.take()), Param::text(numbers.take())});
    counts_.rows_written += static_cast<long long>(p.tokens.size());
  }
  if (!p.counters.empty()) {
    ArrayParam types, numbers;
    for (const auto& [type, n] : p.counters) {
      types.add_text(quorvel::label(type));
      numbers.add_number(n);
    }
    // GREATEST keeps a stored counter from going down: with 7 stored and 5 sent it stays 7, so no
    // number is issued twice.
    exec("INSERT INTO quorvel_counters (matter_id, token_type, last_number)"
         " SELECT $1::bigint, t, n FROM unnest($2::text[], $3::integer[]) AS u(t, n)"
         " ON CONFLICT (matter_id, token_type) DO UPDATE"
         " SET last_number = GREATEST(quorvel_counters.last_number, EXCLUDED.last_number)",
         {matter, Param::text(types.take()), Param::text(numbers.take())});
    counts_.rows_written += static_cast<long long>(p.counters.size());
  }
  for (char kind : {kKey, kSurface, kName, kTerm}) {
    ArrayParam hashes, types, numbers, sealed;
    long long n = 0;
    for (const auto& row : p.rows) {
      if (row.kind != kind) continue;
      hashes.add_bytes(row.hash);
      types.add_text(row.type);
      numbers.add_number(row.number);
      sealed.add_bytes(row.sealed);
      ++n;
    }
    if (n == 0) continue;
    switch (kind) {
      case kKey:
        // There is no ON CONFLICT here: a key hash that is already stored fails the transaction
        // instead of being passed over. ORDER BY the array position makes the ids follow the order
        // in which the rows were collected.
        exec("INSERT INTO quorvel_keys (matter_id, key_hash, token_type, token_number, sealed)"
             " SELECT $1::bigint, h, t, n, s FROM unnest($2::bytea[], $3::text[], $4::integer[], $5::bytea[])"
             " WITH ORDINALITY AS u(h, t, n, s, i) ORDER BY i",
             {matter, Param::text(hashes.take()), Param::text(types.take()), Param::text(numbers.take()),
              Param::text(sealed.take())});
        break;
      case kSurface:
        // In order: a token's surfaces are read back in the order they were written.
        exec("INSERT INTO quorvel_surfaces (matter_id, surface_hash, token_type, token_number, sealed)"
             " SELECT $1::bigint, h, t, n, s FROM unnest($2::bytea[], $3::text[], $4::integer[], $5::bytea[])"
             " WITH ORDINALITY AS u(h, t, n, s, i) ORDER BY i",
             {matter, Param::text(hashes.take()), Param::text(types.take()), Param::text(numbers.take()),
              Param::text(sealed.take())});
        break;
      case kName:
        // The type and number arrays are not used for names and terms. A duplicate is passed over,
        // though rows_written still counts it as sent.
        exec("INSERT INTO quorvel_names (matter_id, name_hash, sealed)"
             " SELECT $1::bigint, h, s FROM unnest($2::bytea[], $3::bytea[]) WITH ORDINALITY AS u(h, s, i) ORDER BY i"
             " ON CONFLICT (matter_id, name_hash) DO NOTHING",
             {matter, Param::text(hashes.take()), Param::text(sealed.take())});
        break;
      default:
        exec("INSERT INTO quorvel_terms (matter_id, term_hash, sealed)"
             " SELECT $1::bigint, h, s FROM unnest($2::bytea[], $3::bytea[]) WITH ORDINALITY AS u(h, s, i) ORDER BY i"
             " ON CONFLICT (matter_id, term_hash) DO NOTHING",
             {matter, Param::text(hashes.take()), Param::text(sealed.take())});
    }
    counts_.rows_written += n;
  }
}

// Must run only after COMMIT. Marked earlier, rows lost to a rollback would count as stored and
// not be sent again. Surfaces have no hash set; their counts per token do that work.
void PgTokenStore::mark_synced(const TokenMapping& m, Pending&& p) {
  for (auto& row : p.rows) {
    if (row.kind == kKey) synced_keys_.insert(std::move(row.hash));
    if (row.kind == kName) synced_names_.insert(std::move(row.hash));
    if (row.kind == kTerm) synced_terms_.insert(std::move(row.hash));
  }
  for (const auto& [type, n] : p.counters) counters_synced_[type] = std::max(counters_synced_[type], n);
  tokens_synced_ = m.by_token().size();
  surfaces_synced_.resize(tokens_synced_);
  for (std::size_t i = 0; i < tokens_synced_; ++i) surfaces_synced_[i] = m.by_token()[i].second.size();
  names_checked_ = m.names().size();
}

// Compares only the number of names, which is enough as long as names are appended and not edited
// in place. The copy is made before the lock is taken, so readers wait only for the pointer swap,
// and a list handed out earlier stays valid and unchanged.
void PgTokenStore::refresh_names(const TokenMapping& m) {
  if (m.names().size() == names_shared_) return;
  auto copy = std::make_shared<const std::vector<KnownName>>(m.names());
  std::lock_guard lock(names_mutex_);
  names_ = std::move(copy);
  names_shared_ = m.names().size();
}

std::shared_ptr<const std::vector<KnownName>> PgTokenStore::names() const {
  std::lock_guard lock(names_mutex_);
  return names_;
}

StoreCounts PgTokenStore::counts() const { return counts_; }

// Runs one exchange with the store. assign is called between pull and collect, with the matter's
// lock held, so it numbers new tokens from the stored counters and no other worker can take the
// same number meanwhile. The lock ends with the transaction, so a slow assign keeps other workers
// on this matter waiting.
void PgTokenStore::transact(const std::vector<Entity>& entities, Session& session,
                            const std::function<void()>& assign) {
  ensure_connection();
  try {
    exec("BEGIN");
    // The lock has a statement to itself before the pull: under PostgreSQL's default isolation the
    // next statement then sees what the previous holder committed. The mask fits the id into a
    // non-negative integer; ids 5 and 2147483653 would share a lock, which costs waiting but mixes
    // no data.
    exec("SELECT pg_advisory_xact_lock($1::integer, $2::integer)",
         {Param::number(kLockClassMatter), Param::number(matter_id_ & 0x7fffffff)});
    if (needs_reload_)
      reload(session.mapping);
    else
      pull(session.mapping);
    if (assign) assign();
    Pending pending = collect(session.mapping, assign ? &entities : nullptr);
    write(pending);
    exec("COMMIT");
    mark_synced(session.mapping, std::move(pending));
  } catch (const std::exception& e) {
    // A dropped connection needs no rollback, since the server ends the transaction itself.
    if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE)
      PQclear(PQexec(conn_, "ROLLBACK"));
    // The local mapping may hold what the store does not: it is read again next time.
    needs_reload_ = true;
    // Errors that already carry a kind pass through unchanged; others, such as one from JSON or
    // memory, are wrapped with the store's label.
    if (dynamic_cast<const QuorvelError*>(&e)) throw;
    fail(e.what());
  }
  refresh_names(session.mapping);
}

// Without a callback collect gets no entity list, so every key in the mapping is compared with the
// store. It still pulls or reloads first, as any transaction does.
void PgTokenStore::store_all(Session& session) { transact({}, session, nullptr); }

}  // namespace quorvel::tokens
