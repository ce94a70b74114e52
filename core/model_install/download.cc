/*
 * Fetches one archive over HTTPS into a partial file, resuming after the bytes already there, and
 * returns normally only when size and SHA-256 match the catalogue. download_archive hashes the
 * present bytes, then libcurl drives the callbacks: on_header collects each response head,
 * accept_head judges the final one and opens the file, and on_body hashes and writes. They share
 * one Transfer on download_archive's stack. A callback can only stop the transfer, so it leaves
 * its reason in Transfer::error for download_archive to throw once libcurl has returned.
 */
#include "core/model_install/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <regex>
#include <system_error>

#include "core/model_install/data_digest.h"
#include "core/model_install/install_error.h"

namespace quorvel::model_install {
namespace {

constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void fail(const char* code) { throw ModelInstallError(code); }

void check_cancel(const CancelCheck& cancel) {
  if (cancel && cancel()) fail(reason::kCancelled);
}

// call_once lets several threads start their first download together while libcurl is initialised
// a single time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 0x7f
  // can have.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// A decimal integer without sign or spaces; absent when malformed or too large.
std::optional<std::int64_t> parse_count(const std::string& s) {
  // Eighteen digits give at most 999999999999999999, which fits in 64 bits, so the loop needs no
  // overflow test.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// State of one request. The pointers are borrowed from download_archive and must stay valid until
// curl_easy_perform has returned.
struct Transfer {
  const MacLanguageModel* entry = nullptr;
  const fs::path* partial = nullptr;
  const ProgressFn* progress = nullptr;
  const CancelCheck* cancel = nullptr;
  std::int64_t present = 0;  // bytes on disk when the request was made
  Sha256* digest = nullptr;
  std::unique_ptr<Sha256> fresh;  // replaces `digest` when a 200 restarts the file

  long status = 0;
  // Headers of the current response only, under lower-case names; a repeated header keeps its last
  // value.
  std::map<std::string, std::string> headers;
  bool started = false;  // the final response's head was accepted and the file opened
  int fd = -1;
  std::int64_t count = 0;  // bytes of the archive accounted for (present + received)
  std::optional<std::string> error;  // a reason decided inside a callback
  bool delete_partial = false;
};

// Judges the final response's head (status, Content-Range, Content-Length) and opens the
// partial file for the body. Returns false with `t.error` set to refuse it.
bool accept_head(Transfer& t) {
  if (t.cancel && *t.cancel && (*t.cancel)()) {
    t.error = reason::kCancelled;
    return false;
  }
  const std::int64_t size = t.entry->compressed_size;
  bool append = false;
  if (t.status >= 400) {
    t.error = reason::kNetworkFailure;
    return false;
  }
  if (t.status == 206) {
    static const std::regex range(R"(^bytes (\d+)-(\d+)/(\d+)$)");
    std::smatch m;
    const std::string value = t.headers.count("content-range") ? t.headers["content-range"] : "";
    // The range does not fit the bytes on disk or the catalogue, so the partial file is given up
    // and the next attempt starts from zero.
    auto bad = [&] {
      t.error = reason::kInvalidSize;
      t.delete_partial = true;
      return false;
    };
    if (!std::regex_match(value, m, range)) return bad();
    auto start = parse_count(m[1]), end = parse_count(m[2]), total = parse_count(m[3]);
    // With size 1000 and 400 bytes present, "bytes 400-999/1000" passes and a Content-Length must
    // then be 999 - 400 + 1 = 600. A range ending earlier also passes here, but the final count
    // falls short.
    if (!start || !end || !total || *start != t.present || *end < *start || *end >= *total || *total != size)
      return bad();
    if (t.headers.count("content-length")) {
      auto len = parse_count(t.headers["content-length"]);
      if (!len || *len != *end - *start + 1) return bad();
    }
    append = t.present > 0;
    t.count = t.present;
  } else if (t.status == 200) {
    // Refused before the file is opened, so a partial file from an earlier attempt stays as it
    // was.
    if (t.headers.count("content-length")) {
      auto len = parse_count(t.headers["content-length"]);
      if (!len || *len != size) {
        t.error = reason::kInvalidSize;
        return false;
      }
    }
    // The running digest already contains the old bytes and cannot be rewound, so a new one takes
    // over.
    if (t.present > 0) {  // the server ignored the range: start over
      t.fresh = std::make_unique<Sha256>();
      t.digest = t.fresh.get();
      if (t.progress && *t.progress) (*t.progress)(0, size);
    }
    t.count = 0;
  } else {
    t.error = reason::kNetworkFailure;
    return false;
  }
  // Asked again just before the open, because O_TRUNC would throw away the bytes on disk.
  if (t.cancel && *t.cancel && (*t.cancel)()) {
    t.error = reason::kCancelled;
    return false;
  }
  // Appending goes without O_CREAT: if the partial file has vanished since it was examined, the
  // open fails instead of starting a new file with its beginning missing.
  int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : (O_CREAT | O_TRUNC));
  t.fd = ::open(t.partial->c_str(), flags, 0600);
  if (t.fd < 0) {
    t.error = is_no_space(errno) ? reason::kInsufficientSpace : reason::kStorageUnavailable;
    return false;
  }
  t.started = true;
  return true;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response (after a redirect or a 100)
    // Headers of a redirect must not be judged as those of the archive, for instance its
    // Content-Length.
    t.headers.clear();
    std::size_t sp = line.find(' ');
    // "HTTP/1.1 206 Partial Content" gives 206: atol reads from after the first space and stops at
    // the next one.
    t.status = sp == std::string::npos ? 0 : std::atol(line.c_str() + sp + 1);
    return size * n;
  }
  const std::string trimmed = trim(line);
  if (trimmed.empty()) {
    // End of a head. Redirects and interim answers are followed by the transport.
    if ((t.status >= 300 && t.status < 400 && t.headers.count("location")) || t.status < 200) return size * n;
    // Any result other than the number of bytes handed over makes libcurl abort, so 0 refuses the
    // response.
    return accept_head(t) ? size * n : 0;
  }
  std::size_t colon = trimmed.find(':');
  if (colon != std::string::npos) t.headers[lower(trim(trimmed.substr(0, colon)))] = trim(trimmed.substr(colon + 1));
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (!t.started) {  // a body without an accepted head (cannot normally happen)
    if (!t.error) t.error = reason::kNetworkFailure;
    return 0;
  }
  if (t.cancel && *t.cancel && (*t.cancel)()) {
    t.error = reason::kCancelled;
    return 0;
  }
  // Never write past the catalogue's size.
  if (t.count + static_cast<std::int64_t>(len) > t.entry->compressed_size) {
    t.error = reason::kInvalidSize;
    return 0;
  }
  // `count` began at the resume offset, so with size 1000 and 400 bytes present at most 600 more
  // are accepted.
  t.count += static_cast<std::int64_t>(len);
  t.digest->update(data, len);
  const char* p = data;
  size_t left = len;
  // write() may take fewer bytes than asked, so the rest is offered again.
  while (left > 0) {
    ssize_t w = ::write(t.fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      t.error = is_no_space(errno) ? reason::kInsufficientSpace : reason::kNetworkFailure;
      return 0;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (t.progress && *t.progress) (*t.progress)(t.count, t.entry->compressed_size);
  return len;
}

// Called by the transport about once a second even while no byte arrives, so a stalled
// connection still notices a cancellation.
int on_idle(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel && *t.cancel && (*t.cancel)()) {
    if (!t.error) t.error = reason::kCancelled;
    // A non-zero result aborts the transfer.
    return 1;
  }
  return 0;
}

void remove_partial(const fs::path& partial) { ::unlink(partial.c_str()); }

}  // namespace

// Returns the offset at which to resume, 0 when there is no partial file. For a compressed size of
// 1000, a file of 400 gives 400 and one of 1200 is deleted and gives 0.
std::int64_t examine_partial(const fs::path& partial, std::int64_t compressed_size) {
  std::optional<struct stat> st;
  try {
    st = lstat_path(partial);
  } catch (const std::system_error&) {
    fail(reason::kStorageUnavailable);
  }
  if (!st) return 0;
  // A file with a second hard link is refused, because writing to it would also change the data
  // under the other name.
  if (!S_ISREG(st->st_mode) || st->st_nlink != 1) fail(reason::kInvalidSize);
  if (st->st_size > compressed_size) {
    remove_partial(partial);
    return 0;
  }
  return st->st_size;
}

void download_archive(const MacLanguageModel& entry, const fs::path& partial, const HttpClient& client,
                      const ProgressFn& progress, const CancelCheck& cancel) {
  check_cancel(cancel);
  try {
    make_private_dir(partial.parent_path());
  } catch (const std::system_error&) {
    fail(reason::kStorageUnavailable);
  }
  const std::int64_t size = entry.compressed_size;
  std::int64_t present = examine_partial(partial, size);

  // Hash what is already there: the digest continues over the appended bytes.
  Sha256 digest;
  if (present > 0) {
    int fd = ::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(reason::kStorageUnavailable);
    std::string buf(kChunk, '\0');
    std::int64_t seen = 0;
    while (seen < present) {
      if (cancel && cancel()) {
        ::close(fd);
        fail(reason::kCancelled);
      }
      // Reads no further than `present`, the offset the request will name; an earlier end of file
      // counts as a storage error.
      ssize_t r = ::read(fd, buf.data(), static_cast<size_t>(std::min<std::int64_t>(kChunk, present - seen)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        ::close(fd);
        fail(reason::kStorageUnavailable);
      }
      digest.update(buf.data(), static_cast<size_t>(r));
      seen += r;
    }
    ::close(fd);
    if (progress) progress(present, size);
  }
  // A complete file needs no request, only the comparison. On a mismatch it is deleted, since
  // keeping it would make every later call fail here.
  if (present == size) {
    if (digest.hex_digest() == entry.sha256) return;
    remove_partial(partial);
    fail(reason::kDigestMismatch);
  }

  global_init();
  Transfer t;
  t.entry = &entry;
  t.partial = &partial;
  t.progress = &progress;
  t.cancel = &cancel;
  t.present = present;
  t.digest = &digest;

  CURL* curl = curl_easy_init();
  if (!curl) fail(reason::kNetworkFailure);
  char errbuf[CURL_ERROR_SIZE] = {0};
  // An open-ended range: 400 bytes present give "400-", everything from offset 400 on.
  const std::string range = std::to_string(present) + "-";
  curl_easy_setopt(curl, CURLOPT_URL, entry.url.c_str());
  // Both the first address and each redirect target are limited to HTTPS.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, client.max_redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, client.connect_timeout_s);
  // Works together with the next option as a read timeout: less than 1 byte per second for
  // read_timeout_s seconds ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, client.read_timeout_s);
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  if (client.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, client.ca_file->c_str());
  if (present > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_idle);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // Without this libcurl would not call on_idle at all.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  CURLcode rc = curl_easy_perform(curl);
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  // The address belongs to the curl handle, so it is examined before the cleanup frees it.
  const bool final_https = effective && std::string(effective).rfind("https://", 0) == 0;
  curl_easy_cleanup(curl);
  if (t.fd >= 0) {
    if (::close(t.fd) != 0 && !t.error && rc == CURLE_OK)
      t.error = is_no_space(errno) ? reason::kInsufficientSpace : reason::kNetworkFailure;
  }

  // Comes before the test of `rc`, which after an aborted callback says only that the transfer was
  // stopped, not why.
  if (t.error) {
    if (t.delete_partial) remove_partial(partial);
    fail(t.error->c_str());
  }
  if (rc != CURLE_OK) fail(cancel && cancel() ? reason::kCancelled : reason::kNetworkFailure);
  if (!final_https) fail(reason::kNetworkFailure);
  if (!t.started) {  // a head without a body callback: judge it now (e.g. an empty 200)
    if (!accept_head(t)) {
      if (t.fd >= 0) ::close(t.fd);
      if (t.delete_partial) remove_partial(partial);
      fail(t.error->c_str());
    }
    ::close(t.fd);
  }
  check_cancel(cancel);
  // A short file is kept, so the next call can resume after it.
  if (t.count != size) fail(reason::kNetworkFailure);
  // Covers the bytes found on disk plus those received, or only the received ones after a restart.
  if (t.digest->hex_digest() != entry.sha256) {
    remove_partial(partial);
    fail(reason::kDigestMismatch);
  }
}

}  // namespace quorvel::model_install
