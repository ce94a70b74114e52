// The program's only HTTP client (libcurl), used by the update probe and the updater.
//
// Transport policy: a request goes to https, or to plain http on a loopback host
// (127.0.0.1, localhost, [::1]: a local mirror or test server). Redirects are followed
// (at most 5) only to https, so a redirect can never downgrade a download to plain http.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::io {

struct HttpOptions {
  long timeout_ms = 2000;            // whole transfer
  std::size_t max_bytes = 1 << 20;   // larger bodies fail
};

struct HttpResult {
  bool ok = false;       // transport succeeded and the status is 2xx
  long status = 0;       // the final HTTP status (0: no answer)
  std::string body;      // http_get only
  std::string error;     // transport error or "HTTP <status>"; empty when ok
};

// True for a URL the policy above allows as the first request.
bool url_allowed(const std::string& url);

HttpResult http_get(const std::string& url, const HttpOptions& options = {});
// Streams the body into `dest` (created with mode 0600, replaced); removed again on failure.
HttpResult http_download(const std::string& url, const std::filesystem::path& dest, const HttpOptions& options);

}  // namespace quorvel::io
