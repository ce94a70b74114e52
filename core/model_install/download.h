// The verified, resumable archive download (libcurl). The partial file grows across runs;
// a resume asks for "Range: bytes={present}-" and accepts only a 206 whose Content-Range
// continues exactly where the file ends, or a 200 that restarts the file from zero. The
// final address after redirects must be HTTPS (plain-HTTP redirects are refused by the
// transport itself), and no more than the catalogue's size is ever written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/model_install/catalog.h"
#include "core/model_install/private_fs.h"

namespace quorvel::model_install {

// The HTTP client's settings. One easy handle per request; timeouts are the defaults of
// model delivery.
struct HttpClient {
  std::optional<std::string> ca_file;  // trust only this CA bundle (tests), else the system's
  long connect_timeout_s = 10;
  long read_timeout_s = 180;  // longest stall between received bytes
  long max_redirects = 10;
};

// Size of the partial download counted for a resume: 0 when missing; deletes it and counts
// 0 when it is larger than `compressed_size`. Throws "storage_unavailable" when it cannot be
// examined, "invalid_size" when it is not a regular file with exactly one link.
std::int64_t examine_partial(const fs::path& partial, std::int64_t compressed_size);

// Brings `partial` to the complete, verified archive of `entry` (downloading what is
// missing). Throws ModelInstallError; deletes the file on "invalid_size" from a bad range
// answer and on "digest_mismatch".
void download_archive(const MacLanguageModel& entry, const fs::path& partial, const HttpClient& client,
                      const ProgressFn& progress = {}, const CancelCheck& cancel = {});

}  // namespace quorvel::model_install
