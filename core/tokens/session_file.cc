/*
 * Turns a token mapping into an encrypted byte string under a passphrase and back, refusing input
 * that does not hold together. On saving, the mapping becomes JSON, which is sealed behind a
 * readable header holding what is needed, besides the passphrase, to derive the key again. On
 * loading, the header is checked first, then the key is derived and compared with the stored
 * check, then the content is decrypted and finally validated entry by entry. A key object carries
 * its salt and cost along, so one derivation can serve several saves, with a fresh nonce for each
 * of them.
 */
#include "core/tokens/session_file.h"

#include <sodium.h>

#include <cstring>
#include <regex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/io/files.h"
#include "core/tokens/manager.h"

namespace quorvel::tokens {

namespace {

// A plain array rather than a string literal, so sizeof gives 8 with no terminator counted; the
// header writer and the reader both rely on that.
constexpr char kMagic[8] = {'Q', 'U', 'O', 'R', 'V', 'S', 'E', 'S'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kAlgorithm = 1;  // Argon2id v1.3 + XChaCha20-Poly1305 (IETF)
constexpr std::size_t kSaltBytes = 16, kNonceBytes = 24, kCheckBytes = 16;
// This comes to 76 bytes: magic at 0, version at 8, algorithm at 9, zeros at 10, passes at 12,
// memory at 16, salt at 20, nonce at 36, check at 60. open() reads at these fixed offsets, so a
// change to header() has to be matched there.
constexpr std::size_t kHeaderBytes = 8 + 4 + 4 + 4 + kSaltBytes + kNonceBytes + kCheckBytes;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// A header may only ask for a cost this machine can pay; anything else is damage (or an
// attempt to make opening the file exhaust memory).
constexpr std::uint32_t kMaxOps = 16, kMinMemKib = 8 * 1024, kMaxMemKib = 1024 * 1024;
// Compared with the size on disk before anything is read, so an oversized file is refused without
// being loaded into memory.
constexpr std::size_t kMaxFileBytes = 512u << 20;

// The file layout fixes these lengths. If the library expected longer ones, its calls would read
// past the salt or nonce, so the build stops instead.
static_assert(crypto_pwhash_SALTBYTES == kSaltBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);

void ensure_sodium() {
  // Initialised once, even with several threads calling. A negative result means failure and is
  // remembered, so later calls throw as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("the cryptography library could not start");
}

void put_u32(std::string& out, std::uint32_t v) {
  // Lowest byte first, whatever the machine's byte order: 262144 is written as 00 00 04 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  // The cast through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
  // higher bits. The caller must have checked that four bytes exist at `at`.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

[[noreturn]] void damaged(const std::string& name, const std::string& why) {
  throw SessionFileError(SessionFileError::Kind::Damaged, name + ": the session file is damaged (" + why + ")");
}

const std::regex& token_pattern() {
  // The number has no leading zero and at most nine digits, so it is at most 999999999 and
  // std::stoi cannot overflow an int on it.
  static const std::regex re(R"(^\[([A-Za-z]+)_([1-9][0-9]{0,8})\]$)");
  return re;
}

}  // namespace

// Key derivation and the header, shared by SessionKey and the codec functions.
struct SessionCodec {
  // Expects a cost already checked against the limits above, as its callers do. The same
  // passphrase, salt and cost give the same key and check.
  static SessionKey derive(std::string_view passphrase, const std::uint8_t* salt, std::uint32_t ops,
                           std::uint32_t mem_kib) {
    ensure_sodium();
    SessionKey k;
    std::memcpy(k.salt_.data(), salt, kSaltBytes);
    k.opslimit_ = ops;
    k.memlimit_kib_ = mem_kib;
    // One slow derivation yields two independent halves: bytes 0 to 31 become the key, bytes 32 to
    // 63 are used to compute the check.
    std::array<std::uint8_t, 64> out{};
    if (crypto_pwhash(out.data(), out.size(), passphrase.data(), passphrase.size(), k.salt_.data(), ops,
                      static_cast<std::size_t>(mem_kib) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
      throw std::runtime_error("not enough memory to derive the session key");
    std::memcpy(k.key_.data(), out.data(), 32);
    // The check lets a wrong passphrase be told from a damaged file; it says no more about
    // the passphrase than the ciphertext already does.
    static constexpr char kLabel[] = "quorvel session passphrase check";
    // A keyed hash of the fixed label, with the second half as its key. Changing the label would
    // make existing files report a wrong passphrase.
    crypto_generichash(k.check_.data(), k.check_.size(), reinterpret_cast<const unsigned char*>(kLabel),
                       sizeof kLabel - 1, out.data() + 32, 32);
    // sodium_memzero is not optimised away, as a plain memset on a buffer about to go out of scope
    // could be.
    sodium_memzero(out.data(), out.size());
    return k;
  }

  // Produces exactly kHeaderBytes. The result is both written to the file and authenticated with
  // the ciphertext, so a changed byte in it makes decryption fail.
  static std::string header(const SessionKey& k, const std::uint8_t* nonce) {
    std::string h(kMagic, sizeof kMagic);
    h.push_back(static_cast<char>(kVersion));
    h.push_back(static_cast<char>(kAlgorithm));
    h.append(2, '\0');
    put_u32(h, k.opslimit_);
    put_u32(h, k.memlimit_kib_);
    h.append(reinterpret_cast<const char*>(k.salt_.data()), kSaltBytes);
    h.append(reinterpret_cast<const char*>(nonce), kNonceBytes);
    h.append(reinterpret_cast<const char*>(k.check_.data()), kCheckBytes);
    return h;
  }

  static std::string seal(const TokenMapping& mapping, const SessionKey& k) {
    ensure_sodium();
    std::uint8_t nonce[kNonceBytes];
    // Saving again reuses the key and its salt, so the nonce must differ each time; 24 random
    // bytes make a repeat negligible without keeping a counter.
    randombytes_buf(nonce, sizeof nonce);
    std::string out = header(k, nonce);
    std::string plain = mapping_to_json(mapping);
    std::string cipher(plain.size() + kTagBytes, '\0');
    unsigned long long cipher_len = 0;
    // `out` still holds just the header here and goes in as associated data. The ciphertext is
    // appended afterwards, because open() authenticates the first 76 bytes alone.
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(cipher.data()), &cipher_len,
                                               bytes(plain), plain.size(), bytes(out), out.size(), nullptr, nonce,
                                               k.key_.data());
    sodium_memzero(plain.data(), plain.size());
    cipher.resize(cipher_len);
    return out + cipher;
  }

  // The order of the tests decides which error the user sees, and cheap tests come before the slow
  // derivation. `name` is used for messages only.
  static OpenedSession open(std::string_view file, std::string_view passphrase, const std::string& name) {
    if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0)
      throw SessionFileError(SessionFileError::Kind::NotASessionFile, name + ": not a Quorvel session file");
    // At least 92 bytes are needed, header plus tag. This also covers the fixed-offset reads below
    // and keeps the plaintext length from wrapping below zero.
    if (file.size() < kHeaderBytes + kTagBytes) damaged(name, "it is truncated");
    if (static_cast<std::uint8_t>(file[8]) != kVersion || static_cast<std::uint8_t>(file[9]) != kAlgorithm)
      throw SessionFileError(SessionFileError::Kind::NotASessionFile,
                             name + ": a session file of another Quorvel version (format " +
                                 std::to_string(static_cast<unsigned char>(file[8])) + ")");
    if (file[10] != 0 || file[11] != 0) damaged(name, "its header is altered");
    const std::uint32_t ops = get_u32(file, 12), mem_kib = get_u32(file, 16);
    // The header is not authenticated yet at this point, so the cost must be bounded before
    // derive() spends that much time and memory.
    if (ops < 1 || ops > kMaxOps || mem_kib < kMinMemKib || mem_kib > kMaxMemKib) damaged(name, "its header is altered");
    const auto* salt = bytes(file) + 20;
    const auto* nonce = salt + kSaltBytes;
    const auto* check = nonce + kNonceBytes;
    OpenedSession opened{TokenMapping{}, derive(passphrase, salt, ops, mem_kib)};
    // Comparing before decrypting separates the two failures: a mismatch here is reported as a
    // wrong passphrase, a failure after it as damage. sodium_memcmp takes the same time wherever
    // the bytes differ.
    if (sodium_memcmp(check, opened.key.check_.data(), kCheckBytes) != 0)
      throw SessionFileError(SessionFileError::Kind::WrongPassphrase, name + ": wrong passphrase for this session file (or its header was altered)");
    std::string_view cipher = file.substr(kHeaderBytes);
    std::string plain(cipher.size() - kTagBytes, '\0');
    unsigned long long plain_len = 0;
    // Checks the tag over the header and ciphertext before giving out plaintext, so the JSON
    // parser sees content sealed with this key.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr,
                                                   bytes(cipher), cipher.size(), bytes(file), kHeaderBytes, nonce,
                                                   opened.key.key_.data()) != 0)
      damaged(name, "it fails its integrity check: truncated or altered");
    plain.resize(plain_len);
    try {
      // The parser does not know the file's name, so its error is caught, the plaintext wiped and
      // the message thrown again with the name in front.
      opened.mapping = mapping_from_json(plain);
    } catch (const SessionFileError& e) {
      sodium_memzero(plain.data(), plain.size());
      damaged(name, e.what());
    }
    sodium_memzero(plain.data(), plain.size());
    return opened;
  }
};

SessionKey SessionKey::derive(std::string_view passphrase) {
  // The library gives the memory limit in bytes while the header stores KiB, hence the division:
  // 256 MiB becomes 262144.
  return derive(passphrase, crypto_pwhash_OPSLIMIT_MODERATE,
                static_cast<std::uint32_t>(crypto_pwhash_MEMLIMIT_MODERATE / 1024));
}

SessionKey SessionKey::derive(std::string_view passphrase, std::uint32_t opslimit, std::uint32_t memlimit_kib) {
  // The same limits as open() applies, so a key made here cannot produce a file that is later
  // refused for its cost. Out of range is the caller's mistake, not damage.
  if (opslimit < 1 || opslimit > kMaxOps || memlimit_kib < kMinMemKib || memlimit_kib > kMaxMemKib)
    throw std::invalid_argument("session key cost out of range");
  ensure_sodium();
  std::uint8_t salt[kSaltBytes];
  // With a new salt, deriving twice from one passphrase gives two unrelated keys; getting the same
  // key back takes derive_again() with the record.
  randombytes_buf(salt, sizeof salt);
  return SessionCodec::derive(passphrase, salt, opslimit, memlimit_kib);
}

SessionKey::Record SessionKey::record() const { return Record{salt_, opslimit_, memlimit_kib_, check_}; }

SessionKey SessionKey::derive_again(std::string_view passphrase, const Record& record, const std::string& name) {
  // The record comes from storage, so its cost is bounded before it is spent, and a bad value
  // counts as damage rather than a bad argument.
  if (record.opslimit < 1 || record.opslimit > kMaxOps || record.memlimit_kib < kMinMemKib ||
      record.memlimit_kib > kMaxMemKib)
    throw SessionFileError(SessionFileError::Kind::Damaged, name + ": the stored key parameters are altered");
  SessionKey k = SessionCodec::derive(passphrase, record.salt.data(), record.opslimit, record.memlimit_kib);
  if (sodium_memcmp(k.check_.data(), record.check.data(), kCheckBytes) != 0)
    throw SessionFileError(SessionFileError::Kind::WrongPassphrase, name + ": wrong passphrase");
  return k;
}

std::array<std::uint8_t, 32> SessionKey::subkey(std::uint64_t id) const {
  static_assert(crypto_kdf_KEYBYTES == 32);
  std::array<std::uint8_t, 32> out{};
  // The context must be exactly 8 characters. It and the id select the subkey, so changing either
  // makes data stored under the old one unreadable.
  crypto_kdf_derive_from_key(out.data(), out.size(), id, "QVSTORE1", key_.data());
  return out;
}

// Declaring the copy operations leaves the class without moves, so returning or passing a key may
// copy it; each copy wipes its own bytes here. Salt and cost are not secret.
SessionKey::~SessionKey() {
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(check_.data(), check_.size());
}

std::string mapping_to_json(const TokenMapping& mapping) {
  using nlohmann::ordered_json;
  ordered_json j;
  j["format"] = "quorvel-session";
  j["version"] = 1;
  ordered_json counters = ordered_json::object();
  for (const auto& [type, n] : mapping.counters) counters[std::string(member_name(type))] = n;
  j["counters"] = counters;
  ordered_json tokens = ordered_json::array();
  for (const auto& [token, surfaces] : mapping.by_token()) tokens.push_back({{"token", token}, {"surfaces", surfaces}});
  j["tokens"] = tokens;
  ordered_json keys = ordered_json::array();
  for (const auto& [key, token] : mapping.by_key) {
    ordered_json k = ordered_json::array();
    // An absent part is written as null, which keeps it distinct from an empty string when read
    // back.
    for (const auto& part : key) k.push_back(part ? ordered_json(*part) : ordered_json(nullptr));
    keys.push_back({{"key", k}, {"token", token}});
  }
  j["keys"] = keys;
  ordered_json names = ordered_json::array();
  for (const auto& n : mapping.names())
    names.push_back({{"type", std::string(member_name(n.type))},
                     {"text", n.text},
                     {"party", n.party},
                     {"language", n.language ? ordered_json(*n.language) : ordered_json(nullptr)}});
  j["names"] = names;
  auto terms_json = [](const std::vector<MatterTerm>& terms) {
    ordered_json list = ordered_json::array();
    for (const auto& t : terms)
      list.push_back({{"type", std::string(member_name(t.type))}, {"text", t.text}, {"pattern", t.pattern}});
    return list;
  };
  j["mask_terms"] = terms_json(mapping.mask_terms());
  j["keep_terms"] = terms_json(mapping.keep_terms());
  return j.dump();
}

TokenMapping mapping_from_json(std::string_view text) {
  auto bad = [](const std::string& why) -> SessionFileError {
    return SessionFileError(SessionFileError::Kind::Damaged, why);
  };
  // With exceptions switched off, malformed JSON comes back as a discarded value and is reported
  // like other damage.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("format", "") != "quorvel-session")
    throw bad("its content is not a token mapping");
  if (!j.contains("version") || j["version"] != 1) throw bad("unknown content version");
  TokenMapping m;
  // Filled by the token loop and consulted by the key loop, so tokens must be read before keys.
  std::set<std::string> seen;
  // On this non-const object, operator[] adds null for a missing name, so an absent list fails the
  // same test as one of the wrong type.
  if (!j["tokens"].is_array()) throw bad("no token list");
  for (const auto& t : j["tokens"]) {
    if (!t.is_object() || !t["token"].is_string() || !t["surfaces"].is_array() || t["surfaces"].empty())
      throw bad("a malformed token");
    const std::string token = t["token"];
    std::smatch match;
    if (!std::regex_match(token, match, token_pattern())) throw bad("a malformed token " + token);
    auto type = token_type_from_label(match[1].str());
    // Formatting the parsed type and number again must give the same text, which refuses a
    // spelling format_token would not itself produce.
    if (!type || format_token(*type, std::stoi(match[2].str())) != token) throw bad("a malformed token " + token);
    if (!seen.insert(token).second) throw bad("a token listed twice");
    for (const auto& s : t["surfaces"]) {
      if (!s.is_string()) throw bad("a malformed surface");
      m.add_surface(token, s.get<std::string>());
    }
    // A counter below an existing token's number would issue that token again.
    int& counter = m.counters[*type];
    counter = std::max(counter, std::stoi(match[2].str()));
  }
  if (!j["counters"].is_object()) throw bad("no counters");
  for (const auto& [name, n] : j["counters"].items()) {
    auto type = token_type_from_name(name);
    // The range is tested as long long before the value is narrowed to int; the upper bound fits
    // an int.
    if (!type || !n.is_number_integer() || n.get<long long>() < 0 || n.get<long long>() > 1'000'000'000)
      throw bad("a malformed counter");
    // The larger value wins. With a highest token number of 7, a stored 5 gives 7, while a stored
    // 9 stays 9.
    m.counters[*type] = std::max(m.counters[*type], n.get<int>());
  }
  if (!j["keys"].is_array()) throw bad("no key list");
  for (const auto& k : j["keys"]) {
    if (!k.is_object() || !k["key"].is_array() || k["key"].empty() || !k["token"].is_string())
      throw bad("a malformed key");
    CanonicalKey key;
    for (const auto& part : k["key"]) {
      if (part.is_null())
        key.emplace_back(std::nullopt);
      else if (part.is_string())
        key.emplace_back(part.get<std::string>());
      else
        throw bad("a malformed key");
    }
    const std::string token = k["token"];
    if (!seen.count(token)) throw bad("a key of an unknown token");
    // Two keys may share one token, but a key names a single token, so a failed insertion means a
    // duplicate.
    if (!m.by_key.emplace(std::move(key), token).second) throw bad("a key listed twice");
  }
  // Files written before sessions kept their names have none: names are learnt again as
  // documents are processed.
  if (j.contains("names")) {
    if (!j["names"].is_array()) throw bad("a malformed name list");
    for (const auto& n : j["names"]) {
      if (!n.is_object() || !n["type"].is_string() || !n["text"].is_string() || !n["party"].is_string() ||
          !(n["language"].is_string() || n["language"].is_null()))
        throw bad("a malformed name");
      auto type = token_type_from_name(n["type"].get<std::string>());
      if (!type || (*type != TokenType::PERSON && *type != TokenType::COMPANY)) throw bad("a malformed name");
      std::optional<std::string> language;
      if (n["language"].is_string()) language = n["language"].get<std::string>();
      m.add_name({*type, n["text"].get<std::string>(), n["party"].get<std::string>(), std::move(language)});
    }
  }
  // Both lists are optional and have the same shape; a missing one leaves the mapping without such
  // terms.
  for (const char* field : {"mask_terms", "keep_terms"}) {
    if (!j.contains(field)) continue;
    if (!j[field].is_array()) throw bad("a malformed term list");
    for (const auto& t : j[field]) {
      if (!t.is_object() || !t["type"].is_string() || !t["text"].is_string() || !t["pattern"].is_boolean() ||
          t["text"].get<std::string>().empty())
        throw bad("a malformed term");
      auto type = token_type_from_name(t["type"].get<std::string>());
      if (!type) throw bad("a malformed term");
      MatterTerm term{*type, t["text"].get<std::string>(), t["pattern"].get<bool>()};
      // Converted to std::string because comparing two char pointers would compare addresses, not
      // text.
      if (std::string(field) == "mask_terms")
        m.add_mask_term(std::move(term));
      else
        m.add_keep_term(std::move(term));
    }
  }
  return m;
}

std::string seal_session(const TokenMapping& mapping, const SessionKey& key) { return SessionCodec::seal(mapping, key); }

OpenedSession open_session(std::string_view bytes, std::string_view passphrase, const std::string& name) {
  return SessionCodec::open(bytes, passphrase, name);
}

OpenedSession load_session_file(const std::filesystem::path& path, std::string_view passphrase) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A failed size query is ignored here: the read below meets the same problem and reports it as
  // Unreadable with the system's reason.
  if (!ec && size > kMaxFileBytes) damaged(path.string(), "it is far larger than any session");
  std::string data;
  try {
    data = io::read_file(path);
  } catch (const std::system_error& e) {
    throw SessionFileError(SessionFileError::Kind::Unreadable,
                           path.string() + ": cannot read the session file: " + e.code().message());
  }
  return open_session(data, passphrase, path.string());
}

void save_session_file(const std::filesystem::path& path, const TokenMapping& mapping, const SessionKey& key) {
  // Sealing finishes before the path is touched, so a failure while encoding leaves an existing
  // file alone.
  std::string sealed = seal_session(mapping, key);
  try {
    io::write_file_atomic(path, sealed, 0600);
  } catch (const std::system_error& e) {
    throw WriteError(path.string() + ": cannot write the session file: " + e.code().message());
  }
}

}  // namespace quorvel::tokens
