/*
 * Turns the arguments of the anonymize command into one batch run and reports its outcome.
 * Arguments become a plan of inputs and outputs, reduced to one shard if asked; standard input
 * joins the plan as a single text file. Terms are read and the session opened before any document
 * is processed, so errors there stop the run early. The batch then reports through callbacks that
 * feed the report file, the progress line, the printed records and the crash log. Afterwards the
 * session is saved and the totals printed, and the exit code is chosen.
 */
#include "cli/anonymize_command.h"

#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/interrupt.h"
#include "cli/session_option.h"
#include "cli/stdin_file.h"
#include "core/audit/logs.h"
#include "core/batch/batch_runner.h"
#include "core/batch/folder_walk.h"
#include "core/batch/ordered_pool.h"
#include "core/batch/progress_line.h"
#include "core/batch/shard.h"
#include "core/errors.h"
#include "core/language/detection.h"
#include "core/parsers/format_detection.h"
#include "core/io/files.h"
#include "core/manual_mask/terms.h"
#include "core/pipeline.h"
#include "core/writers/writer_factory.h"

namespace quorvel::cli {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The usage and option texts are kept by hand apart from the parser: an option added or changed
// there has to be changed here as well.
const char* const kAnonymizeUsage =
    "  quorvel anonymize [--out-dir DIR] [--strict] [--json] [--jobs N] [--report FILE]\n"
    "                    [--skip-existing] [--session FILE | --session URI --matter NAME]\n"
    "                    [--shard K/N | --shard auto [--shards N]] [--language CODES]\n"
    "                    [--mask-terms FILE] [--keep-terms FILE] PATH... | -\n";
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
    "  --session postgresql://... --matter NAME\n"
    "                  Keep them in a PostgreSQL database instead, shared by every machine\n"
    "                  working on the matter (any libpq URI; the password from ~/.pgpass,\n"
    "                  a service file or PGPASSWORD). Created on first use.\n"
    "  --shard K/N     Take only the files of shard K of N (1-based), chosen by a stable hash\n"
    "                  of each file's path below --out-dir: N workers given the same paths\n"
    "                  split them without overlap. \"auto\" reads K and N from a Kubernetes\n"
    "                  Indexed Job (JOB_COMPLETION_INDEX, with --shards N) or a Slurm array\n"
    "                  (SLURM_ARRAY_TASK_ID, SLURM_ARRAY_TASK_COUNT).\n"
    "  --language CODES The documents' languages, comma-separated among ru, en, es, it, de\n"
    "                  (e.g. de,en), instead of detecting them; for short texts.\n"
    "  --mask-terms FILE Terms masked wherever they stand, one a line, as whole words in any\n"
    "                  case; \"re:PATTERN\" for a regular expression, \"TYPE<TAB>term\" for\n"
    "                  its token type (Person, Company, ADDRESS, ...; Custom by default).\n"
    "  --keep-terms FILE Terms never masked, in the same form. A session remembers both\n"
    "                  lists for its later runs.\n"
    "  -               Read plain text on standard input and write the anonymised text to\n"
    "                  standard output; the report (or --json) goes to standard error.\n";

namespace {

// The command line after parsing. An empty optional means that the option was not given, which the
// checks across options rely on; plain members hold the default that applies without the option.
struct Args {
  std::vector<fs::path> paths;
  std::optional<fs::path> out_dir;
  std::optional<fs::path> report;
  std::optional<std::string> session;
  std::optional<std::string> matter;
  bool strict = false;
  bool json = false;
  bool skip_existing = false;
  std::string languages;  // a language hint, "" to detect
  unsigned jobs = batch::default_thread_count();
  std::vector<fs::path> mask_terms, keep_terms;
  std::optional<std::string> shard;  // "K/N" or "auto"
  std::optional<unsigned> shards;    // --shards N, for --shard auto
  bool from_stdin = false;  // "-": plain text in, anonymised text out
};

// Carries a message for a wrong command line. It does not derive from std::exception, so a handler
// for that type will not catch it; run_anonymize_command catches it by name and returns 2.
struct UsageError {
  std::string message;
};

// Reads the arguments in one pass and checks combinations afterwards, because options may come in
// any order. When a single-value option is repeated the last one counts, while repeated
// --mask-terms and --keep-terms files add up.
Args parse(const std::vector<std::string>& args) {
  Args a;
  // Moves the caller's index on to the value, so the loop's own step then goes past it. If nothing
  // follows, args[i - 1] is still the option itself: a final \"--jobs\" gives \"--jobs needs a
  // number\".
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
      a.session = value(i, "a file or a postgresql:// URI");
    } else if (arg == "--matter") {
      a.matter = value(i, "a name");
    } else if (arg == "--jobs") {
      const std::string& v = value(i, "a number");
      unsigned n = 0;
      // from_chars stops at the first character that does not fit, so the end has to be compared
      // too: \"8x\" would otherwise pass as 8. A sign, a leading space or an empty value is
      // refused, and a number too large for unsigned is reported through ec.
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size() || n == 0 || n > 256)
        throw UsageError{"--jobs needs a number from 1 to 256"};
      a.jobs = n;
    } else if (arg == "--language") {
      try {
        // An invalid_argument from the conversion is turned into a usage error that names the
        // option.
        a.languages = language::language_hint_from_choice(value(i, "language codes"));
      } catch (const std::invalid_argument& e) {
        throw UsageError{std::string("--language: ") + e.what()};
      }
      // An empty hint means that the language is to be detected, so it cannot stand for an
      // explicit choice.
      if (a.languages.empty()) throw UsageError{"--language needs language codes"};
    } else if (arg == "--strict") {
      a.strict = true;
    } else if (arg == "--json") {
      a.json = true;
    } else if (arg == "--skip-existing") {
      a.skip_existing = true;
    } else if (arg == "--shard") {
      a.shard = value(i, "K/N or auto");
      // Just the form is checked here, so that a bad value is a usage error; the result is dropped
      // and the text parsed again when the plan is made. \"auto\" has to wait, since it depends on
      // the environment and on --shards, which may come later.
      if (*a.shard != "auto") {
        try {
          batch::parse_shard(*a.shard);
        } catch (const std::invalid_argument& e) {
          throw UsageError{e.what()};
        }
      }
    } else if (arg == "--shards") {
      const std::string& v = value(i, "a number");
      try {
        // Borrows the range check of the shard parser: \"8\" is parsed as \"1/8\" and the count 8
        // is kept.
        a.shards = batch::parse_shard("1/" + v).count;
      } catch (const std::invalid_argument&) {
        throw UsageError{"--shards needs a number from 1 to 100000"};
      }
    } else if (arg == "--mask-terms") {
      a.mask_terms.emplace_back(value(i, "a file"));
    } else if (arg == "--keep-terms") {
      a.keep_terms.emplace_back(value(i, "a file"));
    } else if (arg == "-") {
      a.from_stdin = true;
    } else if (arg.rfind("--", 0) == 0) {
      // Arguments starting with two dashes are refused if unknown; one with a single dash and more
      // text, such as \"-x\", is taken as a path below.
      throw UsageError{"unknown option " + arg};
    } else {
      a.paths.emplace_back(arg);
    }
  }
  if (auto error = check_matter_option(a.session, a.matter)) throw UsageError{*error};
  if (a.from_stdin && !a.paths.empty()) throw UsageError{"- (standard input) cannot be mixed with files"};
  // Comparing an empty optional with \"auto\" also counts as different, so --shards is refused
  // both without --shard and with an explicit K/N.
  if (a.shards && a.shard != "auto") throw UsageError{"--shards goes with --shard auto"};
  if (a.from_stdin && a.shard) throw UsageError{"- (standard input) cannot be sharded"};
  if (a.from_stdin && (a.out_dir || a.report)) throw UsageError{"- (standard input) writes to standard output"};
  if (a.paths.empty() && !a.from_stdin) throw UsageError{"anonymize needs at least one FILE or folder, or -"};
  if (a.out_dir) {
    // The error_code overloads keep a file system error from being thrown here. A folder that does
    // not exist yet passes, as it is created before the run.
    std::error_code ec;
    if (fs::exists(*a.out_dir, ec) && !fs::is_directory(*a.out_dir, ec))
      throw UsageError{"--out-dir " + a.out_dir->string() + " is not a directory"};
  }
  return a;
}

