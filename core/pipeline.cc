#include "core/pipeline.h"

#include <algorithm>
#include <chrono>
#include <tuple>
#include <unordered_map>

#include "core/detection/conflict_resolution.h"
#include "core/detection/legal/document_rules.h"
#include "core/detection/legal/email_names.h"
#include "core/detection/legal/name_completion.h"
#include "core/detection/legal/name_lists.h"
#include "core/detection/parallel_detection.h"
#include "core/detection/regex_detectors/pattern_pass.h"
#include "core/detection/table_columns.h"
#include "core/errors.h"
#include "core/io/files.h"
#include "core/manual_mask/apply.h"
#include "core/coverage/markup_warnings.h"
#include "core/language/detection.h"
#include "core/language/packs/registry.h"
#include "core/coverage/office_warnings.h"
#include "core/parsers/docx_parser.h"
#include "core/parsers/format_detection.h"
#include "core/parsers/html_parser.h"
#include "core/metadata/ooxml_cleaner.h"
#include "core/parsers/plain_text_parser.h"
#include "core/parsers/rtf_parser.h"
#include "core/parsers/xlsx_parser.h"
#include "core/pdf_backends/backend.h"
#include "core/tokens/manager.h"
#include "core/writers/writer_factory.h"

namespace quorvel {
namespace fs = std::filesystem;

namespace {

const DetectorRegistry& registry_or_default(const DetectorRegistry* given, std::unique_ptr<DetectorRegistry>& owned) {
  if (given) return *given;
  owned = default_detector_registry();
  return *owned;
}

// Stable sort by (block index, start); unknown blocks after all known ones.
void sort_in_document_order(std::vector<Entity>& entities, const ParsedDocument& doc) {
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < doc.text_blocks.size(); ++i) index.emplace(doc.text_blocks[i].block_id, i);
  const std::size_t unknown = doc.text_blocks.size();
  auto block_of = [&](const Entity& e) {
    auto it = index.find(e.span().block_id());
    return it == index.end() ? unknown : it->second;
  };
  // Each entity's block looked up once, not at every comparison; the entities are then moved
  // into the order a stable sort on (block, start) gives.
  std::vector<std::tuple<std::size_t, int, std::size_t>> order;
  order.reserve(entities.size());
  for (std::size_t i = 0; i < entities.size(); ++i)
    order.emplace_back(block_of(entities[i]), entities[i].span().start(), i);
  std::sort(order.begin(), order.end());
  std::vector<Entity> sorted;
  sorted.reserve(entities.size());
  for (const auto& item : order) sorted.push_back(std::move(entities[std::get<2>(item)]));
  entities = std::move(sorted);
}

// Parse, collect coverage warnings and compute the language hint (or take the user's).
ParsedDocument parse_with_warnings(const fs::path& path, FormatHandlers& handlers, const QuorvelConfig& config) {
  ParsedDocument doc = handlers.parser->parse(path);
  if (handlers.scanner) {
    auto coverage = handlers.scanner(path);
    doc.warnings.insert(doc.warnings.end(), coverage.begin(), coverage.end());
  }
  if (!config.languages.empty()) {
    doc.language_hint = config.languages;
    doc.warnings.emplace_back("LANGUAGE_HINT", "Document language hint set by the user: " + config.languages,
                              std::string(kTierInformational));
    return doc;
  }
  auto hint = language::detect_language_hint(doc.text_blocks);
  if (hint && !hint->empty()) {
    doc.language_hint = hint;
    doc.warnings.emplace_back("LANGUAGE_HINT", "Detected document language hint: " + *hint,
                              std::string(kTierInformational));
  }
  return doc;
}

// The missing-model rule: with models required and a hint present, a hinted language whose
// pack names a model package that is not available now either fails the run or, where
// the caller allows it, adds a "risky" warning.
void check_language_models(const ProcessOptions& options, ParsedDocument& doc) {
  if (!options.require_language_models || !doc.language_hint) return;
  const auto& packs = language::default_registry();
  std::vector<std::string> missing;
  std::size_t pos = 0;
  const std::string& hint = *doc.language_hint;
  while (pos <= hint.size()) {
    std::size_t plus = hint.find('+', pos);
    if (plus == std::string::npos) plus = hint.size();
    std::string code = hint.substr(pos, plus - pos);
    pos = plus + 1;
    if (code.empty()) continue;
    const language::LanguagePack* pack = packs.for_code(code);
    if (pack && pack->model_package && !pack->is_available() &&
        std::find(missing.begin(), missing.end(), code) == missing.end())
      missing.push_back(code);
  }
  if (missing.empty()) return;
  if (!options.allow_missing_language_models) throw MissingLanguageModelError(missing);
  std::string codes;
  for (const auto& c : missing) codes += (codes.empty() ? "" : ", ") + c;
  doc.warnings.emplace_back("LANGUAGE_MODEL_UNAVAILABLE",
                            "Language model unavailable for: " + codes + ". Pattern-based detection only.",
                            std::string(kTierRisky));
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

}  // namespace

std::vector<std::size_t> even_block_ranges(const std::vector<TextBlock>& blocks, unsigned parts) {
  std::vector<std::size_t> cuts{0};
  std::size_t total = 0;
  for (const auto& block : blocks) total += block.text.size();
  parts = std::max(1u, parts);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    seen += blocks[i].text.size();
    // Cut after the block that reaches the next share of the text (one cut per block at
    // most, none after the last, so no range is empty).
    const std::size_t share = total * cuts.size() / parts;
    if (cuts.size() < parts && seen >= share && i + 1 < blocks.size()) cuts.push_back(i + 1);
  }
  if (cuts.back() != blocks.size() || blocks.empty()) cuts.push_back(blocks.size());
  return cuts;
}

