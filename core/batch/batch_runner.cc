#include "core/batch/batch_runner.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <set>

#include "core/batch/ordered_pool.h"
#include "core/errors.h"
#include "core/pipeline.h"
#include "core/tokens/manager.h"
#include "core/writers/document_writer.h"

namespace quorvel::batch {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

ordered_json record_json(const FileRecord& r, bool with_skipped) {
  ordered_json j;
  j["input"] = r.input.string();
  j["output"] = r.output ? ordered_json(r.output->string()) : ordered_json(nullptr);
  j["format"] = r.format ? ordered_json(*r.format) : ordered_json(nullptr);
  j["entities"] = ordered_json::object();
  for (const auto& [type, n] : r.entities) j["entities"][type] = n;
  j["warnings"] = ordered_json::array();
  for (const auto& w : r.warnings)
    j["warnings"].push_back(ordered_json{{"code", w.code}, {"tier", w.tier}, {"message", w.message}});
  j["duration_ms"] = r.duration_ms ? ordered_json(*r.duration_ms) : ordered_json(nullptr);
  j["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  if (with_skipped) j["skipped"] = r.skipped ? ordered_json(*r.skipped) : ordered_json(nullptr);
  return j;
}

namespace {

// One input between the stages.
struct Item {
  FileRecord record;
  ProcessOptions options;
  std::unique_ptr<PreparedDocument> prepared;
  EntityTokenMap mapping;
  bool complete = false;
};

// Parsed documents held between the two passes, in bytes of text (a parsed document with its
// findings takes some 30 times its text); past it a document keeps only its findings and is
// read again before it is written.
constexpr std::size_t kHeldTextBytes = 64u << 20;

template <class F>
void record_errors(FileRecord& record, const BatchOptions& options, F&& f) {
  std::exception_ptr failure;
  try {
    f();
    return;
  } catch (const QuorvelError& e) {
    record.error = e.what();
    failure = std::current_exception();
  } catch (const std::exception& e) {
    // Not the core's own family (an allocation failure, a library's error): still this
    // file's failure, never the run's.
    record.error = std::string("internal error: ") + e.what();
    failure = std::current_exception();
  }
  if (options.on_failure) options.on_failure(record, failure);
}

}  // namespace

BatchResult run_batch(const std::vector<BatchInput>& inputs, Session& session, const BatchOptions& options) {
  std::vector<Item> items(inputs.size());
  std::set<fs::path> outputs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Item& item = items[i];
    item.record.input = inputs[i].input;
    if (!inputs[i].format.empty()) item.record.format = inputs[i].format;
    std::error_code ec;
    auto size = fs::file_size(inputs[i].input, ec);
    item.record.bytes = ec ? 0 : size;
    item.options.file_path = inputs[i].input;
    item.options.output_path = inputs[i].output;
    item.options.config = options.config;
    item.options.detectors = options.detectors;
    item.options.terms = options.terms;
    fs::path key = fs::weakly_canonical(inputs[i].output, ec);
    if (ec) key = fs::absolute(inputs[i].output).lexically_normal();
    if (!outputs.insert(key).second)
      item.record.error = "another input writes the same output " + inputs[i].output.string();
  }

  std::mutex event_mutex;  // on_event and on_record: one call at a time
  std::size_t next_record = 0;
  auto emit = [&](BatchEvent::Kind kind, std::size_t i) {
    std::lock_guard lock(event_mutex);
    if (options.on_event) options.on_event(BatchEvent{kind, i, items[i].record});
    if (kind != BatchEvent::Kind::Finished) return;
    items[i].complete = true;
    while (next_record < items.size() && items[next_record].complete) {
      if (options.on_record) options.on_record(items[next_record].record);
      ++next_record;
    }
  };

  // First pass: every file is read and searched, and the session learns its names in input
  // order, so it knows the names of the whole run. Second pass: each document
  // also masks the names found in the others (those read after it included), then is
  // written. Both passes keep input order for the session, so outputs are the same for any
  // number of jobs.
  const auto names_before = std::make_shared<const std::vector<KnownName>>(session.mapping.names());
  std::atomic<std::size_t> held{0};
  OrderedStages detect;
  detect.first = [&](std::size_t i) {
    Item& item = items[i];
    emit(BatchEvent::Kind::Started, i);
    if (item.record.error) return;
    std::error_code ec;
    if (options.skip_existing && fs::exists(item.options.output_path, ec)) {
      item.record.skipped = "output exists";
      return;
    }
    record_errors(item.record, options, [&] {
      item.options.known_names = names_before;
      item.prepared = std::make_unique<PreparedDocument>(prepare_document(item.options));
      item.record.format = item.prepared->format;
    });
  };
  detect.in_order = [&](std::size_t i) {
    Item& item = items[i];
    if (!item.prepared) return;
    // Names only: tokens are issued in the second pass, on the findings that are written.
    for (const auto& e : item.prepared->entities)
      if (auto name = tokens::known_name_of(e)) session.mapping.add_name(std::move(*name));
  };
  detect.last = [&](std::size_t i) {
    Item& item = items[i];
    if (!item.prepared) return;
    std::size_t bytes = 0;
    for (const auto& block : item.prepared->document.text_blocks) bytes += block.text.size();
    if (held.fetch_add(bytes) + bytes > kHeldTextBytes) release_document(*item.prepared);
  };
  const auto read_last = detect.last;
  detect.last = [&](std::size_t i) {
    read_last(i);
    emit(BatchEvent::Kind::Read, i);
  };

  OrderedPoolOptions pool;
  pool.threads = options.jobs;
  pool.stop = options.stop;
  const std::size_t started = run_ordered(items.size(), detect, pool);

  // Names learnt in this run; none means the first pass saw them all already.
  std::vector<KnownName> names_after;
  if (session.mapping.names().size() > names_before->size()) names_after = session.mapping.names();
  // With a shared store, the names other processes stored up to the last transaction too.
  auto with_shared_names = [&](const std::vector<KnownName>& run_names) -> std::vector<KnownName> {
    if (!options.shared) return run_names;
    auto stored = options.shared->names();
    if (stored->size() <= names_before->size()) return run_names;
    TokenMapping merged;
    for (const auto& n : run_names) merged.add_name(n);
    for (const auto& n : *stored) merged.add_name(n);
    return merged.names();
  };
  OrderedStages write;
  write.first = [&](std::size_t i) {
    Item& item = items[i];
    if (!item.prepared) return;
    record_errors(item.record, options, [&] {
      if (item.prepared->released) reload_document(item.options, *item.prepared);
      add_known_names(item.options, *item.prepared, with_shared_names(names_after));
    });
    if (item.record.error) item.prepared.reset();
  };
  write.in_order = [&](std::size_t i) {
    Item& item = items[i];
    if (!item.prepared) return;
    record_errors(item.record, options, [&] {
      if (options.shared)
        options.shared->transact(item.prepared->entities, session,
                                 [&] { item.mapping = assign_tokens(item.prepared->entities, session); });
      else
        item.mapping = assign_tokens(item.prepared->entities, session);
    });
    if (item.record.error) item.prepared.reset();
  };
  write.last = [&](std::size_t i) {
    Item& item = items[i];
    if (item.prepared) {
      FileRecord& r = item.record;
      for (const auto& e : item.prepared->entities) ++r.entities[std::string(label(e.type()))];
      r.warnings = item.prepared->document.warnings;
      ProcessingResult check;
      check.warnings = r.warnings;
      if (options.strict && check.blocks_download(true)) {
        r.duration_ms = item.prepared->elapsed_ms;
        r.error = "output withheld in strict mode: the document has risky or unsafe content";
      } else {
        record_errors(r, options, [&] {
          ProcessingResult result = write_document(item.options, *item.prepared, item.mapping);
          r.output = item.options.output_path;
          r.duration_ms = result.metrics["duration_ms"];
        });
      }
      item.prepared.reset();
      item.mapping = EntityTokenMap{};
    }
    emit(BatchEvent::Kind::Finished, i);
  };
  // A stop while files were read still writes every file read; one while they are written
  // leaves the rest unwritten.
  OrderedPoolOptions finish;
  finish.threads = options.jobs;
  if (!(options.stop && options.stop->load())) finish.stop = options.stop;
  const std::size_t finished = run_ordered(started, write, finish);

  BatchResult result;
  result.not_started = items.size() - finished;
  result.records.reserve(finished);
  for (std::size_t i = 0; i < finished; ++i) result.records.push_back(std::move(items[i].record));
  return result;
}

}  // namespace quorvel::batch
