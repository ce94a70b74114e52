/*
 * Redirects the process's error stream into a size-limited log that keeps known line shapes and
 * replaces other text by digests. ErrorStreamCapture puts a pipe in place of descriptor 2, and its
 * reader thread feeds SanitizedRotatingLog::write, which splits the bytes into lines. Each line
 * goes through sanitize_stderr_line and is then written by emit, which rotates the file when it
 * would grow too large. The log must outlive the capture, whose stop() restores the stream, drains
 * the pipe and closes the log.
 */
#include "desktop/sanitized_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "desktop/digest.h"

#ifndef QUORVEL_PROJECT_SOURCE_DIR
#define QUORVEL_PROJECT_SOURCE_DIR ""
#endif

namespace quorvel::desktop {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWhite = " \t\r\n\f\v";

std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(kWhite);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(kWhite);
  return s.substr(b, e - b + 1);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An error class name: [A-Za-z_][A-Za-z0-9_.:]* naming an error, as the program prints
// them (exception_class_name: "WriteError", "out_of_range", "system_error").
bool is_error_class_name(std::string_view name) {
  // An accepted name is written to the log as it stands, so the character set is narrow and the
  // name must also look like an error; ordinary words before a colon fail here.
  if (name.empty() || !(is_ascii_alpha(name[0]) || name[0] == '_')) return false;
  for (char c : name)
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '.' || c == ':')) return false;
  for (std::string_view suffix : {"Error", "Exception", "Warning", "Interrupt", "Exit", "_error", "_exception"})
    if (ends_with(name, suffix)) return true;
  // Looks at what follows the last colon, so "std::bad_alloc" is tested as "bad_alloc".
  std::string_view last = name.substr(name.rfind(':') == std::string_view::npos ? 0 : name.rfind(':') + 1);
  return last.rfind("bad_", 0) == 0 || last == "exception" || last == "out_of_range" || last == "failure";
}

// "  at PATH:LINE in FUNCTION" rebuilt from cleaned parts.
std::optional<std::string> frame_line(std::string_view line) {
  std::string_view s = line;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && kWhite.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  if (s.rfind("at ", 0) != 0) return std::nullopt;
  s.remove_prefix(3);
  // Searching from the right keeps a path that itself contains " in " whole; the colon before the
  // line number is found the same way.
  auto in = s.rfind(" in ");
  if (in == std::string_view::npos) return std::nullopt;
  std::string_view where = s.substr(0, in), function = s.substr(in + 4);
  if (function.empty() || function.find_first_of(kWhite) != std::string_view::npos) return std::nullopt;
  auto colon = where.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == where.size()) return std::nullopt;
  std::string_view path = where.substr(0, colon), number = where.substr(colon + 1);
  for (char c : number)
    if (!is_ascii_digit(c)) return std::nullopt;
  if (path.find('"') != std::string_view::npos || path.find_first_of("\t\r\n") != std::string_view::npos)
    return std::nullopt;
  std::string fn(function);
  // Characters outside the accepted set become "_", so "Foo::~Foo" is logged as "Foo::_Foo".
  for (char& c : fn)
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '_' || c == '<' || c == '>' || c == '.' || c == ':')) c = '_';
  return "  at " + clean_source_path(path) + ":" + std::string(number) + " in " + fn;
}

// "[quorvel: <context>: ]Name[: message]" where Name is an error class name.
std::optional<std::string> exception_line(std::string_view trimmed) {
  std::string prefix;
  std::string_view rest = trimmed;
  if (rest.rfind("quorvel: ", 0) == 0) {
    // A fixed context of lower-case words written by the program ("request failed").
    auto sep = rest.find(": ", 9);
    // For "quorvel: request failed: WriteError: disk full" the context is "request failed". The
    // output keeps everything up to "WriteError: " and puts a digest in place of "disk full". A
    // context with digits or capitals is refused, and the whole line ends up as a digest.
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view context = rest.substr(9, sep - 9);
    if (context.empty()) return std::nullopt;
    for (char c : context)
      if (!((c >= 'a' && c <= 'z') || c == ' ')) return std::nullopt;
    prefix = std::string(rest.substr(0, sep + 2));
    rest = rest.substr(sep + 2);
  }
  auto colon = rest.find(':');
  // A qualified name's "::" belongs to the name.
  while (colon != std::string_view::npos && colon + 1 < rest.size() && rest[colon + 1] == ':') colon = rest.find(':', colon + 2);
  std::string_view name = rest.substr(0, colon);
  if (!is_error_class_name(name)) return std::nullopt;
  std::string_view message;
  // "Name" and "Name:" both leave an empty message, so they give the same digest.
  if (colon != std::string_view::npos) message = trim(rest.substr(colon + 1));
  return prefix + std::string(name) + ": message_sha256=" + sha256_hex(message);
}

