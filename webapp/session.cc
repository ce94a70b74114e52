/*
 * Creates and replaces the single session and hands out its document slots and upload directory.
 * Session state, the directory path and its ownership flag share one recursive mutex, so reset()
 * can call initialize(), and new_doc_slot() can call current(), while already holding it.
 * initialize() has to run before current(), clear_documents() or new_doc_slot(), which otherwise
 * throw. Sessions and slots are shared pointers, so one that a caller still holds outlives its
 * removal here.
 */
#include "webapp/session.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace quorvel::webapp {
namespace fs = std::filesystem;

std::string random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from `got` until the buffer is full.
  while (got < n) {
    ssize_t r = ::getrandom(bytes.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(r);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  // The unsigned type keeps the table index within 0 to 15: byte 0xAF gives 10 and 15, so "af".
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

SlotPtr SessionState::find(const std::string& doc_id) const {
  for (const auto& slot : documents)
    if (slot->doc_id == doc_id) return slot;
  return nullptr;
}

SessionManager::SessionManager(std::optional<fs::path> upload_dir, std::string upload_dir_prefix)
    : upload_dir_(std::move(upload_dir)), owns_upload_dir_(!upload_dir_), prefix_(std::move(upload_dir_prefix)) {}

SessionManager::~SessionManager() = default;

fs::path SessionManager::upload_dir() {
  std::lock_guard lock(mutex_);
  if (!upload_dir_) {
    std::string pattern = (fs::temp_directory_path() / (prefix_ + "XXXXXX")).string();
    // mkdtemp replaces the X characters in place and creates the directory with mode 0700, so
    // `pattern` holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "cannot create upload directory");
    upload_dir_ = fs::path(pattern);
    owns_upload_dir_ = true;
  } else if (!fs::exists(*upload_dir_)) {
    fs::create_directories(*upload_dir_);
    ::chmod(upload_dir_->c_str(), 0700);
  }
  return *upload_dir_;
}

SessionPtr SessionManager::initialize(bool strict_mode) {
  std::lock_guard lock(mutex_);
  // With a session present, `strict_mode` is ignored; set_strict_mode() changes it later.
  if (state_) return state_;
  auto s = std::make_shared<SessionState>();
  QuorvelConfig config;
  config.strict_mode = strict_mode;
  s->core_session = Session::create(config);
  s->session_id = random_hex(16);
  s->token = random_hex(16);
  s->csrf_token = random_hex(16);
  s->started_at = Clock::now();
  state_ = s;
  return s;
}

bool SessionManager::strict_mode() const {
  std::lock_guard lock(mutex_);
  return state_ ? state_->core_session.config.strict_mode : false;
}

void SessionManager::set_strict_mode(bool value) {
  std::lock_guard lock(mutex_);
  if (state_) state_->core_session.config.strict_mode = value;
}

QuorvelConfig SessionManager::config_snapshot() const {
  std::lock_guard lock(mutex_);
  return state_ ? state_->core_session.config : QuorvelConfig{};
}

SessionPtr SessionManager::current() const {
  std::lock_guard lock(mutex_);
  if (!state_) throw std::logic_error("session not initialized");
  return state_;
}

// The caller holds the mutex. An owned directory is forgotten, so the next upload_dir() makes one
// under a new name; a configured one is recreated empty. Removal errors go into `ec` and do not
// throw.
void SessionManager::remove_upload_dir() {
  if (!upload_dir_) return;
  std::error_code ec;
  fs::remove_all(*upload_dir_, ec);
  if (owns_upload_dir_) {
    upload_dir_.reset();
  } else {
    fs::create_directories(*upload_dir_, ec);
    ::chmod(upload_dir_->c_str(), 0700);
  }
}

SessionPtr SessionManager::reset() {
  std::lock_guard lock(mutex_);
  remove_upload_dir();
  // initialize() returns an existing session unchanged, so the old one must be dropped first.
  state_.reset();
  return initialize(false);
}

SessionPtr SessionManager::clear_documents() {
  std::lock_guard lock(mutex_);
  // Throws before anything is cleared when there is no session.
  SessionPtr s = current();
  s->documents.clear();
  s->uploaded_bytes = 0;
  s->refused_uploads.clear();
  remove_upload_dir();
  return s;
}

SlotPtr SessionManager::new_doc_slot(const fs::path& input_path) {
  std::lock_guard lock(mutex_);
  SessionPtr s = current();
  auto slot = std::make_shared<DocumentSlot>();
  // The id is settled before the slot joins the list, where other threads can find it; a duplicate
  // is drawn again.
  do {
    slot->doc_id = random_hex(8);
  } while (s->find(slot->doc_id));
  slot->input_path = input_path;
  s->documents.push_back(slot);
  return slot;
}

SlotPtr SessionManager::find_slot(const std::string& doc_id) const {
  std::lock_guard lock(mutex_);
  return state_ ? state_->find(doc_id) : nullptr;
}

void SessionManager::cleanup() {
  std::lock_guard lock(mutex_);
  remove_upload_dir();
  state_.reset();
}

}  // namespace quorvel::webapp
