// Local, append-only JSON Lines logs that help improve detection without holding personal
// data: user feedback, dismissals of automatic findings (unmasking) and crashes.
//
// The rule: no entity text, document text or error message ever reaches a log. Texts that
// carry information are stored only as SHA-256 digests, with word counts and lengths; token
// names are generalised ("[Person_3]" -> "Person_*") so their numbering does not leak.
//
// Files: "feedback-{YYYY-MM-DD}.jsonl" and "crash-{YYYY-MM-DD}.jsonl" (UTC day) in the
// state directory's "logs" (created mode 0700; files mode 0600). QUORVEL_FEEDBACK_LOG_DIR, when set
// and non-empty, moves the dismissal records only. Each write appends one whole line.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/models.h"

namespace quorvel::audit {

// A record that breaks a field rule; nothing was appended.
struct ValidationError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// "sha256:" + 64 lower-case hex digits of SHA-256 over the UTF-8 text.
std::string digest(std::string_view text);
// "[Person_1]" and "Person_1" give "Person_*"; a name without "_" is unchanged.
std::string generalize_token_name(std::string_view token_name);
// The context text with every occurrence of the entity text, and every word that is a
// fragment of it (4 characters or more, by its punctuation-trimmed or its compact form),
// replaced by "[REDACTED]"; words joined by single spaces.
std::string redact_entity_fragments(std::string_view context, std::string_view entity_text);

// "logs" in the state directory ($QUORVEL_STATE_DIR when set and non-empty, else ~/.quorvel).
std::filesystem::path default_log_dir();

struct FeedbackArgs {
  std::string session_id;
  std::string document_format;
  std::string feedback_type;  // "missed_entity", "false_positive" or "wrong_token"
  std::string entity_text;
  std::string surrounding_before;
  std::string surrounding_after;
  std::optional<std::string> suggested_token_type;  // free text or a type's member name
  std::optional<std::string> detector_emitted;
  std::optional<std::string> language_hint;
  std::vector<std::string> active_detectors;
  std::string app_version = "0.0.0";
  std::optional<Clock::time_point> at;  // the time of writing; now when absent
};

// Appends one feedback record and returns the log file's path. Throws ValidationError
// (nothing appended) or std::system_error for file-system failures.
std::filesystem::path write_feedback(const FeedbackArgs& args);

// Appends one dismissal record ("detector_overreach") with the slot id's digest prefix, the
// generalised token name and the categories of the findings under it.
std::filesystem::path log_detector_overreach(const std::string& doc_id, const std::string& token_name,
                                             const std::vector<std::string>& categories,
                                             std::optional<Clock::time_point> at = std::nullopt);

struct CrashArgs {
  std::string session_id;
  std::string phase;
  std::optional<std::string> document_format;
  std::string app_version = "0.0.0";
  std::optional<Clock::time_point> at;
};
// Appends one crash record: the error's class name and a digest of its full rendering (class,
// message, nested errors); never the message itself.
std::filesystem::path write_crash(const CrashArgs& args, const std::exception_ptr& error);

// Parsed feedback records; `record` holds the fields in log order.
struct ManualMaskAdded {
  nlohmann::ordered_json record;
};
struct ManualUnmask {
  nlohmann::ordered_json record;
};
struct DocumentSummary {
  nlohmann::ordered_json record;
};
using FeedbackRecord = std::variant<ManualMaskAdded, ManualUnmask, DocumentSummary>;

// One log line as the record its "event" names, every field rule enforced. Throws
// ValidationError for malformed JSON, another event (such as "detector_overreach"), a
// missing or unknown field, or a rule violation.
FeedbackRecord parse_feedback_line(std::string_view line);
// The same checks for a crash line.
void validate_crash_line(std::string_view line);

}  // namespace quorvel::audit
