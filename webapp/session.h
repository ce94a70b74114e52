// The one web session of the application: its access tokens, the core token session shared
// by all documents, and one document slot per upload. Uploads live in one private
// directory per session, removed when documents are cleared, on reset and on cleanup.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/manual_mask/overrides.h"
#include "core/models.h"

namespace quorvel::webapp {

// One uploaded document on its way through processing, preview and download.
//
// Every field is guarded by `mutex`: the worker thread writes while request threads read.
// Hold it only briefly (never across a pipeline run).
struct DocumentSlot {
  std::string doc_id;
  std::filesystem::path input_path;
  std::optional<std::filesystem::path> output_path;
  std::optional<ParsedDocument> parsed;
  // The parsed text (blocks, line endings, HTML map) was let go to bound what a matter holds;
  // `parsed` keeps its format, warnings and hint. Parse again before reading blocks.
  bool text_released = false;
  std::string anonymized_text;
  // The session tokens `anonymized_text` shows ("[Person_1]"), kept with it.
  std::set<std::string> shown_tokens;
  std::optional<ProcessingResult> result;
  // The user's manual masks, replayed by every run of this slot (unmask reruns included);
  // replaced as a whole list, never edited in place.
  std::vector<manual_mask::ManualOverride> overrides;
  std::string status = "pending";  // "pending", "processing", "preview", "error"
  std::optional<std::string> error;
  std::optional<std::string> error_category;  // "missing_model", "password", "crash"
  bool processing_task = false;               // a worker thread is running for this slot
  std::set<std::string> excluded_surfaces;
  // The language hint chosen on upload ("de"); empty when the hint is detected.
  std::string languages;
  // Where the user had the file: its folder path as dropped, normalised, with the file's own
  // name ("matter/a/b.docx"); only shown and used for names inside the download-all archive,
  // never for a path on disk.
  std::string display_path;
  std::uintmax_t bytes = 0;  // size of the stored upload
  bool in_matter = false;    // uploaded as part of a matter (its review leads back to the list)
  // Where the current run is: "queued", "parse", "detect", "write", then "done" or "error".
  std::string stage = "queued";

  mutable std::mutex mutex;
};

using SlotPtr = std::shared_ptr<DocumentSlot>;

struct SessionState {
  std::string session_id;
  std::string token;
  std::string csrf_token;
  // The core session; its `config` is the one configuration (strict mode lives there).
  Session core_session;
  std::vector<SlotPtr> documents;  // upload order
  // Bytes of every stored upload of the session (the matter's size limit).
  std::uintmax_t uploaded_bytes = 0;
  // Files of a matter drop that were refused (path as dropped, reason): listed in the
  // download-all report.
  std::vector<std::pair<std::string, std::string>> refused_uploads;
  Clock::time_point started_at;
  // Held for the whole of every pipeline run of this session (runs share the token mapping).
  std::mutex processing_lock;

  SlotPtr find(const std::string& doc_id) const;
};

using SessionPtr = std::shared_ptr<SessionState>;

// `n` random bytes from the operating system's secure generator, as lower-case hex.
std::string random_hex(std::size_t n);

class SessionManager {
 public:
  // With `upload_dir` the manager uses (and recreates) that directory; without one it
  // creates a private directory "<prefix><random>" in the system temporary directory.
  explicit SessionManager(std::optional<std::filesystem::path> upload_dir = std::nullopt,
                          std::string upload_dir_prefix = "quorvel-webapp-");
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // The session's upload directory, created (mode 0700) on first use.
  std::filesystem::path upload_dir();
  // The existing session, or a new one with `strict_mode`.
  SessionPtr initialize(bool strict_mode = false);
  bool strict_mode() const;
  void set_strict_mode(bool value);
  // Throws std::logic_error "session not initialized".
  SessionPtr current() const;
  // New session with new tokens, empty token mapping, no documents, strict mode off.
  SessionPtr reset();
  // Drops all documents and the upload directory; keeps tokens and the token mapping.
  SessionPtr clear_documents();
  SlotPtr new_doc_slot(const std::filesystem::path& input_path);
  // The slot with this id in the current session, or null.
  SlotPtr find_slot(const std::string& doc_id) const;
  void cleanup();

  // Guards the session and slot bookkeeping (and exclusion sets / overrides of slots).
  std::recursive_mutex& mutex() const { return mutex_; }
  // The configuration to run the pipeline with (a copy, taken under the lock).
  QuorvelConfig config_snapshot() const;

 private:
  void remove_upload_dir();

  mutable std::recursive_mutex mutex_;
  std::optional<std::filesystem::path> upload_dir_;
  bool owns_upload_dir_;
  std::string prefix_;
  SessionPtr state_;
};

}  // namespace quorvel::webapp