std::vector<Entity> detect_entities(const ParsedDocument& doc, const QuorvelConfig& config,
                                    const DetectorRegistry& registry, const std::vector<KnownName>& known) {
  DetectionContext shared;
  shared.language_hint = doc.language_hint;
  shared.config = config;
  const auto& packs = language::default_registry();
  // Detectors run side by side; their findings are joined in registration order, the list
  // a serial run gives. The NER detectors of one language share a model and its cache, so
  // they run one after another in one task instead of tagging the same text twice at once.
  // Pattern detectors next to each other in that order run as one pass that shares each
  // block's profile between them (PatternPass); their findings keep the same order.
  // A detector that reads each block alone (BlockwiseDetector) has its blocks split between
  // the threads, in ranges of about equal text whose findings are joined in block order.
  struct Group {
    std::vector<std::pair<DetectorPtr, DetectionContext>> members;
    std::optional<patterns::PatternPass> pattern_pass;
    const BlockwiseDetector* blockwise = nullptr;
  };
  std::vector<Group> groups;
  std::optional<std::string> group_language;
  bool group_is_patterns = false;
  for (const auto& detector : registry.active(config)) {
    // An NER detector whose language has a pack gets a copy of the context with that pack.
    const auto code = detector->ner_language();
    const bool is_pattern = dynamic_cast<const patterns::PatternDetector*>(detector.get()) != nullptr;
    DetectionContext context = shared;
    if (code) context.pack = packs.for_code(*code);
    const bool joins = !groups.empty() && ((code && code == group_language) || (is_pattern && group_is_patterns));
    if (!joins) groups.emplace_back();
    group_language = code;
    group_is_patterns = is_pattern;
    groups.back().members.emplace_back(detector, std::move(context));
  }
  for (auto& group : groups) {
    if (group.members.size() < 2 || !dynamic_cast<const patterns::PatternDetector*>(group.members[0].first.get()))
      continue;
    std::vector<const patterns::PatternDetector*> members;
    for (const auto& member : group.members)
      members.push_back(static_cast<const patterns::PatternDetector*>(member.first.get()));
    group.pattern_pass.emplace(std::move(members));
  }
  const unsigned threads = parallel_detection::default_threads();
  for (auto& group : groups)
    if (group.members.size() == 1 && threads > 1)
      group.blockwise = dynamic_cast<const BlockwiseDetector*>(group.members[0].first.get());
  // Several ranges per thread: the cost of a range follows its numbers, not its length, so
  // whichever thread is free takes the next one.
  constexpr unsigned kRangesPerThread = 4;
  const std::vector<std::size_t> cuts = even_block_ranges(doc.text_blocks, threads * kRangesPerThread);
  std::vector<parallel_detection::Task> tasks;
  // A detector that asks the models the NER detectors run starts last: started beside them,
  // it would only wait for their answer while other work is left.
  std::vector<std::size_t> start_first, start_last;
  for (const auto& group : groups) {
    auto& start = group.members[0].first->reads_pack_models() ? start_last : start_first;
    if (group.blockwise) {
      for (std::size_t part = 0; part + 1 < cuts.size(); ++part) {
        start.push_back(tasks.size());
        tasks.push_back([&doc, &group, begin = cuts[part], end = cuts[part + 1]] {
          return group.blockwise->detect_range(doc.text_blocks, begin, end, group.members[0].second);
        });
      }
      continue;
    }
    start.push_back(tasks.size());
    tasks.push_back([&doc, &group] {
      std::vector<Entity> out;
      auto append = [&out](std::vector<Entity>& entities) {
        out.insert(out.end(), std::make_move_iterator(entities.begin()), std::make_move_iterator(entities.end()));
      };
      if (group.pattern_pass) {
        for (auto& entities : group.pattern_pass->run(doc.text_blocks)) append(entities);
        return out;
      }
      for (const auto& [detector, context] : group.members) {
        auto entities = detector->detect(doc.text_blocks, context);
        append(entities);
      }
      return out;
    });
  }
  std::vector<std::size_t> start_order = std::move(start_first);
  start_order.insert(start_order.end(), start_last.begin(), start_last.end());
  std::vector<Entity> found = parallel_detection::run(tasks, threads, start_order);
  // Tables are read by column once every detector has spoken; then defined terms and party
  // roles, short names of parties, and one name masked everywhere (names found in a column
  // included).
  table_columns::apply(doc.text_blocks, found, table_columns::label_readers(registry.active(config)), shared);
  legal::complete_russian_names(doc.text_blocks, found);
  legal::add_names_from_emails(doc.text_blocks, found);
  legal::add_names_in_lists(doc.text_blocks, found);
  return legal::apply_document_rules(doc.text_blocks, std::move(found), known);
}

