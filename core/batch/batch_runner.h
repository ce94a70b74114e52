// Anonymises many files on one session: detection and writing in parallel on a pool, tokens
// assigned file by file in input order, so every output is byte for byte what a serial run
// writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/batch/folder_walk.h"
#include "core/detection/base.h"
#include "core/manual_mask/terms.h"
#include "core/models.h"
#include "core/tokens/shared_tokens.h"

namespace quorvel::batch {

// What happened to one input: processed (output or error), or skipped with a reason.
struct FileRecord {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  std::optional<std::string> format;
  std::map<std::string, int> entities;  // token label -> findings
  std::vector<Warning_> warnings;
  std::optional<long long> duration_ms;
  std::optional<std::string> error;
  std::optional<std::string> skipped;  // "output exists", "unsupported", ...
  std::uintmax_t bytes = 0;            // input size
};

// {"input", "output", "format", "entities", "warnings", "duration_ms", "error"}, plus
// "skipped" when `with_skipped` (the report's form).
nlohmann::ordered_json record_json(const FileRecord& record, bool with_skipped);

// A file is Started and Read in the first pass (reading and detection), Finished when its
// output is written in the second.
struct BatchEvent {
  enum class Kind { Started, Read, Finished } kind;
  std::size_t index;
  const FileRecord& record;  // input and bytes when started; complete when finished
};

struct BatchOptions {
  QuorvelConfig config;
  bool strict = false;          // withhold outputs with a "risky" or "unsafe" warning
  bool skip_existing = false;   // an input whose output exists is not processed again
  unsigned jobs = 1;
  const DetectorRegistry* detectors = nullptr;
  // A store other processes share (PostgreSQL): each file's tokens are assigned in one of its
  // transactions, and names other processes learn reach the files written after.
  tokens::SharedTokens* shared = nullptr;
  // The matter's mask and keep terms, applied to every file.
  std::shared_ptr<const manual_mask::CompiledTerms> terms;
  // Once set, no new file starts: while files are read, every file read is still written;
  // while they are written, no further output is.
  const std::atomic<bool>* stop = nullptr;
  // Called from the worker threads, one call at a time.
  std::function<void(const BatchEvent&)> on_event;
  // Called once per record as soon as it and every record before it are complete, in
  // input order, one call at a time (the report writer).
  std::function<void(const FileRecord&)> on_record;
  // Called with a file's failure as it happens (the crash log), from the worker threads.
  std::function<void(const FileRecord&, const std::exception_ptr&)> on_failure;
};

struct BatchResult {
  std::vector<FileRecord> records;  // the finished inputs, in input order
  std::size_t not_started = 0;      // inputs left when the run was stopped
};

// Runs `inputs` on `session`. A file's failure is its record's error; the run goes on.
// Two inputs with the same output path: the later one fails without being read.
BatchResult run_batch(const std::vector<BatchInput>& inputs, Session& session, const BatchOptions& options);

}  // namespace quorvel::batch
