// A session's token mapping kept on disk between runs, so a matter keeps its tokens across
// days and between the command line and the web page. The file holds the originals, so it
// is encrypted: Argon2id derives a key from the passphrase, XChaCha20-Poly1305 seals the
// mapping, and the header (format, key-derivation parameters, salt, nonce) is authenticated
// with it. Files are written with mode 600 under a temporary name and renamed into place.
//
// Layout: "QUORVSES" | version u8 | algorithm u8 | 2 zero bytes | opslimit u32 LE |
// memlimit KiB u32 LE | salt[16] | nonce[24] | passphrase check[16] | ciphertext (JSON + tag).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/models.h"

namespace quorvel::tokens {

class SessionFileError : public QuorvelError {
 public:
  enum class Kind { WrongPassphrase, Damaged, NotASessionFile, Unreadable };
  SessionFileError(Kind kind, const std::string& message) : QuorvelError(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A key derived from a passphrase, with the salt and parameters that derived it. Saving
// again with the key a file was opened with needs no second (slow) derivation.
class SessionKey {
 public:
  // A new random salt and the default cost (Argon2id, 3 passes over 256 MiB).
  static SessionKey derive(std::string_view passphrase);
  // The same with a chosen cost (passes, memory in KiB; at least 1 and 8192); the file records
  // it, so any file opens with the cost it was written with. Tests use a cheap one.
  static SessionKey derive(std::string_view passphrase, std::uint32_t opslimit, std::uint32_t memlimit_kib);

  // What a store other than the file keeps beside the data it seals, to derive the same key
  // again: the salt, the cost and the passphrase check (never the key).
  struct Record {
    std::array<std::uint8_t, 16> salt{};
    std::uint32_t opslimit = 0;
    std::uint32_t memlimit_kib = 0;
    std::array<std::uint8_t, 16> check{};
  };
  Record record() const;
  // The key of a stored record. Throws SessionFileError: WrongPassphrase when the check
  // differs, Damaged when the cost is out of range. `name` only labels the messages.
  static SessionKey derive_again(std::string_view passphrase, const Record& record, const std::string& name);
  // A 32-byte key for one use, derived from this key (libsodium's crypto_kdf): a store seals
  // with one and hashes lookups with another.
  std::array<std::uint8_t, 32> subkey(std::uint64_t id) const;
  ~SessionKey();
  SessionKey(const SessionKey&) = default;
  SessionKey& operator=(const SessionKey&) = default;

 private:
  friend struct SessionCodec;
  SessionKey() = default;
  std::array<std::uint8_t, 32> key_{};
  std::array<std::uint8_t, 16> check_{};
  std::array<std::uint8_t, 16> salt_{};
  std::uint32_t opslimit_ = 0;
  std::uint32_t memlimit_kib_ = 0;
};

struct OpenedSession {
  TokenMapping mapping;
  SessionKey key;
};

// The mapping as JSON (the plaintext of the file) and back. from_json checks every token,
// key and counter, so a loaded session never issues a token that already exists; it throws
// SessionFileError(Damaged) otherwise.
std::string mapping_to_json(const TokenMapping& mapping);
TokenMapping mapping_from_json(std::string_view json);

// The file's bytes. `name` only labels error messages.
std::string seal_session(const TokenMapping& mapping, const SessionKey& key);
OpenedSession open_session(std::string_view bytes, std::string_view passphrase, const std::string& name);

// Reads and opens; throws SessionFileError (Unreadable for a file that cannot be read).
OpenedSession load_session_file(const std::filesystem::path& path, std::string_view passphrase);
// Seals and writes atomically with mode 600: temporary sibling, fsync, rename, fsync of the
// folder. A run that dies midway leaves the previous file as it was. Throws WriteError.
void save_session_file(const std::filesystem::path& path, const TokenMapping& mapping, const SessionKey& key);

}  // namespace quorvel::tokens
