/*
 * Fetches a URL with libcurl into memory or into a file. http_get and http_download each set up a
 * Sink and pass it to transfer, which checks the URL, runs the request and turns the outcome into
 * an HttpResult. During the request on_data receives the chunks, and the Sink's flags carry its
 * reason for stopping back to transfer, so a failed request comes back as text in `error`.
 */
#include "core/io/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace quorvel::io {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Where the response goes: to `body` when it is set, else to `fd`, which must then be open.
struct Sink {
  std::string* body = nullptr;
  int fd = -1;
  std::size_t received = 0;
  std::size_t max_bytes = 0;
  bool too_large = false;
  bool write_failed = false;
};

// Returning fewer bytes than offered makes curl abort. The limit is tested before storing: with a
// maximum of 1000 and 900 received, a chunk of 100 passes and one of 101 stops the transfer.
size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * n;
  if (sink->received + bytes > sink->max_bytes) {
    sink->too_large = true;
    return 0;
  }
  sink->received += bytes;
  if (sink->body) {
    sink->body->append(data, bytes);
  } else {
    for (size_t done = 0; done < bytes;) {
      ssize_t w = ::write(sink->fd, data + done, bytes - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        sink->write_failed = true;
        return 0;
      }
      done += static_cast<size_t>(w);
    }
  }
  return bytes;
}

HttpResult transfer(const std::string& url, Sink& sink, const HttpOptions& options) {
  HttpResult result;
  if (!url_allowed(url)) {
    result.error = "URL not allowed (https, or http on a loopback host only)";
    return result;
  }
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    result.error = "curl unavailable";
    return result;
  }
  sink.max_bytes = options.max_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects may lead only to https, even from the plain http that is allowed for loopback.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "quorvel");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  // The flags are tested before rc because both stops reach curl as the same generic write error.
  if (sink.too_large) {
    result.error = "response larger than " + std::to_string(options.max_bytes) + " bytes";
  } else if (sink.write_failed) {
    result.error = "cannot write the download";
  } else if (rc != CURLE_OK) {
    result.error = *errbuf ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  } else if (result.status < 200 || result.status >= 300) {
    result.error = "HTTP " + std::to_string(result.status);
  } else {
    result.ok = true;
  }
  return result;
}

}  // namespace

bool url_allowed(const std::string& url) {
  const std::string u = lower(url);
  if (u.rfind("https://", 0) == 0) return u.size() > 8;
  if (u.rfind("http://", 0) != 0) return false;
  std::string rest = u.substr(7);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  // In "localhost:80@other" the text before the colon looks like the host while the real one is
  // "other", so user info is refused.
  if (authority.find('@') != std::string::npos) return false;
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    // "[::1]:8080" gives "[::1]". Without a closing bracket npos + 1 wraps to 0, the host is empty
    // and the URL is refused.
    host = authority.substr(0, authority.find(']') + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

HttpResult http_get(const std::string& url, const HttpOptions& options) {
  std::string body;
  Sink sink;
  sink.body = &body;
  HttpResult r = transfer(url, sink, options);
  // Handed over on failure too, so the text of a 404 reply stays available beside the error.
  r.body = std::move(body);
  return r;
}

HttpResult http_download(const std::string& url, const std::filesystem::path& dest, const HttpOptions& options) {
  std::error_code ec;
  // The open below uses O_EXCL, which refuses an existing file, so an earlier download has to go
  // first.
  std::filesystem::remove(dest, ec);
  Sink sink;
  sink.fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (sink.fd < 0) {
    HttpResult r;
    r.error = std::string("cannot create ") + dest.string() + ": " + std::strerror(errno);
    return r;
  }
  HttpResult r = transfer(url, sink, options);
  // Testing r.ok keeps the first error: a failed sync is reported only for a transfer that
  // succeeded.
  if (::fsync(sink.fd) != 0 && r.ok) {
    r.ok = false;
    r.error = "cannot write the download";
  }
  ::close(sink.fd);
  if (!r.ok) std::filesystem::remove(dest, ec);
  return r;
}

}  // namespace quorvel::io