FormatHandlers handlers_for_format(const std::string& format, const fs::path& input_path) {
  FormatHandlers h;
  if (is_plain_text_format(format)) {
    h.parser = std::make_unique<PlainTextParser>(format);
    h.writer = writer_for_format(format, input_path.extension().string());
    return h;
  }
  if (format == "html") {
    h.parser = std::make_unique<HtmlParser>();
    h.writer = writer_for_format(format, input_path.extension().string());
    h.scanner = scan_html;
    return h;
  }
  if (format == "rtf") {
    h.parser = std::make_unique<RtfParser>();
    h.writer = writer_for_format(format, input_path.extension().string());
    h.cleaner = std::make_unique<DocxMetadataCleaner>();
    h.scanner = scan_rtf;
    return h;
  }
  if (format == "docx") {
    h.parser = std::make_unique<DocxParser>();
    h.writer = writer_for_format(format, input_path.extension().string());
    h.cleaner = std::make_unique<DocxMetadataCleaner>();
    h.scanner = scan_docx;
    return h;
  }
  if (format == "xlsx") {
    h.parser = std::make_unique<XlsxParser>();
    h.writer = writer_for_format(format, input_path.extension().string());
    h.cleaner = std::make_unique<XlsxMetadataCleaner>();
    h.scanner = scan_xlsx;
    return h;
  }
  if (format == "pdf") {
    // One backend for the call: parser, writer and scanner come from it; no metadata cleaner.
    std::shared_ptr<const PdfBackend> backend = resolve_pdf_backend();
    h.parser = backend->create_parser();
    h.writer = backend->create_writer();
    h.scanner = [backend](const fs::path& path) { return backend->scan_coverage(path); };
    return h;
  }
  throw UnsupportedFormatError(input_path.string() + ": unsupported format '" + format + "'");
}

DetectionRun detect_document(const fs::path& path, const QuorvelConfig& config, const DetectorRegistry* detectors) {
  std::string format = detect_format(path);
  FormatHandlers handlers = handlers_for_format(format, path);
  DetectionRun run;
  run.document = parse_with_warnings(path, handlers, config);
  std::unique_ptr<DetectorRegistry> owned;
  const DetectorRegistry& registry = registry_or_default(detectors, owned);
  run.entities = resolve_conflicts(detect_entities(run.document, config, registry));
  sort_in_document_order(run.entities, run.document);
  return run;
}

PreparedDocument prepare_document(const ProcessOptions& options) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path& input = options.file_path;

  PreparedDocument prepared;
  prepared.format = detect_format(input);
  prepared.handlers = std::make_shared<FormatHandlers>(handlers_for_format(prepared.format, input));
  ParsedDocument& doc = prepared.document;
  doc = parse_with_warnings(input, *prepared.handlers, options.config);

  std::unique_ptr<DetectorRegistry> owned;
  const DetectorRegistry& registry = registry_or_default(options.detectors, owned);
  check_language_models(options, doc);

  static const std::vector<KnownName> kNone;
  std::vector<Entity> entities =
      detect_entities(doc, options.config, registry, options.known_names ? *options.known_names : kNone);
  const auto excluded = [&](const Entity& e) { return options.excluded_surfaces.count(e.text()) > 0; };
  std::erase_if(entities, excluded);
  if (!options.manual_overrides.empty()) {
    std::vector<Entity> manual = manual_mask::materialize(options.manual_overrides);
    std::vector<Entity> repeats = manual_mask::spread_to_repeats(manual, doc.text_blocks, entities);
    entities.insert(entities.end(), manual.begin(), manual.end());
    entities.insert(entities.end(), repeats.begin(), repeats.end());
    std::erase_if(entities, excluded);
  }
  if (options.terms) {
    std::vector<Entity> listed = options.terms->mask_occurrences(doc.text_blocks);
    entities.insert(entities.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    options.terms->drop_kept(doc.text_blocks, entities);
  }
  entities = resolve_conflicts(std::move(entities));
  sort_in_document_order(entities, doc);
  prepared.entities = std::move(entities);
  prepared.elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  return prepared;
}

