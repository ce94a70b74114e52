// Receives one streamed multipart upload into a directory: the first part named "file" is
// written to a new file (0600, never following or replacing anything) under a free name
// derived from the browser's file name; the short text parts "language" (the document language
// chosen on the page) and "path" (the file's folder path as dropped) are kept; every other
// part is read and dropped. The receiver never
// leaves a file behind for an upload it refuses.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <httplib.h>

namespace quorvel::webapp {

class UploadReceiver {
 public:
  enum class Outcome { none, stored, invalid_name, unsupported, too_large, io_error, incomplete };

  // `accepts_suffix` is asked with the lower-case suffix (".docx", or "" for none).
  UploadReceiver(std::filesystem::path dir, std::string name_prefix, unsigned long long limit_bytes,
                 std::function<bool(const std::string&)> accepts_suffix);
  ~UploadReceiver();
  UploadReceiver(const UploadReceiver&) = delete;
  UploadReceiver& operator=(const UploadReceiver&) = delete;

  // The callbacks httplib's ContentReader takes for a multipart body.
  bool on_header(const httplib::MultipartFormData& part);
  bool on_data(const char* data, std::size_t length);

  // Closes the file. `complete` is false when the body ended early (the client went away);
  // a file stored so far is then removed. Any outcome but `stored` leaves no file.
  Outcome finish(bool complete);

  const std::string& file_name() const { return name_; }  // the cleaned name
  const std::string& suffix() const { return suffix_; }
  const std::filesystem::path& target() const { return target_; }
  unsigned long long received() const { return received_; }
  // The "language" field as sent (at most kMaxFieldBytes; longer is marked overlong).
  const std::string& language_field() const { return language_; }
  bool language_field_overlong() const { return language_overlong_; }
  static constexpr std::size_t kMaxFieldBytes = 64;
  // The "path" field as sent (at most kMaxPathFieldBytes; longer is marked overlong).
  const std::string& path_field() const { return path_; }
  bool path_field_overlong() const { return path_overlong_; }
  static constexpr std::size_t kMaxPathFieldBytes = 4096;

 private:
  void close_and_remove();

  std::filesystem::path dir_;
  std::string name_prefix_;
  unsigned long long limit_;
  std::function<bool(const std::string&)> accepts_suffix_;
  Outcome outcome_ = Outcome::none;
  bool in_file_ = false, file_seen_ = false, finished_ = false;
  bool in_language_ = false, language_overlong_ = false;
  bool in_path_ = false, path_overlong_ = false;
  std::string name_, suffix_, language_, path_;
  std::filesystem::path target_;
  int fd_ = -1;
  unsigned long long received_ = 0;
};

// The last path component of the name the browser sent, backslashes taken as separators.
std::string clean_upload_filename(std::string name);

}  // namespace quorvel::webapp
