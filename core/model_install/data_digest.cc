/*
 * Computes SHA-256 through OpenSSL, over a single file or over a set of files framed so that names
 * and sizes count as well as contents. Both functions read in chunks through the Sha256 wrapper,
 * which takes updates in order and gives its result once. Data that no longer matches its record
 * raises DataChanged, apart from storage errors, so a caller can tell altered files from a failing
 * disk.
 */
#include "core/model_install/data_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <openssl/evp.h>

#include "core/model_install/install_error.h"

namespace quorvel::model_install {
namespace {
constexpr std::size_t kChunk = 1 << 20;
constexpr char kDomain[] = "quorvel-model-data-v0001";  // + its terminating zero byte
// Guards the prefix length, because any change to the prefix changes every model digest.
static_assert(sizeof kDomain == 25);

void check_cancel(const CancelCheck& cancel) {
  if (cancel && cancel()) throw ModelInstallError(reason::kCancelled);
}
}  // namespace

// The length is given explicitly, as a view made from the pointer alone would end before the zero
// byte.
std::string_view model_data_domain() { return std::string_view(kDomain, sizeof kDomain); }

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256 init");
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) throw std::runtime_error("sha256 update");
}

std::string Sha256::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, md, &len) != 1) throw std::runtime_error("sha256 final");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: byte 0xa3 becomes "a3".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string model_data_digest(const fs::path& dir, std::vector<std::pair<std::string, std::uint64_t>> files,
                              const CancelCheck& cancel, const ProgressFn& progress) {
  // Makes the digest independent of the caller's order. Whole paths are compared byte by byte, so
  // a-b comes before a/b ('-' is 0x2d, '/' is 0x2f).
  std::sort(files.begin(), files.end());
  std::int64_t total = 0, done = 0;
  for (const auto& f : files) total += static_cast<std::int64_t>(f.second);
  Sha256 h;
  h.update(model_data_domain());
  std::string buf(kChunk, '\0');
  for (const auto& [rel, size] : files) {
    check_cancel(cancel);
    const fs::path p = dir / rel;
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // A link, a vanished file or a parent that is no directory means changed data; other errors
      // are blamed on storage.
      if (errno == ELOOP || errno == ENOENT || errno == ENOTDIR) throw DataChanged();
      throw ModelInstallError(reason::kStorageUnavailable);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size) {
      ::close(fd);
      throw DataChanged();
    }
    h.update(rel);
    // The zero bytes keep the fields apart: without them, path "a" with size 12 and path "a1" with
    // size 2 would both begin "a12".
    h.update(std::string_view("\0", 1));
    h.update(std::to_string(size));
    h.update(std::string_view("\0", 1));
    std::uint64_t seen = 0;
    while (true) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        throw ModelInstallError(reason::kStorageUnavailable);
      }
      if (n == 0) break;
      seen += static_cast<std::uint64_t>(n);
      // Stops at the first excess, so a growing file cannot prolong the loop. The test after it
      // rejects that file, and also one that shrank.
      if (seen > size) break;
      h.update(buf.data(), static_cast<std::size_t>(n));
      done += n;
      if (progress) progress(done, total);
      check_cancel(cancel);
    }
    ::close(fd);
    if (seen != size) throw DataChanged();
    h.update(std::string_view("\0", 1));
  }
  return h.hex_digest();
}

std::string file_sha256(const fs::path& path, const CancelCheck& cancel) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw ModelInstallError(reason::kStorageUnavailable);
  Sha256 h;
  std::string buf(kChunk, '\0');
  while (true) {
    // Checked before each read, so a cancellation is noticed even for an empty file.
    if (cancel && cancel()) {
      ::close(fd);
      throw ModelInstallError(reason::kCancelled);
    }
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      throw ModelInstallError(reason::kStorageUnavailable);
    }
    if (n == 0) break;
    h.update(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return h.hex_digest();
}

}  // namespace quorvel::model_install
