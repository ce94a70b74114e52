/*
 * Keeps one small JSON file that carries the reason of a failed update from the process that wrote
 * it to a later one. Reading, clearing and writing all take the path from the same function, so
 * they meet at one file only while HOME is the same. The start-up read builds on the plain read
 * and may delete the marker as a side effect.
 */
#include "webapp/update_marker.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace quorvel::webapp {
namespace fs = std::filesystem;

fs::path update_failure_marker_path() {
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".quorvel" / "last_update_failure.json";
}

std::optional<nlohmann::json> read_last_failure() {
  std::ifstream in(update_failure_marker_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, broken JSON gives a discarded value, which the next check turns
  // into nullopt.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto ts = j.find("timestamp");
  auto reason = j.find("reason");
  if (ts == j.end() || reason == j.end() || !ts->is_string() || !reason->is_string()) return std::nullopt;
  return nlohmann::json{{"timestamp", *ts}, {"reason", *reason}};
}

std::optional<nlohmann::json> read_update_failure_at_start() {
  auto marker = read_last_failure();
  if (!marker) return std::nullopt;
  const std::string reason = (*marker)["reason"].get<std::string>();
  // The phrase may stand anywhere in the reason, in either quoting style.
  if (reason.find("`quorvel` is not installed") != std::string::npos ||
      reason.find("'quorvel' is not installed") != std::string::npos) {
    clear_last_failure();
    return std::nullopt;
  }
  return marker;
}

void clear_last_failure() {
  std::error_code ec;
  fs::remove(update_failure_marker_path(), ec);
}

void write_last_failure(const std::string& reason) {
  const fs::path path = update_failure_marker_path();
  fs::create_directories(path.parent_path());
  struct timeval tv {};
  ::gettimeofday(&tv, nullptr);
  std::tm utc{};
  ::gmtime_r(&tv.tv_sec, &utc);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char micro[16];
  // Padded to six digits, since the fraction is positional: 42 microseconds must read ".000042",
  // not ".42".
  std::snprintf(micro, sizeof micro, ".%06ld+00:00", static_cast<long>(tv.tv_usec));
  nlohmann::ordered_json j = {{"timestamp", std::string(stamp) + micro}, {"reason", reason}};
  // Bytes in the reason that are not valid UTF-8 become replacement characters; the default
  // handler would throw and no marker would be written.
  const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // The temporary file sits in the marker's own directory, so the rename stays on one file system.
  // The process id keeps two processes from writing to the same temporary file.
  const fs::path tmp = path.parent_path() / (path.filename().string() + ".tmp-" + std::to_string(::getpid()));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // Checked after the flush and before the rename, so a failed write never replaces the old
    // marker.
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

}  // namespace quorvel::webapp
