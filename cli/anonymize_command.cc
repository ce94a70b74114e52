#include "cli/anonymize_command.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/interrupt.h"
#include "cli/session_option.h"
#include "core/audit/logs.h"
#include "core/batch/batch_runner.h"
#include "core/batch/folder_walk.h"
#include "core/batch/ordered_pool.h"
#include "core/batch/progress_line.h"
#include "core/errors.h"
#include "core/language/detection.h"
#include "core/parsers/format_detection.h"
#include "core/pipeline.h"
#include "core/writers/writer_factory.h"

namespace quorvel::cli {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

const char* const kAnonymizeUsage =
    "  quorvel anonymize [--out-dir DIR] [--strict] [--json] [--jobs N] [--report FILE]\n"
    "                    [--skip-existing] [--session FILE] [--language CODES] PATH...\n";
const char* const kAnonymizeOptions =
    "  --out-dir DIR   Write outputs into DIR instead of beside each input; required when a\n"
    "                  PATH is a folder: folder F is written to DIR/F with its subfolders.\n"
    "  --strict        Write no output for a file with a \"risky\" or \"unsafe\" warning.\n"
    "  --json          Print one JSON object instead of text.\n"
    "  --jobs N        Files processed at once (default: the hardware threads). Tokens and\n"
    "                  outputs are the same for every N.\n"
    "  --report FILE   Write one JSON line per file (input, output, format, entities,\n"
    "                  warnings, duration_ms, error, skipped).\n"
    "  --skip-existing Leave a file alone when its output already exists (resuming a run).\n"
    "  --session FILE  Keep the tokens of a matter across runs in an encrypted session file:\n"
    "                  read before the run (created when missing), saved after it. The\n"
    "                  passphrase comes from QUORVEL_SESSION_PASSPHRASE or is asked for.\n"
    "  --language CODES The documents' languages, comma-separated among ru, en, es, it, de\n"
    "                  (e.g. de,en), instead of detecting them; for short texts.\n";

namespace {

struct Args {
  std::vector<fs::path> paths;
  std::optional<fs::path> out_dir;
  std::optional<fs::path> report;
  std::optional<fs::path> session;
  bool strict = false;
  bool json = false;
  bool skip_existing = false;
  std::string languages;  // a language hint, "" to detect
  unsigned jobs = batch::default_thread_count();
};

struct UsageError {
  std::string message;
};

Args parse(const std::vector<std::string>& args) {
  Args a;
  auto value = [&](std::size_t& i, const std::string& what) -> const std::string& {
    if (++i >= args.size()) throw UsageError{args[i - 1] + " needs " + what};
    return args[i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--out-dir") {
      a.out_dir = value(i, "a directory");
    } else if (arg == "--report") {
      a.report = value(i, "a file");
    } else if (arg == "--session") {
      a.session = value(i, "a file");
    } else if (arg == "--jobs") {
      const std::string& v = value(i, "a number");
      unsigned n = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size() || n == 0 || n > 256)
        throw UsageError{"--jobs needs a number from 1 to 256"};
      a.jobs = n;
    } else if (arg == "--language") {
      try {
        a.languages = language::language_hint_from_choice(value(i, "language codes"));
      } catch (const std::invalid_argument& e) {
        throw UsageError{std::string("--language: ") + e.what()};
      }
      if (a.languages.empty()) throw UsageError{"--language needs language codes"};
    } else if (arg == "--strict") {
      a.strict = true;
    } else if (arg == "--json") {
      a.json = true;
    } else if (arg == "--skip-existing") {
      a.skip_existing = true;
    } else if (arg.rfind("--", 0) == 0) {
      throw UsageError{"unknown option " + arg};
    } else {
      a.paths.emplace_back(arg);
    }
  }
  if (a.paths.empty()) throw UsageError{"anonymize needs at least one FILE or folder"};
  if (a.out_dir) {
    std::error_code ec;
    if (!fs::is_directory(*a.out_dir, ec)) throw UsageError{"--out-dir " + a.out_dir->string() + " is not a directory"};
  }
  return a;
}

std::string output_name(const fs::path& input) { return default_output_path(input).filename().string(); }

void print_record(const batch::FileRecord& r) {
  std::cout << r.input.string() << "\n";
  if (r.skipped) {
    std::cout << "  skipped: " << *r.skipped << "\n";
    return;
  }
  if (r.error)
    std::cout << "  error: " << *r.error << "\n";
  else if (r.output)
    std::cout << "  output: " << r.output->string() << "\n";
  if (!r.entities.empty()) {
    std::cout << "  entities:";
    for (const auto& [type, n] : r.entities) std::cout << " " << type << "=" << n;
    std::cout << "\n";
  }
  for (const auto& w : r.warnings) std::cout << "  warning [" << w.tier << "] " << w.code << ": " << w.message << "\n";
}

}  // namespace

