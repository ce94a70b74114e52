// One document from input file to anonymised output: format detection, parsing,
// coverage warnings, language hint, detection, conflict resolution, session tokens,
// writing and metadata cleaning.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/coverage/coverage_scanner.h"
#include "core/detection/base.h"
#include "core/manual_mask/overrides.h"
#include "core/manual_mask/terms.h"
#include "core/metadata/metadata_cleaner.h"
#include "core/models.h"
#include "core/parsers/document_parser.h"
#include "core/writers/document_writer.h"

namespace quorvel {

struct ProcessOptions {
  std::filesystem::path file_path;
  std::filesystem::path output_path;
  QuorvelConfig config;
  // Shared registry (enable/disable choices persist); a default one is built when null.
  const DetectorRegistry* detectors = nullptr;
  // Surfaces the user unmasked: every entity with exactly this text is dropped.
  std::set<std::string> excluded_surfaces;
  // The user's manual masks, replayed on every run: each becomes a "manual_override" entity
  // that wins every overlap, and every other whole-word occurrence of its text is masked too.
  std::vector<manual_mask::ManualOverride> manual_overrides;
  bool require_language_models = false;
  bool allow_missing_language_models = false;
  // Names the session found in other documents, masked in this one too. process_document
  // takes the session's own when this is null.
  std::shared_ptr<const std::vector<KnownName>> known_names;
  // The matter's mask and keep terms; process_document compiles the session's own when this
  // is null.
  std::shared_ptr<const manual_mask::CompiledTerms> terms;
};

// Runs the whole pipeline for one file on `session`, whose token state it extends.
// The output is staged beside output_path and renamed into place when complete; the
// input is never written. QuorvelError-family errors propagate unchanged.
ProcessingResult process_document(const ProcessOptions& options, Session& session);

// The format's parser, writer, metadata cleaner and coverage scanner.
struct FormatHandlers {
  DocumentParserPtr parser;
  DocumentWriterPtr writer;
  MetadataCleanerPtr cleaner;  // may be null
  CoverageScanner scanner;     // may be empty
};
FormatHandlers handlers_for_format(const std::string& format, const std::filesystem::path& input_path);

// Parse and detect without writing: detection, conflict resolution, document order.
struct DetectionRun {
  ParsedDocument document;
  std::vector<Entity> entities;
};
DetectionRun detect_document(const std::filesystem::path& path, const QuorvelConfig& config,
                             const DetectorRegistry* detectors = nullptr);

// Every active detector over a parsed document, as the pipeline runs them (side by side on
// the detection pool, language packs given to NER detectors, pattern detectors in one
// pass), then the table, defined-term and party rules. Before conflict resolution.
std::vector<Entity> detect_entities(const ParsedDocument& doc, const QuorvelConfig& config,
                                    const DetectorRegistry& registry, const std::vector<KnownName>& known = {});

// Boundaries of at most `parts` consecutive, non-empty ranges of blocks holding about equal
// shares of the text: {0, c1, ..., blocks.size()}.
std::vector<std::size_t> even_block_ranges(const std::vector<TextBlock>& blocks, unsigned parts);

// Every detector this build has, in detection order, all enabled.
std::unique_ptr<DetectorRegistry> default_detector_registry();

// The same run in three stages, for callers that process many documents at once (the
// batch runner). Only the middle stage touches the session, so the first and last may run
// on any thread while tokens are still assigned in the caller's order:
//   prepare_document  steps before tokens: format, parse, warnings, detection, document order;
//   assign_tokens     session tokens for the entities, in their order;
//   write_document    writer, metadata cleaner, result (without the token summary).
struct PreparedDocument {
  std::string format;
  std::shared_ptr<FormatHandlers> handlers;
  ParsedDocument document;
  std::vector<Entity> entities;  // resolved, in document order
  long long elapsed_ms = 0;      // time spent in prepare_document
  // The parsed text was let go to save memory (release_document); the findings stay.
  bool released = false;
  std::uint64_t text_fingerprint = 0;
};
PreparedDocument prepare_document(const ProcessOptions& options);
// Lets go of a prepared document's parsed text and keeps its findings; reload_document reads
// the file again, and fails with a clear error when its text is no longer what the findings
// were made on.
void release_document(PreparedDocument& prepared);
void reload_document(const ProcessOptions& options, PreparedDocument& prepared);
// A prepared document's findings extended by the session's names found since it was
// prepared, resolved and in document order again.
void add_known_names(const ProcessOptions& options, PreparedDocument& prepared, const std::vector<KnownName>& known);
EntityTokenMap assign_tokens(const std::vector<Entity>& entities, Session& session);
ProcessingResult write_document(const ProcessOptions& options, PreparedDocument& prepared,
                                const EntityTokenMap& mapping);

}  // namespace quorvel
