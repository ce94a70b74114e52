/*
 * Keeps the user's preferences as one JSON object on disk, with no cached copy: each load reads
 * the file again, and each save rewrites it whole with one key changed. Loaders check the type or
 * value they find and fall back to a default, so a hand-edited file does not stop the program.
 * Saves go through save_setting(), which writes a temporary file and renames it over the old one,
 * so a reader sees either the old or the new content, not a partial one.
 */
#include "webapp/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/io/files.h"

namespace quorvel::webapp::settings {
namespace fs = std::filesystem;

namespace {

// Both loading and saving check against this list: a pane missing here is refused by
// save_settings_pane() and read back as "detection".
const char* const kPanes[] = {"privacy", "updates", "detection", "languages"};

bool is_pane(const std::string& v) {
  for (const char* p : kPanes)
    if (v == p) return true;
  return false;
}

// Accepts values of other JSON types as a switch: 0, null, "" and empty containers are false,
// while any non-empty string is true, even "false".
bool truthy(const nlohmann::ordered_json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_null()) return false;
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

// Reads errno itself, so a caller that must clean up first has to save and restore it.
[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

std::string random_suffix() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  std::string s;
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  for (int i = 0; i < 8; ++i) {
    unsigned char b = 0;
    urandom.read(reinterpret_cast<char*>(&b), 1);
    // sizeof counts the terminating zero, hence the minus one: 37 characters remain, and byte 40
    // gives index 3, "d".
    s += kAlphabet[b % (sizeof(kAlphabet) - 1)];
  }
  return s;
}

// A settings file that is not a JSON object (truncated, overwritten with garbage) is renamed
// to "{name}.corrupt-{UTC time}" beside it: the defaults apply, the next save starts a fresh
// file, and whatever the user had is still there to recover. Another thread may have moved
// it already; then there is nothing to do.
void keep_aside(const fs::path& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path aside = path.string() + ".corrupt-" + stamp;
  // A second bad file within the same second gets "-2", then "-3", so the earlier copy is not
  // overwritten.
  for (int n = 2; fs::exists(aside) && n < 100; ++n) aside = path.string() + ".corrupt-" + stamp + "-" + std::to_string(n);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return;
    std::cerr << "quorvel: warning: the settings file " << path << " is not a JSON object and cannot be moved aside ("
              << std::strerror(errno) << "); using the defaults\n";
    return;
  }
  std::cerr << "quorvel: warning: the settings file " << path << " is not a JSON object; it was kept as " << aside
            << " and the defaults are used\n";
}

}  // namespace

// An environment variable that is set but empty counts as unset. Without HOME the file goes under
// the current directory.
fs::path settings_path() {
  const char* env = std::getenv("QUORVEL_SETTINGS_PATH");
  if (env && *env) return fs::path(env);
  const char* home = std::getenv("HOME");
  fs::path base = (home && *home) ? fs::path(home) : fs::current_path();
  return base / ".quorvel" / "settings.json";
}

nlohmann::ordered_json load_settings() {
  const fs::path path = settings_path();
  std::string bytes;
  try {
    bytes = io::read_file(path);
  } catch (const std::system_error& e) {
    // A missing file is normal before the first save, so only other read errors are reported.
    if (e.code() != std::errc::no_such_file_or_directory)
      std::cerr << "quorvel: warning: cannot read the settings file " << path << " (" << e.code().message()
                << "); using the defaults\n";
    return nlohmann::ordered_json::object();
  }
  // With exceptions off, a syntax error yields a discarded value, which is handled like valid JSON
  // of the wrong kind, such as an array.
  auto parsed = nlohmann::ordered_json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    keep_aside(path);
    return nlohmann::ordered_json::object();
  }
  return parsed;
}

bool load_strict_mode() {
  auto s = load_settings();
  auto it = s.find("strict_mode");
  return it != s.end() && truthy(*it);
}

// Returns no value for a missing or unsupported language, which leaves the choice to the caller.
std::optional<std::string> load_ui_language() {
  auto s = load_settings();
  auto it = s.find("ui_language");
  if (it == s.end() || !it->is_string()) return std::nullopt;
  std::string v = it->get<std::string>();
  if (v == "ru" || v == "en") return v;
  return std::nullopt;
}

std::string load_settings_pane() {
  auto s = load_settings();
  auto it = s.find("settings_pane");
  if (it != s.end() && it->is_string() && is_pane(it->get<std::string>())) return it->get<std::string>();
  return "detection";
}

void save_setting(const std::string& key, const nlohmann::ordered_json& value) {
  // Starting from the stored object carries the other keys over into the new file.
  auto data = load_settings();
  data[key] = value;
  const fs::path path = settings_path();
  fs::path dir = path.parent_path();
  // A bare file name such as "settings.json" has no parent path.
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir);  // throws fs::filesystem_error (a std::system_error)
    ::chmod(dir.c_str(), 0700);
  }
  ::chmod(dir.c_str(), 0700);  // best effort: a failure is ignored

  // The temporary file sits in the target's directory because rename cannot cross file systems.
  const fs::path tmp = dir / ("." + path.filename().string() + "." + random_suffix());
  // Removes the temporary file on every exit by exception; after a successful rename the name is
  // gone and the removal does nothing.
  struct Cleanup {
    const fs::path& p;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove(p, ignored);
    }
  } cleanup{tmp};

  // O_EXCL makes the call fail if the name already exists, so no existing file is opened or
  // truncated.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw_errno("cannot create " + tmp.string());
  const std::string text = data.dump(2, ' ', /*ensure_ascii=*/true) + "\n";
  std::size_t done = 0;
  // write may accept only part of the text, so the loop resumes at `done`.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close can change errno, which throw_errno() reads for the message.
      int saved = errno;
      ::close(fd);
      errno = saved;
      throw_errno("cannot write " + tmp.string());
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that after a crash the final name does not point to
  // unwritten content.
  if (::fsync(fd) != 0 || ::fchmod(fd, 0600) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    throw_errno("cannot sync " + tmp.string());
  }
  if (::close(fd) != 0) throw_errno("cannot close " + tmp.string());
  if (::rename(tmp.c_str(), path.c_str()) != 0) throw_errno("cannot replace " + path.string());
}

void save_strict_mode(bool value) { save_setting("strict_mode", value); }

void save_ui_language(const std::string& value) {
  // Rejected before the file is touched; load_ui_language() accepts the same two values.
  if (value != "ru" && value != "en") throw std::invalid_argument("unsupported UI language: " + value);
  save_setting("ui_language", value);
}

void save_settings_pane(const std::string& value) {
  if (!is_pane(value)) throw std::invalid_argument("unsupported settings pane: " + value);
  save_setting("settings_pane", value);
}

}  // namespace quorvel::webapp::settings