int run_anonymize_command(const std::vector<std::string>& raw, const std::string& usage) {
  Args args;
  batch::InputPlan plan;
  try {
    args = parse(raw);
    plan = batch::plan_inputs(args.paths, args.out_dir, output_name);
  } catch (const UsageError& e) {
    std::cerr << "quorvel: " << e.message << "\n\n" << usage;
    return 2;
  } catch (const std::invalid_argument& e) {
    std::cerr << "quorvel: " << e.what() << "\n";
    return 2;
  }
  // The session first: a wrong passphrase or a damaged file changes nothing.
  Session session = Session::create(QuorvelConfig{args.strict, false, args.languages});
  std::optional<SessionOption> session_file;
  if (args.session) {
    if (auto error = SessionOption::open(*args.session, session, session_file, false)) {
      std::cerr << "quorvel: " << *error << "\n";
      return 1;
    }
  }
  if (args.out_dir) {
    // Mirrored subfolders must exist before the writers stage their files in them.
    for (const auto& in : plan.inputs) {
      std::error_code ec;
      fs::create_directories(in.output.parent_path(), ec);
    }
  }

  std::ofstream report;
  if (args.report) {
    report.open(*args.report, std::ios::trunc);
    if (!report) {
      std::cerr << "quorvel: cannot write the report " << args.report->string() << "\n";
      return 1;
    }
  }
  auto write_report = [&](const batch::FileRecord& r) {
    if (!report.is_open()) return;
    report << batch::record_json(r, true).dump() << "\n";
    report.flush();
  };
  // Skipped inputs are known before the run: they open the report.
  for (const auto& s : plan.skipped) {
    batch::FileRecord r;
    r.input = s.path;
    r.skipped = s.reason;
    write_report(r);
  }

  auto registry = default_detector_registry();
  batch::BatchOptions options;
  options.config = session.config;
  options.strict = args.strict;
  options.skip_existing = args.skip_existing;
  options.jobs = args.jobs;
  options.detectors = registry.get();
  const std::size_t total = plan.inputs.size();

  // One line redrawn in place on a terminal; nothing at all otherwise, or with --json.
  std::optional<batch::ProgressLine> progress;
  if (!args.json && ::isatty(STDERR_FILENO)) {
    std::uintmax_t bytes = 0;
    for (const auto& in : plan.inputs) {
      std::error_code ec;
      auto size = fs::file_size(in.input, ec);
      if (!ec) bytes += size;
    }
    progress.emplace(STDERR_FILENO, total, bytes);
  }
  InterruptFlag interrupt;
  options.stop = &interrupt.flag();
  bool stop_shown = false;
  options.on_event = [&](const batch::BatchEvent& e) {
    if (!progress) return;
    if (interrupt.raised() && !stop_shown) {
      stop_shown = true;
      progress->stopping();
    }
    if (e.kind == batch::BatchEvent::Kind::Started)
      progress->started(e.index, e.record.input.string());
    else if (e.kind == batch::BatchEvent::Kind::Read)
      progress->read(e.index, e.record.bytes);
    else
      progress->finished(e.index, e.record.bytes);
  };
  options.on_record = [&](const batch::FileRecord& r) {
    write_report(r);
    if (args.json) return;
    if (progress)
      progress->print_above([&] {
        print_record(r);
        std::cout.flush();
      });
    else
      print_record(r);
  };
  // The audit log's crash record of a failed file (class name and digest only); a log that
  // cannot be written never changes the run's outcome.
  options.on_failure = [&](const batch::FileRecord& r, const std::exception_ptr& error) {
    try {
      audit::CrashArgs crash;
      crash.session_id = session.id;
      crash.phase = "anonymize";
      crash.document_format = r.format;
      if (!crash.document_format) {
        try {
          crash.document_format = detect_format(r.input);
        } catch (const QuorvelError&) {
          // An unknown format stays null in the record.
        }
      }
      crash.app_version = version();
      audit::write_crash(crash, error);
    } catch (const std::exception& e) {
      std::cerr << "quorvel: crash record not written: " << e.what() << "\n";
    }
  };
  batch::BatchResult result = batch::run_batch(plan.inputs, session, options);
  progress.reset();
  // Saved also after an interrupted run: the outputs written carry these tokens.
  std::optional<std::string> save_error;
  if (session_file) save_error = session_file->save(session);

  std::size_t failed = 0, succeeded = 0, existing = 0;
  for (const auto& r : result.records) {
    if (r.skipped)
      ++existing;
    else if (r.error)
      ++failed;
    else
      ++succeeded;
  }
  std::size_t unsupported = 0, other_skipped = 0;
  for (const auto& s : plan.skipped) (s.reason == "unsupported" ? unsupported : other_skipped)++;

  const TokenSummary& summary = session.mapping.by_token();
  if (args.json) {
    ordered_json files = ordered_json::array();
    for (const auto& r : result.records) files.push_back(batch::record_json(r, false));
    ordered_json skipped_json = ordered_json::array();
    for (const auto& s : plan.skipped) skipped_json.push_back({{"path", s.path.string()}, {"reason", s.reason}});
    ordered_json tokens = ordered_json::object();
    for (const auto& [token, surfaces] : summary) tokens[token] = surfaces;
    std::cout << ordered_json{{"files", files},
                              {"skipped", skipped_json},
                              {"summary",
                               {{"files", total},
                                {"succeeded", succeeded},
                                {"failed", failed},
                                {"skipped_existing", existing},
                                {"skipped_unsupported", unsupported},
                                {"skipped_other", other_skipped},
                                {"not_started", result.not_started}}},
                              {"token_mapping_summary", tokens}}
                     .dump(2)
              << "\n";
  } else {
    for (const auto& s : plan.skipped) std::cout << s.path.string() << "\n  skipped: " << s.reason << "\n";
    std::cout << "\n" << succeeded << " written, " << failed << " failed";
    if (existing) std::cout << ", " << existing << " already done";
    if (unsupported) std::cout << ", " << unsupported << " unsupported skipped";
    if (other_skipped) std::cout << ", " << other_skipped << " other skipped";
    if (result.not_started) std::cout << ", " << result.not_started << " not started";
    std::cout << "\n";
    std::cout << "\nTokens (" << summary.size() << "):\n";
    for (const auto& [token, surfaces] : summary) {
      std::cout << "  " << token << " <- ";
      for (std::size_t k = 0; k < surfaces.size(); ++k) std::cout << (k ? " | " : "") << surfaces[k];
      std::cout << "\n";
    }
  }
  if (save_error) {
    std::cerr << "quorvel: " << *save_error << "\n";
    return 1;
  }
  if (interrupt.raised()) {
    std::cerr << "quorvel: interrupted: " << result.records.size() << " of " << total
              << " files were finished and written whole; " << result.not_started << " not started\n";
    return 130;
  }
  return failed ? 1 : 0;
}

}  // namespace quorvel::cli
