/*
 * Sorts the parts of a multipart body as they stream in and writes the first file part to disk.
 * Each header call sets flags that tell the data calls after it where their bytes go, so a part's
 * header must come before its data, and finish comes last. The outcome moves to stored once the
 * file is open, and any later failure replaces it. Both callbacks return true even after a
 * refusal, so the rest of the body is still read and text fields behind a refused file are still
 * kept.
 */
#include "webapp/upload_receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

namespace quorvel::webapp {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1048576;

// Only the last suffix counts, dot included: "A.TAR.GZ" gives ".gz".
std::string lower_suffix(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string s = name.substr(dot);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A free path for the upload: "<prefix>-<name>", or "<prefix>-<stem> (n)<suffix>" when an
// earlier upload already holds that name (its slot keeps its own file).
fs::path free_target(const fs::path& dir, const std::string& prefix, const std::string& name) {
  fs::path first = dir / (prefix + "-" + name);
  std::error_code ec;
  // The status of the link itself is asked for, so a dangling symlink also counts as taken. With
  // prefix "p", a second "a.docx" goes to "p-a (2).docx".
  if (!fs::exists(fs::symlink_status(first, ec))) return first;
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string suffix = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 2;; ++n) {
    fs::path candidate = dir / (prefix + "-" + stem + " (" + std::to_string(n) + ")" + suffix);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

// Compares the paths by component, not as text, so "/up2/a" is not inside "/up". For the directory
// "/up", "/up/p-a" passes, while "/up/x/a" and "/up" itself do not.
bool inside(const fs::path& child, const fs::path& dir) {
  fs::path c = child.lexically_normal(), d = dir.lexically_normal();
  auto ci = c.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++ci) {
    if (di->empty()) continue;  // a trailing separator
    if (ci == c.end() || *ci != *di) return false;
  }
  return ci != c.end() && std::next(ci) == c.end();  // exactly one component below dir
}

}  // namespace

std::string clean_upload_filename(std::string name) {
  for (auto& c : name)
    if (c == '\\') c = '/';
  // "C:\docs\a.docx" gives "a.docx"; a name that ends in a separator gives an empty one, which
  // on_header refuses.
  auto slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return name;
}

UploadReceiver::UploadReceiver(fs::path dir, std::string name_prefix, unsigned long long limit_bytes,
                               std::function<bool(const std::string&)> accepts_suffix)
    : dir_(std::move(dir)),
      name_prefix_(std::move(name_prefix)),
      limit_(limit_bytes),
      accepts_suffix_(std::move(accepts_suffix)) {}

// A receiver dropped before finish counts as an upload cut short, so its partial file goes too.
UploadReceiver::~UploadReceiver() {
  if (!finished_) finish(false);
}

void UploadReceiver::close_and_remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  if (!target_.empty()) fs::remove(target_, ec);
}

bool UploadReceiver::on_header(const httplib::MultipartFormData& part) {
  in_file_ = false;
  in_language_ = part.name == "language" && part.filename.empty();
  if (in_language_) language_.clear();
  in_path_ = part.name == "path" && part.filename.empty();
  if (in_path_) path_.clear();
  if (part.name != "file" || file_seen_) return true;  // other fields are read and dropped
  // Set before the name is checked, so a second file part cannot take the place of a refused first
  // one.
  file_seen_ = true;
  in_file_ = true;
  name_ = clean_upload_filename(part.filename);
  // A NUL or line break cannot be part of a file name we store or show.
  if (name_.empty() || name_ == "." || name_ == ".." ||
      name_.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
    outcome_ = Outcome::invalid_name;
    return true;
  }
  suffix_ = lower_suffix(name_);
  if (!accepts_suffix_(suffix_)) {
    outcome_ = Outcome::unsupported;
    return true;
  }
  // Symlinks in the directory are resolved first, so the target and the directory are compared in
  // the same form.
  fs::path dir = fs::weakly_canonical(dir_);
  fs::path target = free_target(dir, name_prefix_, name_);
  if (!inside(target, dir)) {
    outcome_ = Outcome::invalid_name;
    return true;
  }
  // O_EXCL settles the race left by free_target: if the name was taken in the meantime, the open
  // fails and the outcome is io_error.
  fd_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    outcome_ = Outcome::io_error;
    return true;
  }
  // Set only once the open has succeeded, so the cleanup never removes a file that this receiver
  // did not create.
  target_ = std::move(target);
  outcome_ = Outcome::stored;
  return true;
}

bool UploadReceiver::on_data(const char* data, std::size_t length) {
  if (in_language_) {
    // A chunk that does not fit is dropped whole: with 60 bytes held, 10 more would make 70, so
    // the 60 stay and the flag is set.
    if (language_.size() + length > kMaxFieldBytes) {
      language_overlong_ = true;
    } else {
      language_.append(data, length);
    }
    return true;
  }
  if (in_path_) {
    if (path_.size() + length > kMaxPathFieldBytes) {
      path_overlong_ = true;
    } else {
      path_.append(data, length);
    }
    return true;
  }
  if (!in_file_ || outcome_ != Outcome::stored) return true;  // drained, not kept
  received_ += length;
  // Checked before the write, so the file never grows past the limit. Exactly limit_ bytes are
  // still accepted.
  if (received_ > limit_) {
    close_and_remove();
    outcome_ = Outcome::too_large;
    return true;
  }
  std::size_t done = 0;
  while (done < length) {
    // A write may take fewer bytes than asked for, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd_, data + done, std::min(length - done, kChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      close_and_remove();
      outcome_ = Outcome::io_error;
      return true;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

UploadReceiver::Outcome UploadReceiver::finish(bool complete) {
  if (finished_) return outcome_;
  finished_ = true;
  if (fd_ >= 0) {
    // Some file systems report a failed write only at close, so an error here means the file
    // cannot count as stored.
    if (::close(fd_) != 0 && outcome_ == Outcome::stored) outcome_ = Outcome::io_error;
    fd_ = -1;
  }
  // Only a stored file becomes incomplete; an earlier refusal such as too_large keeps its own
  // outcome.
  if (!complete && outcome_ == Outcome::stored) outcome_ = Outcome::incomplete;
  if (outcome_ != Outcome::stored) {
    std::error_code ec;
    if (!target_.empty()) fs::remove(target_, ec);
    target_.clear();
  }
  return outcome_;
}

}  // namespace quorvel::webapp