// Gives plan_inputs the bare file name of the default output; the folder part is cut off because
// the plan decides where the file goes.
std::string output_name(const fs::path& input) { return default_output_path(input).filename().string(); }

// Prints one file's record as text. A skipped file has just its reason. Entities and warnings are
// printed for a failed file too, so the warning behind a refusal can be seen next to the error.
void print_record(std::ostream& out, const batch::FileRecord& r) {
  out << r.input.string() << "\n";
  if (r.skipped) {
    out << "  skipped: " << *r.skipped << "\n";
    return;
  }
  if (r.error)
    out << "  error: " << *r.error << "\n";
  else if (r.output)
    out << "  output: " << r.output->string() << "\n";
  if (!r.entities.empty()) {
    out << "  entities:";
    for (const auto& [type, n] : r.entities) out << " " << type << "=" << n;
    out << "\n";
  }
  for (const auto& w : r.warnings) out << "  warning [" << w.tier << "] " << w.code << ": " << w.message << "\n";
}


}  // namespace

// Returns 0 when no file failed, 1 for a failed file or an error in terms, standard input, session
// or report, 2 for a wrong command line and 130 after an interrupt. Most steps depend on the order
// they stand in: input errors are found first, then the session is opened, then files are written.
int run_anonymize_command(const std::vector<std::string>& raw, const std::string& usage) {
  Args args;
  batch::InputPlan plan;
  (void)usage;
  try {
    args = parse(raw);
    // With standard input the plan stays empty for now; its one entry is added once the input has
    // been stored in a file.
    if (!args.from_stdin) plan = batch::plan_inputs(args.paths, args.out_dir, output_name);
    if (args.shard) {
      const batch::Shard shard =
          *args.shard == "auto"
              ? batch::shard_from_environment(
                    [](const char* name) -> std::optional<std::string> {
                      // A variable that is not set becomes an empty optional, while one set to
                      // nothing stays an empty string, so the two cases can be told apart.
                      const char* v = std::getenv(name);
                      return v ? std::optional<std::string>(v) : std::nullopt;
                    },
                    args.shards)
              : batch::parse_shard(*args.shard);
      // The files of other shards, skipped ones included, are another worker's to report.
      std::erase_if(plan.inputs, [&](const batch::BatchInput& in) {
        // The shard is a function of the file's path and the shard count alone, so workers need
        // not talk to each other. They must be given the same paths and the same N, or files could
        // be taken twice or by nobody.
        return batch::shard_of(batch::shard_path(in, args.out_dir), shard.count) != shard.index;
      });
      // A skipped input has no output to derive a key from, so its own path is hashed. Normalising
      // it first makes \"./a/x\" and \"a/x\" fall into the same shard, and a skipped file is
      // reported by one worker instead of by each.
      std::erase_if(plan.skipped, [&](const batch::SkippedInput& s) {
        return batch::shard_of(s.path.lexically_normal().generic_string(), shard.count) != shard.index;
      });
    }
  } catch (const UsageError& e) {
    // The pointer to --help is added for errors in the options; an invalid_argument from planning
    // or sharding is shown without it. Both return 2.
    std::cerr << "quorvel: " << e.message << "\nTry 'quorvel --help'\n";
    return 2;
  } catch (const std::invalid_argument& e) {
    std::cerr << "quorvel: " << e.what() << "\n";
    return 2;
  }
  // Terms files are read before anything is written: a bad one stops the run here.
  std::vector<MatterTerm> mask_terms, keep_terms;
  try {
    for (const auto& f : args.mask_terms)
      for (auto& t : manual_mask::read_terms_file(f)) mask_terms.push_back(std::move(t));
    for (const auto& f : args.keep_terms)
      for (auto& t : manual_mask::read_terms_file(f)) keep_terms.push_back(std::move(t));
  } catch (const manual_mask::TermsError& e) {
    std::cerr << "quorvel: " << e.what() << "\n";
    return 1;
  }
  // Declared at this level because it has to live until the anonymised text is read back at the
  // very end.
  std::optional<StdinFile> stdin_file;
  if (args.from_stdin) {
    try {
      stdin_file.emplace();
    } catch (const std::exception& e) {
      std::cerr << "quorvel: cannot read standard input: " << e.what() << "\n";
      return 1;
    }
    // From here on standard input is an ordinary batch of one text file, and the later code
    // differs mainly in what it shows and where.
    plan.inputs.push_back({stdin_file->input(), stdin_file->output(), "txt"});
  }
  // With \"-\" standard output carries the anonymised text alone, so that it can be piped on;
  // records, totals and JSON go to standard error.
  std::ostream& out = args.from_stdin ? std::cerr : std::cout;
  // The session first: a wrong passphrase or a damaged file changes nothing.
  Session session = Session::create(QuorvelConfig{args.strict, false, args.languages});
  std::optional<SessionOption> session_file;
  if (args.session) {
    // Opening works on the session created above and fills session_file on success; a returned
    // string is the error to show.
    if (auto error = SessionOption::open(*args.session, args.matter, session, session_file, false)) {
      std::cerr << "quorvel: " << *error << "\n";
      return 1;
    }
  }
  // Added after the session is opened, so this run's terms join those the session already holds.
  for (auto& t : mask_terms) session.mapping.add_mask_term(std::move(t));
  for (auto& t : keep_terms) session.mapping.add_keep_term(std::move(t));
  // A store gets the run's terms before any document, so the other workers of the matter
  // see them too.
  if (session_file && session_file->store() && (!args.mask_terms.empty() || !args.keep_terms.empty())) {
    if (auto error = session_file->save(session)) {
      std::cerr << "quorvel: " << *error << "\n";
      return 1;
    }
  }
  if (args.out_dir) {
    // Mirrored subfolders must exist before the writers stage their files in them.
    for (const auto& in : plan.inputs) {
      std::error_code ec;
      // The error is not examined, so one folder that cannot be made does not end the run for the
      // files in other folders.
      fs::create_directories(in.output.parent_path(), ec);
    }
  }

  std::ofstream report;
  if (args.report) {
    // An earlier report of the same name is replaced. Opening it before the batch means that an
    // unwritable path is found before any document is processed.
    report.open(*args.report, std::ios::trunc);
    if (!report) {
      std::cerr << "quorvel: cannot write the report " << args.report->string() << "\n";
      return 1;
    }
  }
  // Does nothing without --report. Flushing after each line means that a run cut short leaves the
  // lines of the files finished so far.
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
  // The options hold pointers and callbacks that refer to local variables of this function. That
  // works because run_batch is called while they are all in scope; the options must not be kept
  // beyond that.
  batch::BatchOptions options;
  options.config = session.config;
  options.strict = args.strict;
  options.skip_existing = args.skip_existing;
  options.jobs = args.jobs;
  options.detectors = registry.get();
  if (session_file) options.shared = session_file->store();
  // Looks at the session's terms and not at the arguments, so terms remembered from earlier runs
  // apply even when no terms file is given. They are compiled once here, and the batch shares the
  // result read-only.
  if (!session.mapping.mask_terms().empty() || !session.mapping.keep_terms().empty()) {
    try {
      options.terms = std::make_shared<const manual_mask::CompiledTerms>(session.mapping.mask_terms(),
                                                                         session.mapping.keep_terms());
    } catch (const manual_mask::TermsError& e) {
      std::cerr << "quorvel: the session's " << e.what() << "\n";
      return 1;
    }
  }
  // Counts the inputs left after sharding; the skipped ones of the plan are not part of it.
  const std::size_t total = plan.inputs.size();

  // One line redrawn in place on a terminal; nothing at all otherwise, or with --json.
  std::optional<batch::ProgressLine> progress;
  if (!args.json && ::isatty(STDERR_FILENO)) {
    std::uintmax_t bytes = 0;
    for (const auto& in : plan.inputs) {
      std::error_code ec;
      // A file whose size cannot be read adds nothing to the total. Its real error is left to come
      // out when the file is processed.
      auto size = fs::file_size(in.input, ec);
      if (!ec) bytes += size;
    }
    progress.emplace(STDERR_FILENO, total, bytes);
  }
  InterruptFlag interrupt;
  // The batch watches this flag to learn that it should stop, so the interrupt object must outlive
  // the run. It is asked again at the end to choose the exit code.
  options.stop = &interrupt.flag();
  // Makes the notice appear once, although events may keep arriving while running files finish. As
  // it is checked on events, it shows with the first event after the interrupt.
  bool stop_shown = false;
  options.on_event = [&](const batch::BatchEvent& e) {
    if (!progress) return;
    if (interrupt.raised() && !stop_shown) {
      stop_shown = true;
      progress->stopping();
    }
    // Kinds other than Started and Read are taken as the end of a file; a new kind of event would
    // need its own branch.
    if (e.kind == batch::BatchEvent::Kind::Started)
      progress->started(e.index, e.record.input.string());
    else if (e.kind == batch::BatchEvent::Kind::Read)
      progress->read(e.index, e.record.bytes);
    else
      progress->finished(e.index, e.record.bytes);
  };
  options.on_record = [&](const batch::FileRecord& record) {
    // The report is written before the early return for --json, so the two options work together.
    write_report(record);
    // Standard input is shown as "-", not as the private file that held it.
    batch::FileRecord shown = record;
    // A copy is changed, because the record itself belongs to the batch and is used again for the
    // totals.
    if (args.from_stdin) {
      shown.input = "-";
      if (shown.output) shown.output = "-";
    }
    const batch::FileRecord& r = shown;
    // With --json the records are printed together at the end, as parts of one object.
    if (args.json) return;
    if (progress)
      progress->print_above([&] {
        print_record(out, r);
        // The flush has to happen inside the callback: the record goes through a buffered stream
        // and the progress line to standard error, so text still in the buffer could come out
        // after the line is redrawn and garble the terminal.
        out.flush();
      });
    else
      print_record(out, r);
  };
  // The audit log's crash record of a failed file (class name and digest only); a log that
  // cannot be written never changes the run's outcome.
  options.on_failure = [&](const batch::FileRecord& r, const std::exception_ptr& error) {
    try {
      audit::CrashArgs crash;
      crash.session_id = session.id;
      crash.phase = "anonymize";
      crash.document_format = r.format;
      // A file can fail before its format was recorded, so it is looked up again here. A failure
      // of that lookup is swallowed, as the record is still useful without the format.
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
  // The progress line has to be gone before the summary is printed.
  progress.reset();
  // Saved also after an interrupted run: the outputs written carry these tokens.
  std::optional<std::string> save_error;
  // The error is kept and shown later, so a failed save does not hide the results of the files
  // already written.
  if (session_file) save_error = session_file->save(session);

  std::size_t failed = 0, succeeded = 0, existing = 0;
  for (const auto& r : result.records) {
    // Skipped is tested before error, so each record is counted once. A skip at this stage is
    // shown as \"already done\", apart from the inputs that planning had left out.
    if (r.skipped)
      ++existing;
    else if (r.error)
      ++failed;
    else
      ++succeeded;
  }
  std::size_t unsupported = 0, other_skipped = 0;
  // The conditional yields the counter itself, so the increment goes to the one selected.
  for (const auto& s : plan.skipped) (s.reason == "unsupported" ? unsupported : other_skipped)++;

  // Taken after the run, when the mapping holds the tokens of this run's files as well as those
  // the session brought along.
  const TokenSummary& summary = session.mapping.by_token();
  if (args.json) {
    ordered_json files = ordered_json::array();
    for (const auto& r : result.records) {
      ordered_json record = batch::record_json(r, false);
      // The same replacement as in on_record, needed again because these records come straight
      // from the result.
      if (args.from_stdin) {
        record["input"] = "-";
        if (r.output) record["output"] = "-";
      }
      files.push_back(record);
    }
    ordered_json skipped_json = ordered_json::array();
    for (const auto& s : plan.skipped) skipped_json.push_back({{"path", s.path.string()}, {"reason", s.reason}});
    ordered_json tokens = ordered_json::object();
    for (const auto& [token, surfaces] : summary) tokens[token] = surfaces;
    // \"files\" counts the inputs given to the batch; unsupported and otherwise skipped paths are
    // reported beside it and not included in it. The ordered type keeps the keys in the order
    // written here.
    out << ordered_json{{"files", files},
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
    // Records of processed files were printed as they finished, so the skipped paths and the
    // totals are what remains to show.
    for (const auto& s : plan.skipped) out << s.path.string() << "\n  skipped: " << s.reason << "\n";
    out << "\n" << succeeded << " written, " << failed << " failed";
    // Zero counts are left out, except for written and failed: a run may end with \"3 written, 0
    // failed, 2 not started\".
    if (existing) out << ", " << existing << " already done";
    if (unsupported) out << ", " << unsupported << " unsupported skipped";
    if (other_skipped) out << ", " << other_skipped << " other skipped";
    if (result.not_started) out << ", " << result.not_started << " not started";
    out << "\n";
    out << "\nTokens (" << summary.size() << "):\n";
    for (const auto& [token, surfaces] : summary) {
      out << "  " << token << " <- ";
      // The separator goes before each surface but the first, so two surfaces a and b read \"a |
      // b\".
      for (std::size_t k = 0; k < surfaces.size(); ++k) out << (k ? " | " : "") << surfaces[k];
      out << "\n";
    }
  }
  // The text is passed on only if the one file succeeded and has an output; after a failure
  // standard output stays empty, so the next program in a pipe gets no text. This comes before the
  // check of the save error, so the text is still delivered when saving the session failed.
  if (stdin_file && failed == 0 && !result.records.empty() && result.records[0].output) {
    try {
      std::cout << io::read_file(stdin_file->output());
      std::cout.flush();
    } catch (const std::system_error& e) {
      std::cerr << "quorvel: cannot read the anonymised text back: " << e.code().message() << "\n";
      return 1;
    }
  }
  // Tested before the interrupt and the failed files: an unsaved session returns 1 even when the
  // run was also interrupted, because the outputs then carry tokens that were not stored.
  if (save_error) {
    std::cerr << "quorvel: " << *save_error << "\n";
    return 1;
  }
  if (interrupt.raised()) {
    std::cerr << "quorvel: interrupted: " << result.records.size() << " of " << total
              << " files were finished and written whole; " << result.not_started << " not started\n";
    // 130 is the shell convention for a program ended by Ctrl-C: 128 plus 2, the number of SIGINT.
    // It takes precedence over failed files.
    return 130;
  }
  return failed ? 1 : 0;
}

}  // namespace quorvel::cli
