/*
 * Decodes and verifies the checksummed text formats of crypto-currency keys and addresses. The
 * Base58 side turns text into bytes and compares a double SHA-256 checksum. The Bech32 side splits
 * the text into prefix and 5-bit values, runs a polynomial checksum over both, and regroups the
 * values into a witness program. The functions keep no state between calls.
 */
#include "core/detection/regex_detectors/crypto_validation.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace quorvel::crypto {

std::array<std::uint8_t, 32> sha256(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  EVP_Digest(data, size, out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

// Multiplies the number so far by 58 and adds the next digit, byte by byte with a carry. With the
// Bitcoin alphabet, 5R is 4 * 58 + 24 = 256, held as bytes 0, 1 and returned reversed as 1, 0.
std::optional<Bytes> base58_decode(std::string_view text, std::string_view alphabet) {
  // The arithmetic below is fixed to base 58, so an alphabet of another size would give wrong
  // values.
  if (alphabet.size() != 58) return std::nullopt;
  std::array<int, 256> value;
  value.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  std::size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == alphabet[0]) ++zeros;
  // Little-endian base-256 digits of the number, grown as needed.
  Bytes number;
  // Each character adds at most one byte, so the text length is enough room.
  number.reserve(text.size());
  for (std::size_t i = zeros; i < text.size(); ++i) {
    int carry = value[static_cast<unsigned char>(text[i])];
    if (carry < 0) return std::nullopt;
    for (auto& byte : number) {
      carry += byte * 58;
      byte = static_cast<std::uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    while (carry > 0) {
      number.push_back(static_cast<std::uint8_t>(carry & 0xFF));
      carry >>= 8;
    }
  }
  for (std::size_t i = 0; i < zeros; ++i) {
    if (value[static_cast<unsigned char>(text[i])] < 0) return std::nullopt;
  }
  Bytes out(zeros, 0);
  out.insert(out.end(), number.rbegin(), number.rend());
  return out;
}

std::optional<Bytes> base58check_decode(std::string_view text, std::string_view alphabet) {
  auto bytes = base58_decode(text, alphabet);
  // Four checksum bytes and at least one payload byte; this also keeps the subtraction below from
  // wrapping.
  if (!bytes || bytes->size() < 5) return std::nullopt;
  const std::size_t payload = bytes->size() - 4;
  const auto first = sha256(bytes->data(), payload);
  const auto second = sha256(first.data(), first.size());
  if (!std::equal(second.begin(), second.begin() + 4, bytes->begin() + static_cast<std::ptrdiff_t>(payload))) {
    return std::nullopt;
  }
  bytes->resize(payload);
  return bytes;
}

namespace {

constexpr std::uint32_t kBech32Constant = 1;
constexpr std::uint32_t kBech32mConstant = 0x2bc830a3;

// Keeps a 30-bit checksum state. Each step shifts in one 5-bit value, and the five bits pushed out
// at the top choose which generator constants are mixed in.
std::uint32_t polymod(const std::vector<int>& values) {
  static constexpr std::uint32_t kGenerator[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (int v : values) {
    const std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ static_cast<std::uint32_t>(v);
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) chk ^= kGenerator[i];
    }
  }
  return chk;
}

// The lower-cased text, the separator position and the data values after it; nothing when a
// string rule fails.
struct Bech32Parts {
  std::string lower;
  std::size_t separator = 0;
  std::vector<int> data;
};

std::optional<Bech32Parts> bech32_parts(std::string_view text) {
  bool lower = false, upper = false;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 33 || c > 126) return std::nullopt;
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  // Either case is accepted but not a mixture, so lower-casing below loses nothing.
  if (lower && upper) return std::nullopt;
  if (text.size() > 90) return std::nullopt;
  Bech32Parts parts;
  parts.lower.assign(text);
  for (char& c : parts.lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The last 1 is the separator, since 1 is not a data character but may occur in the prefix. At
  // least one character must precede it and six checksum characters follow it.
  const std::size_t sep = parts.lower.rfind('1');
  if (sep == std::string::npos || sep < 1 || sep + 7 > parts.lower.size()) return std::nullopt;
  parts.separator = sep;
  for (std::size_t i = sep + 1; i < parts.lower.size(); ++i) {
    const std::size_t v = kBech32Alphabet.find(parts.lower[i]);
    if (v == std::string_view::npos) return std::nullopt;
    parts.data.push_back(static_cast<int>(v));
  }
  return parts;
}

}  // namespace

std::optional<Bech32Family> bech32_verify(std::string_view text) {
  auto parts = bech32_parts(text);
  if (!parts) return std::nullopt;
  std::vector<int> values;
  const std::string_view hrp(parts->lower.data(), parts->separator);
  // The prefix enters the checksum as the high bits of each character, a zero, then the low five
  // bits: bc becomes 3, 3, 0, 2, 3.
  for (char c : hrp) values.push_back(static_cast<unsigned char>(c) >> 5);
  values.push_back(0);
  for (char c : hrp) values.push_back(static_cast<unsigned char>(c) & 31);
  values.insert(values.end(), parts->data.begin(), parts->data.end());
  const std::uint32_t check = polymod(values);
  if (check == kBech32Constant) return Bech32Family::kBech32;
  if (check == kBech32mConstant) return Bech32Family::kBech32m;
  return std::nullopt;
}

std::optional<WitnessProgram> segwit_decode(std::string_view text) {
  const auto family = bech32_verify(text);
  if (!family) return std::nullopt;
  // Verification has already split this same text successfully, so the result is present and holds
  // at least the six checksum values removed next.
  auto parts = bech32_parts(text);
  std::vector<int> data(parts->data.begin(), parts->data.end() - 6);
  if (data.empty()) return std::nullopt;
  WitnessProgram out;
  out.version = data[0];
  // Regroup 5-bit values into bytes without padding.
  int acc = 0, bits = 0;
  for (std::size_t i = 1; i < data.size(); ++i) {
    // Fewer than 8 bits are pending before each step, so 12 bits hold them and the 5 new ones.
    acc = ((acc << 5) | data[i]) & 0xFFF;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.program.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be fewer than five and all zero. A 20-byte program fills 32 values exactly;
  // a 32-byte one takes 52 values, 260 bits, leaving four.
  if (bits >= 5 || ((acc << (8 - bits)) & 0xFF) != 0) return std::nullopt;
  if (out.program.size() < 2 || out.program.size() > 40) return std::nullopt;
  if (out.version == 0) {
    if (*family != Bech32Family::kBech32 || (out.program.size() != 20 && out.program.size() != 32)) {
      return std::nullopt;
    }
  } else if (out.version <= 16) {
    if (*family != Bech32Family::kBech32m) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return out;
}

bool is_bip32_mainnet_extended_key(const Bytes& payload) {
  // The length test comes first, so the comparisons below always have four bytes to read.
  if (payload.size() != 78) return false;
  static constexpr std::uint8_t kXprv[4] = {0x04, 0x88, 0xAD, 0xE4};
  static constexpr std::uint8_t kXpub[4] = {0x04, 0x88, 0xB2, 0x1E};
  return std::equal(kXprv, kXprv + 4, payload.begin()) || std::equal(kXpub, kXpub + 4, payload.begin());
}

}  // namespace quorvel::crypto
