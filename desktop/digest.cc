/*
 * Computes SHA-256 digests as hex text, from bytes in memory or from a file read block by block.
 * Both functions drive a local Sha256 object, which serves one digest: update as often as needed,
 * then hex once.
 */
#include "desktop/digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace quorvel::desktop {

namespace {

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  Sha256() {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256 unavailable");
  }
  void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx.get(), data, n); }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Sets n to 32 for SHA-256, so the result has 64 characters.
    EVP_DigestFinal_ex(ctx.get(), out, &n);
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (unsigned i = 0; i < n; ++i) {
      // The high half comes first: byte 0xA7 becomes "a7".
      s += digits[out[i] >> 4];
      s += digits[out[i] & 15];
    }
    return s;
  }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.hex();
}

std::string sha256_file_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed open may leave errno at 0; ENOENT then keeps the error from reading as success.
  if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot read " + path.string());
  Sha256 h;
  char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read is usually short and sets the fail bit, yet its bytes count: 70000 bytes
    // arrive as 65536 and 4464.
    if (in.gcount() > 0) h.update(buf, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets eof and fail but not bad, so bad() singles out a real read error.
  if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
  return h.hex();
}

}  // namespace quorvel::desktop
