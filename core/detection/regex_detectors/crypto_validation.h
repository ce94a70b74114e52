// Checksum codecs for crypto-currency material, after the published standards: Base58 and
// Base58Check (Bitcoin and Ripple alphabets), Bech32/Bech32m (BIP-173, BIP-350), SegWit
// addresses, and the BIP-32 extended-key version check. Every operation returns nothing on
// any failure instead of throwing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::crypto {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kBitcoinAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
inline constexpr std::string_view kRippleAlphabet = "rpshnaf39wBUDNEGHJKLM4PQRST7VWXYZ2bcdeCg65jkm8oFqi1tuvAxyz";
inline constexpr std::string_view kBech32Alphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// SHA-256 (OpenSSL EVP).
std::array<std::uint8_t, 32> sha256(const std::uint8_t* data, std::size_t size);

// The big-endian base-58 number as the shortest big-endian byte string, after one zero byte
// per leading occurrence of the alphabet's first character.
std::optional<Bytes> base58_decode(std::string_view text, std::string_view alphabet = kBitcoinAlphabet);

// Base58-decodes, requires at least 5 bytes and the last 4 to equal the first 4 bytes of
// SHA-256(SHA-256(rest)); returns the rest.
std::optional<Bytes> base58check_decode(std::string_view text, std::string_view alphabet = kBitcoinAlphabet);

enum class Bech32Family { kBech32, kBech32m };

// BIP-173 / BIP-350 string checks and checksum; the family whose constant the checksum meets.
std::optional<Bech32Family> bech32_verify(std::string_view text);

struct WitnessProgram {
  int version = 0;
  Bytes program;
};

// A SegWit address: witness version 0 with Bech32 and a 20- or 32-byte program, or versions
// 1 to 16 with Bech32m and a 2- to 40-byte program. The human-readable part is not checked.
std::optional<WitnessProgram> segwit_decode(std::string_view text);

// True for a 78-byte BIP-32 payload with the main-network version of an extended private
// ("xprv", 0488ADE4) or public ("xpub", 0488B21E) key.
bool is_bip32_mainnet_extended_key(const Bytes& payload);

}  // namespace quorvel::crypto