// Replaces invalid UTF-8 by U+FFFD so that digests are taken of well-formed text.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading byte fixes the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    // 0xC0 and 0xC1 would encode ASCII in two bytes, an overlong form that UTF-8 forbids.
    if (ok && n == 2) ok = c >= 0xC2;
    if (ok && n == 3) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      // Rules out overlong forms after 0xE0 and the surrogate range after 0xED.
      ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
    }
    if (ok && n == 4) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      // Rules out overlong forms after 0xF0 and code points above U+10FFFF.
      ok = c <= 0xF4 && !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Advances one byte only, so a good character behind a broken sequence survives: the bytes
      // E2 41 give U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

// write() may take fewer bytes than offered, so the loop continues with the rest; an interrupted
// call is simply repeated.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "log write");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string clean_source_path(std::string_view raw) {
  std::string path(raw);
  for (char& c : path)
    if (c == '\\') c = '/';
  // Everything before the first "/quorvel/" is dropped: "/b/quorvel/desktop/x.cc" becomes
  // "quorvel/desktop/x.cc".
  if (auto at = path.find("/quorvel/"); at != std::string::npos) return "quorvel/" + path.substr(at + 9);
  std::string root = QUORVEL_PROJECT_SOURCE_DIR;
  if (!root.empty() && root.back() != '/') root += '/';
  if (root.size() > 1 && path.rfind(root, 0) == 0) return "quorvel/" + path.substr(root.size());
  if (path.rfind("quorvel/", 0) == 0) return path;
  // A relative path is one the build wrote relative to its build directory (ccache's base
  // directory rewriting): what follows the leading "../" and "./" is the project path.
  if (!path.empty() && path[0] != '/' && (path.rfind("../", 0) == 0 || path.rfind("./", 0) == 0)) {
    // "../../src/x.cc" loses six characters and becomes "quorvel/src/x.cc".
    std::size_t at = 0;
    while (path.compare(at, 3, "../") == 0 || path.compare(at, 2, "./") == 0) at += path.compare(at, 3, "../") == 0 ? 3 : 2;
    if (at < path.size()) return "quorvel/" + path.substr(at);
  }
  // An unrecognised location is reduced to its file name, so "/home/u/x.cc" leaves "x.cc" and no
  // directory names.
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The forms are tried from strictest to loosest, and a line that fits none is replaced by a
// digest, so new kinds of output are hidden by default. Equal lines give equal digests and can
// still be matched against a known text.
std::string sanitize_stderr_line(std::string_view raw) {
  const std::string line = valid_utf8(raw);
  std::string_view trimmed = trim(line);
  if (trimmed == kReportHeading || trimmed == kCauseHeading) return std::string(trimmed);
  if (auto frame = frame_line(line)) return *frame;
  if (auto ex = exception_line(trimmed)) return *ex;
  return "stderr_line_sha256=" + sha256_hex(line);
}

SanitizedRotatingLog::SanitizedRotatingLog(fs::path path, long long max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {
  // Checked before anything on disk is touched, so a bad limit does not cost the previous log.
  if (max_bytes <= 0) throw std::invalid_argument("max_bytes must be positive");
  fs::path dir = path_.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);  // best effort: the directory may belong to someone else
  }
  std::error_code ec;
  // Each start drops the earlier log and its backup; neither has to exist.
  fs::remove(path_, ec);
  fs::remove(backup_path(), ec);
  open_new();
}

SanitizedRotatingLog::~SanitizedRotatingLog() {
  // close() may write a last partial line and throw, and an exception leaving a destructor would
  // end the program.
  try {
    close();
  } catch (...) {
  }
}

