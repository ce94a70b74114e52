// Processing of one uploaded document: the six paced stages, parsing for the preview, the
// pipeline run under the session's processing lock, and the public error messages.
#pragma once

#include <array>
#include <deque>
#include <mutex>
#include <vector>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/models.h"
#include "webapp/i18n.h"
#include "webapp/session.h"

namespace quorvel::webapp {

class App;

struct Stage {
  const char* id;
  const char* message_key;
};
inline constexpr std::array<Stage, 6> kStages = {{{"parse", "stage.parse"},
                                                  {"ocr", "stage.ocr"},
                                                  {"detect_dict", "stage.detect_dict"},
                                                  {"ner", "stage.detect_ner"},
                                                  {"resolve", "stage.resolve"},
                                                  {"write", "stage.write"}}};
// Pause between stream events and the polling interval, in milliseconds.
inline constexpr int kStageDelayMs = 200;
// How many polls the stream waits for a slot to leave "pending" (about 10 seconds).
inline constexpr int kPendingWaitIterations = 50;

// Upload suffixes the application accepts (lower case, with the dot).
bool is_supported_upload_suffix(const std::string& suffix);
// {} for a ".pdf" (any case), else {"ocr"}.
std::set<std::string> skipped_stage_ids_for_path(const std::filesystem::path& path);

// Detects the format and parses with that format's parser. Throws the core's errors
// (UnsupportedFormatError for a format this build does not read).
ParsedDocument parse_document(const std::filesystem::path& path);
// parse_document, or nullopt when it fails with a core, file-system or value error.
std::optional<ParsedDocument> try_parse(const std::filesystem::path& path);
// "{stem}.anonymized{suffix}" beside the input, the suffix chosen by the format's writer.
std::filesystem::path output_path_for_upload(const std::filesystem::path& input,
                                             const std::optional<std::string>& format = std::nullopt);
// The output as UTF-8 text; for a binary output, the texts of its parsed blocks joined by
// line feeds; "" when there is nothing to show.
std::string read_preview_text(const std::optional<std::filesystem::path>& output_path);

// The tokens of `summary` that `text` shows ("[Person_1]").
std::set<std::string> tokens_in_text(std::string_view text, const TokenSummary& summary);

// Runs the pipeline for a slot (its `parsed` set) and stores result, output path and preview
// text; the slot becomes "preview". Reading and detection run outside the session's
// processing lock, token assignment and writing under it. Returns the names the session
// learnt from this document. Throws what the pipeline throws, leaving the slot's previous
// result in place.
std::vector<KnownName> process_slot(App& app, const SessionPtr& session, const SlotPtr& slot);

// Parses the upload again into the slot and reruns it (manual masks, matter terms); on
// failure the slot shows the error (its class name), a crash record is written and
// HttpError 500 is thrown.
void rerun_slot(App& app, const SlotPtr& slot, const std::string& phase);

// Parses the upload again when the slot's parsed text was let go (a matter past its
// budget); a failure leaves the slot as it is.
void ensure_parsed_text(const SlotPtr& slot);

// Queues one processing run of the slot: "processing", parse, process_slot, then "preview"
// or "error" with the public message and category. A slot already waiting or running is not
// queued twice. When the run teaches the session a name, the finished documents that mention
// it are queued again.
void start_processing(App& app, const SessionPtr& session, const SlotPtr& slot);

// Runs queued documents a few at a time on the application's worker threads (the matter's
// files share one session, so their runs still take turns at token assignment).
class ProcessingQueue {
 public:
  explicit ProcessingQueue(App& app);
  void set_parallel(unsigned n);  // runs at once, at least 1
  // Queues a run; after stop() the slot is only marked as not waiting.
  void push(SessionPtr session, SlotPtr slot);
  // No further run starts (the application is stopping); runs under way finish.
  void stop();

 private:
  void work();
  App& app_;
  std::mutex mutex_;
  std::deque<std::pair<SessionPtr, SlotPtr>> waiting_;
  unsigned parallel_ = 2;
  unsigned running_ = 0;
  bool stopped_ = false;
};

struct PublicError {
  std::string message;
  std::string category;  // "missing_model", "password", "crash"
};
// The user-facing message and category of a failure; writes the failure to stderr (except
// for a missing language model). Never contains document text.
PublicError public_error(const std::exception_ptr& failure, Catalogs& catalogs, const std::string& lang = "ru");
// Marks the slot "error" with the public message and category of `failure`.
void fail_slot(const SlotPtr& slot, const std::exception_ptr& failure, Catalogs& catalogs,
               const std::string& lang = "ru");
// The unqualified class name of an exception ("WriteError", "out_of_range").
std::string exception_class_name(const std::exception& e);

// The stage fragment: one row per stage, the progress bar and the entity count.
std::string render_event(const std::string& active, int entity_count, double progress,
                         const std::set<std::string>& skipped, Catalogs& catalogs);
// The error fragment of a failed run.
std::string html_event(const std::string& message, const std::string& category, const std::string& session_token,
                       bool mac_app, Catalogs& catalogs);
// One server-sent event: "event: NAME", one "data:" line per line of data, a blank line.
std::string sse_event(const std::string& name, const std::string& data);

std::string size_human(unsigned long long n);

}  // namespace quorvel::webapp
