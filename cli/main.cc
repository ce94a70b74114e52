// quorvel: anonymise documents from the command line.
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/audit/logs.h"
#include "core/errors.h"
#include "core/io/files.h"
#include "core/models.h"
#include "core/parsers/format_detection.h"
#include "core/pipeline.h"
#include "core/writers/writer_factory.h"
#include "desktop/backend.h"
#include "desktop/launcher.h"
#include "desktop/updater.h"
#include "webapp/server.h"
#include "cli/models_command.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace quorvel;

namespace {

constexpr const char* kUsage = R"(Usage:
  quorvel anonymize [--out-dir DIR] [--strict] [--json] FILE...
  quorvel detect [--json] FILE
  quorvel serve [--port N] [--no-browser]
  quorvel backend --config FILE [--smoke-check]
  quorvel desktop [quorvel://open-log]
  quorvel updater [--start-delay SECONDS]
  quorvel models list|install|remove|verify|bundle ...   (see "quorvel models --help")
  quorvel --help | --version

Commands:
  anonymize   Replace personal data in each FILE by session-stable tokens such as
              [Person_1] and write "<name>.anonymized<suffix>" beside it (or in
              --out-dir). All files of one call share one session, so a person or
              e-mail keeps its token across them.
  detect      Parse FILE and list what would be replaced; writes nothing.
  serve       Start the web application on 127.0.0.1 (port 0, the default, picks
              any free port), print its address with the session token, open the
              browser unless --no-browser; Ctrl-C or SIGTERM stops it.
  backend     The loopback backend a desktop launcher starts: prints one JSON ready
              line and serves until its standard input closes (--smoke-check: run
              the packaged self-test and print its report instead).
  desktop     Start the backend, open the page in the default browser and stop
              the backend on Ctrl-C, SIGTERM or SIGHUP. "quorvel://open-log" (the
              link the page offers after a failure) opens the log folder.
  updater     Download the offered package, check its SHA-256, upgrade it with
              apt-get and start Quorvel again (started by the page's update button).

Options:
  --out-dir DIR   Write outputs into DIR instead of beside each input.
  --strict        Write no output for a file with a "risky" or "unsafe" warning.
  --json          Print one JSON object instead of text.
  --help          Show this help.
  --version       Show the version.

Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.
)";

int usage_error(const std::string& message) {
  std::cerr << "quorvel: " << message << "\n\n" << kUsage;
  return 2;
}

ordered_json warning_json(const Warning_& w) {
  return ordered_json{{"code", w.code}, {"tier", w.tier}, {"message", w.message}};
}

std::map<std::string, int> count_by_type(const std::vector<Entity>& entities) {
  std::map<std::string, int> counts;
  for (const auto& e : entities) ++counts[std::string(label(e.type()))];
  return counts;
}

struct AnonymizeArgs {
  std::vector<fs::path> files;
  std::optional<fs::path> out_dir;
  bool strict = false;
  bool json = false;
};

// The audit log's crash record of a failed file (class name and digest only); a log that
// cannot be written never changes the run's outcome.
void log_crash(const std::string& session_id, const ordered_json& format, const std::exception_ptr& error) {
  try {
    audit::CrashArgs crash;
    crash.session_id = session_id;
    crash.phase = "anonymize";
    if (format.is_string()) crash.document_format = format.get<std::string>();
    crash.app_version = version();
    audit::write_crash(crash, error);
  } catch (const std::exception& e) {
    std::cerr << "quorvel: crash record not written: " << e.what() << "\n";
  }
}

int run_anonymize(const AnonymizeArgs& args) {
  Session session = Session::create(QuorvelConfig{args.strict, false});
  auto registry = default_detector_registry();
  bool any_failed = false;
  ordered_json files = ordered_json::array();
  TokenSummary last_summary;

  for (std::size_t i = 0; i < args.files.size(); ++i) {
    const fs::path& input = args.files[i];
    if (args.files.size() > 1) std::cerr << "[" << (i + 1) << "/" << args.files.size() << "] " << input.string() << "\n";
    ordered_json record = {{"input", input.string()}, {"output", nullptr},       {"format", nullptr},
                           {"entities", ordered_json::object()},                 {"warnings", ordered_json::array()},
                           {"duration_ms", nullptr}, {"error", nullptr}};
    try {
      std::string format = detect_format(input);
      record["format"] = format;
      fs::path output = default_output_path(input);
      if (args.out_dir) output = *args.out_dir / output.filename();
      // In strict mode the result goes to a hidden sibling first and is only moved into
      // place when nothing withholds it, so a withheld file never appears.
      io::StagedFile strict_stage(output);
      ProcessOptions options;
      options.file_path = input;
      options.output_path = args.strict ? strict_stage.path() : output;
      options.config = session.config;
      options.detectors = registry.get();
      ProcessingResult result = process_document(options, session);
      last_summary = result.token_mapping_summary;
      for (const auto& [type, n] : count_by_type(result.entities)) record["entities"][type] = n;
      for (const auto& w : result.warnings) record["warnings"].push_back(warning_json(w));
      record["duration_ms"] = result.metrics["duration_ms"];
      if (args.strict && result.blocks_download(true)) {
        any_failed = true;
        record["error"] = "output withheld in strict mode: the document has risky or unsafe content";
      } else {
        if (args.strict) strict_stage.commit();
        record["output"] = output.string();
      }
    } catch (const QuorvelError& e) {
      any_failed = true;
      record["error"] = e.what();
      log_crash(session.id, record["format"], std::current_exception());
    }

    if (!args.json) {
      std::cout << input.string() << "\n";
      if (!record["error"].is_null()) {
        std::cout << "  error: " << record["error"].get<std::string>() << "\n";
      } else {
        std::cout << "  output: " << record["output"].get<std::string>() << "\n";
      }
      if (!record["entities"].empty()) {
        std::cout << "  entities:";
        for (const auto& [type, n] : record["entities"].items()) std::cout << " " << type << "=" << n.get<int>();
        std::cout << "\n";
      }
      for (const auto& w : record["warnings"])
        std::cout << "  warning [" << w["tier"].get<std::string>() << "] " << w["code"].get<std::string>() << ": "
                  << w["message"].get<std::string>() << "\n";
    }
    files.push_back(std::move(record));
  }

  const TokenSummary& summary = session.mapping.by_token();
  if (args.json) {
    ordered_json tokens = ordered_json::object();
    for (const auto& [token, surfaces] : summary) tokens[token] = surfaces;
    std::cout << ordered_json{{"files", files}, {"token_mapping_summary", tokens}}.dump(2) << "\n";
  } else {
    std::cout << "\nTokens (" << summary.size() << "):\n";
    for (const auto& [token, surfaces] : summary) {
      std::cout << "  " << token << " <- ";
      for (std::size_t k = 0; k < surfaces.size(); ++k) std::cout << (k ? " | " : "") << surfaces[k];
      std::cout << "\n";
    }
  }
  return any_failed ? 1 : 0;
}

int run_detect(const fs::path& file, bool json) {
  try {
    DetectionRun run = detect_document(file, QuorvelConfig{});
    if (json) {
      ordered_json blocks = ordered_json::array();
      for (const auto& b : run.document.text_blocks) blocks.push_back({{"block_id", b.block_id}, {"text", b.text}});
      ordered_json entities = ordered_json::array();
      for (const auto& e : run.entities) {
        entities.push_back({{"type", std::string(label(e.type()))},
                            {"text", e.text()},
                            {"block_id", e.span().block_id()},
                            {"start", e.span().start()},
                            {"end", e.span().end()},
                            {"detector", e.detector()},
                            {"language", e.language() ? ordered_json(*e.language()) : ordered_json(nullptr)}});
      }
      ordered_json warnings = ordered_json::array();
      for (const auto& w : run.document.warnings) warnings.push_back(warning_json(w));
      std::cout << ordered_json{{"format", run.document.format},
                                {"language_hint", run.document.language_hint ? ordered_json(*run.document.language_hint)
                                                                             : ordered_json(nullptr)},
                                {"blocks", blocks},
                                {"entities", entities},
                                {"warnings", warnings}}
                       .dump(2)
                << "\n";
    } else {
      std::cout << file.string() << " (" << run.document.format << ")\n";
      for (const auto& e : run.entities)
        std::cout << "  " << label(e.type()) << "\t" << e.span().block_id() << " [" << e.span().start() << ":"
                  << e.span().end() << "]\t" << e.detector() << "\t" << e.text() << "\n";
      for (const auto& w : run.document.warnings)
        std::cout << "  warning [" << w.tier << "] " << w.code << ": " << w.message << "\n";
    }
    return 0;
  } catch (const QuorvelError& e) {
    std::cerr << "quorvel: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("missing command");
  quorvel::cli::export_default_model_root();
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "--version") {
    std::cout << "quorvel " << quorvel::version() << "\n";
    return 0;
  }
  if (command == "anonymize") {
    AnonymizeArgs a;
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg == "--out-dir") {
        if (++i >= args.size()) return usage_error("--out-dir needs a directory");
        a.out_dir = args[i];
      } else if (arg == "--strict") {
        a.strict = true;
      } else if (arg == "--json") {
        a.json = true;
      } else if (arg.rfind("--", 0) == 0) {
        return usage_error("unknown option " + arg);
      } else {
        a.files.emplace_back(arg);
      }
    }
    if (a.files.empty()) return usage_error("anonymize needs at least one FILE");
    if (a.out_dir) {
      std::error_code ec;
      if (!fs::is_directory(*a.out_dir, ec)) return usage_error("--out-dir " + a.out_dir->string() + " is not a directory");
    }
    return run_anonymize(a);
  }
  if (command == "detect") {
    bool json = false;
    std::vector<fs::path> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--json")
        json = true;
      else if (args[i].rfind("--", 0) == 0)
        return usage_error("unknown option " + args[i]);
      else
        files.emplace_back(args[i]);
    }
    if (files.size() != 1) return usage_error("detect needs exactly one FILE");
    return run_detect(files[0], json);
  }
  if (command == "serve") {
    quorvel::webapp::ServeOptions options;
    std::string error;
    if (!quorvel::webapp::parse_serve_args({args.begin() + 1, args.end()}, options, error)) return usage_error(error);
    return quorvel::webapp::serve(options);
  }
  if (command == "backend") return quorvel::desktop::backend_main({args.begin() + 1, args.end()});
  if (command == "desktop") return quorvel::desktop::launcher_main({args.begin() + 1, args.end()});
  if (command == "updater") return quorvel::desktop::updater_main({args.begin() + 1, args.end()});
  if (command == "models") {
    if (args.size() > 1 && (args[1] == "--help" || args[1] == "-h")) {
      std::cout << "Usage:\n" << quorvel::cli::kModelsUsage;
      return 0;
    }
    return quorvel::cli::run_models_command({args.begin() + 1, args.end()});
  }
  return usage_error("unknown command " + command);
}