fs::path SanitizedRotatingLog::backup_path() const { return path_.parent_path() / (path_.filename().string() + ".1"); }

void SanitizedRotatingLog::open_new() {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. The mode given here applies
  // to a newly created file, so fchmod sets it again for one that already existed.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path_.string());
  ::fchmod(fd_, 0600);
  size_ = 0;
}

// One backup is kept, so the two files together stay within twice max_bytes. fd_ is cleared first,
// so that a failing open_new does not leave a closed descriptor number behind for close() to close
// again.
void SanitizedRotatingLog::rotate() {
  ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  fs::remove(backup_path(), ec);
  fs::rename(path_, backup_path(), ec);
  open_new();
}

// The caller must hold mutex_, as write() and close() do.
void SanitizedRotatingLog::emit(std::string_view line) {
  std::string out = sanitize_stderr_line(line) + "\n";
  // A line that alone exceeds the limit is replaced by a digest of its sanitised form.
  if (static_cast<long long>(out.size()) > max_bytes_) out = "stderr_line_sha256=" + sha256_hex(out) + "\n";
  // With a limit of 100 and 80 bytes in the file, a 30-byte line rotates first and the new file
  // then holds 30. An empty file is never rotated, since that would just replace the backup with
  // nothing.
  if (size_ > 0 && size_ + static_cast<long long>(out.size()) > max_bytes_) rotate();
  write_all(fd_, out);
  size_ += static_cast<long long>(out.size());
}

std::size_t SanitizedRotatingLog::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (closed_) throw std::logic_error("I/O operation on closed log");
  // Reads from the pipe can split a line anywhere, so an unfinished one waits here: "ab\ncd" emits
  // "ab" and keeps "cd" for the next call or for close().
  buffer_.append(text);
  std::size_t start = 0;
  for (std::size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1)
    emit(std::string_view(buffer_).substr(start, nl - start));
  buffer_.erase(0, start);
  return text.size();
}

// Syncs the lines already written; an unfinished line stays in the buffer.
void SanitizedRotatingLog::flush() {
  std::lock_guard lock(mutex_);
  if (!closed_ && fd_ >= 0) ::fsync(fd_);
}

void SanitizedRotatingLog::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // Set before the last emit, so that a second close() returns early even if that write throws.
  closed_ = true;
  if (!buffer_.empty()) {
    std::string rest = std::move(buffer_);
    buffer_.clear();
    emit(rest);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ErrorStreamCapture::ErrorStreamCapture(SanitizedRotatingLog& log) : log_(log) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  // Text buffered so far belongs to the original stream and must leave before descriptor 2 is
  // replaced.
  std::cerr.flush();
  std::fflush(stderr);
  // Asking for 3 or higher keeps the saved copy clear of the standard descriptors.
  saved_fd_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_fd_ < 0 || ::dup2(fds[1], 2) < 0) {
    // The close() calls may change errno, so the cause is kept first.
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    if (saved_fd_ >= 0) ::close(saved_fd_);
    throw std::system_error(err, std::generic_category(), "dup2");
  }
  ::close(fds[1]);
  read_fd_ = fds[0];
  // Ends when read reports the end of the pipe, which requires that all copies of the write end
  // are closed; descriptor 2 is the one left in this process.
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(read_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      try {
        log_.write(std::string_view(buf, static_cast<std::size_t>(n)));
      } catch (...) {
        // A log that can no longer be written drops the text: it must never reach a
        // terminal unsanitised.
      }
    }
  });
}

ErrorStreamCapture::~ErrorStreamCapture() { stop(); }

// The order is essential: flush while descriptor 2 is still the pipe, restore it so the reader
// sees the end, join so the last bytes reach the log, then close the log. A second call, such as
// the destructor's after an explicit stop, returns at the saved_fd_ check.
void ErrorStreamCapture::stop() {
  if (saved_fd_ < 0) return;
  std::cerr.flush();
  std::fflush(stderr);
  ::dup2(saved_fd_, 2);  // closes the pipe's last write end held by this process
  ::close(saved_fd_);
  saved_fd_ = -1;
  if (reader_.joinable()) reader_.join();
  ::close(read_fd_);
  read_fd_ = -1;
  log_.close();
}

}  // namespace quorvel::desktop
