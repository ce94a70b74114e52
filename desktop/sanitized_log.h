// The desktop backend's error stream: a size-bounded log that keeps only the shape of the
// program's error reports (headings, project-relative source files, line numbers, function
// and error class names) and replaces every other line, and every message, by its SHA-256.
//
// Error reports (error_report.h) look like
//   Error report:
//     at quorvel/desktop/backend.cc:120 in quorvel::desktop::serve
//   UnsupportedFormatError: <message>
//   Caused by:
//   ...
// and the web application's one-line failures like "quorvel: request failed: WriteError: <message>".
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quorvel::desktop {

inline constexpr const char* kReportHeading = "Error report:";
inline constexpr const char* kCauseHeading = "Caused by:";

// One line (without its line feed) as it may be written to the log.
std::string sanitize_stderr_line(std::string_view line);

// `path` relative to the project ("quorvel/desktop/backend.cc") for a file of the program's
// own source tree, else its last component.
std::string clean_source_path(std::string_view path);

class SanitizedRotatingLog {
 public:
  // Throws std::invalid_argument "max_bytes must be positive" for max_bytes <= 0, and
  // std::system_error when the directory or file cannot be made. The directory gets mode
  // 0700, the file 0600; an earlier log and its backup are deleted.
  explicit SanitizedRotatingLog(std::filesystem::path path, long long max_bytes = 1000000);
  ~SanitizedRotatingLog();
  SanitizedRotatingLog(const SanitizedRotatingLog&) = delete;
  SanitizedRotatingLog& operator=(const SanitizedRotatingLog&) = delete;

  // Appends text; every complete line is sanitised and written at once. Returns text.size().
  // Throws std::logic_error "I/O operation on closed log" after close().
  std::size_t write(std::string_view text);
  void flush();
  // Writes the sanitised remainder (text after the last line feed), closes; idempotent.
  void close();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path backup_path() const;
  static constexpr const char* encoding() { return "utf-8"; }
  static constexpr bool isatty() { return false; }

 private:
  void emit(std::string_view line);
  void open_new();
  void rotate();

  std::filesystem::path path_;
  long long max_bytes_;
  std::recursive_mutex mutex_;
  std::string buffer_;
  int fd_ = -1;
  bool closed_ = false;
  long long size_ = 0;
};

// Points the process's error stream (file descriptor 2, so std::cerr, stdio and child
// processes alike) at a log until stop() or destruction, then restores it and closes the log.
class ErrorStreamCapture {
 public:
  explicit ErrorStreamCapture(SanitizedRotatingLog& log);
  ~ErrorStreamCapture();
  ErrorStreamCapture(const ErrorStreamCapture&) = delete;
  ErrorStreamCapture& operator=(const ErrorStreamCapture&) = delete;
  void stop();

 private:
  SanitizedRotatingLog& log_;
  int saved_fd_ = -1;
  int read_fd_ = -1;
  std::thread reader_;
};

}  // namespace quorvel::desktop