namespace {

std::uint64_t fingerprint(const ParsedDocument& doc) {
  // FNV-1a over block ids and texts: the findings point into exactly these.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;
  };
  for (const auto& b : doc.text_blocks) {
    mix(b.block_id);
    mix(b.text);
  }
  return h;
}

}  // namespace

void release_document(PreparedDocument& prepared) {
  prepared.text_fingerprint = fingerprint(prepared.document);
  prepared.document = ParsedDocument{};
  prepared.released = true;
}

void reload_document(const ProcessOptions& options, PreparedDocument& prepared) {
  ParsedDocument doc = parse_with_warnings(options.file_path, *prepared.handlers, options.config);
  check_language_models(options, doc);
  if (fingerprint(doc) != prepared.text_fingerprint)
    throw ParseError(options.file_path.string() + ": the file changed while it was being anonymised; run again");
  prepared.document = std::move(doc);
  prepared.released = false;
}

void add_known_names(const ProcessOptions& options, PreparedDocument& prepared, const std::vector<KnownName>& known) {
  if (known.empty()) return;
  std::vector<Entity>& entities = prepared.entities;
  legal::add_known_names(prepared.document.text_blocks, entities, known);
  std::erase_if(entities, [&](const Entity& e) { return options.excluded_surfaces.count(e.text()) > 0; });
  if (options.terms) options.terms->drop_kept(prepared.document.text_blocks, entities);
  entities = resolve_conflicts(std::move(entities));
  sort_in_document_order(entities, prepared.document);
}

EntityTokenMap assign_tokens(const std::vector<Entity>& entities, Session& session) {
  EntityTokenMap mapping;
  mapping.reserve(entities.size());
  tokens::KeyCache keys;
  for (const auto& e : entities) mapping.set(e, tokens::TokenManager::assign(e, session, keys));
  return mapping;
}

ProcessingResult write_document(const ProcessOptions& options, PreparedDocument& prepared,
                                const EntityTokenMap& mapping) {
  const auto started = std::chrono::steady_clock::now();
  const fs::path& input = options.file_path;
  if (same_file(input, options.output_path))
    throw WriteError("refusing to overwrite the input file " + input.string());
  io::StagedFile staged(options.output_path);
  // File-system failures of writers and cleaners (a full disk, a vanished directory) reach
  // the caller as the WriteError of this output; the staged file goes with `staged`.
  try {
    prepared.handlers->writer->write(input, prepared.document, mapping, staged.path());
    if (prepared.handlers->cleaner) prepared.handlers->cleaner->clean(staged.path());
    staged.commit();
  } catch (const WriteError& e) {
    // Writers name the file they write, which is the hidden staged one; the user knows the output.
    std::string message = e.what();
    const std::string staged_name = staged.path().string();
    for (auto pos = message.find(staged_name); pos != std::string::npos; pos = message.find(staged_name, pos))
      message.replace(pos, staged_name.size(), options.output_path.string());
    throw WriteError(message);
  } catch (const std::system_error& e) {
    throw WriteError("failed to write " + options.output_path.string() + ": " + e.code().message());
  }

  ProcessingResult result;
  result.output_path = options.output_path.string();
  result.entities = prepared.entities;
  result.warnings = prepared.document.warnings;
  result.metrics["duration_ms"] =
      prepared.elapsed_ms +
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  return result;
}

ProcessingResult process_document(const ProcessOptions& options, Session& session) {
  PreparedDocument prepared;
  const bool add_names = !options.known_names && !session.mapping.names().empty();
  const bool add_terms =
      !options.terms && (!session.mapping.mask_terms().empty() || !session.mapping.keep_terms().empty());
  if (!add_names && !add_terms) {
    prepared = prepare_document(options);
  } else {
    ProcessOptions with_session = options;
    if (add_names) with_session.known_names = std::make_shared<const std::vector<KnownName>>(session.mapping.names());
    if (add_terms)
      with_session.terms = std::make_shared<const manual_mask::CompiledTerms>(session.mapping.mask_terms(),
                                                                               session.mapping.keep_terms());
    prepared = prepare_document(with_session);
  }
  EntityTokenMap mapping = assign_tokens(prepared.entities, session);
  ProcessingResult result = write_document(options, prepared, mapping);
  result.token_mapping_summary = session.mapping.by_token();
  return result;
}

}  // namespace quorvel
