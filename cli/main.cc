// quorvel: anonymise documents from the command line.
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/anonymize_command.h"
#include "cli/restore_command.h"
#include "cli/session_command.h"
#include "cli/stdin_file.h"
#include "core/errors.h"
#include "core/io/files.h"
#include "core/models.h"
#include "core/parsers/format_detection.h"
#include "core/language/detection.h"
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

// Joined while the program's static objects are initialised, and C++ leaves the order of that step
// between source files open. The fragments added here must therefore already hold their values by
// then, as pointers initialised with string literals do. A fragment computed at run time could
// still be null at this point.
const std::string kUsage = std::string(R"(Usage:
)") + quorvel::cli::kAnonymizeUsage + quorvel::cli::kRestoreUsage +
                         quorvel::cli::kSessionUsage + R"(  quorvel detect [--json] [--language CODES] FILE | -
  quorvel serve [--port N] [--no-browser]
  quorvel backend --config FILE [--smoke-check]
  quorvel desktop [quorvel://open-log]
  quorvel updater [--start-delay SECONDS]
  quorvel models list|install|remove|verify|bundle ...   (see "quorvel models --help")
  quorvel --help | --version

Commands:
  anonymize   Replace personal data in each file by session-stable tokens such as
              [Person_1] and write "<name>.anonymized<suffix>" beside it (or in
              --out-dir). A folder is walked with its subfolders; unsupported files
              and links leading out of it are skipped. All files of one call share
              one session, so a person or e-mail keeps its token across them.
  restore     Replace every token of the session file in each FILE (any supported
              format) by its original text and write "<name>.restored<suffix>";
              a token that stands for several spellings takes its first one, tokens
              the session does not know are listed as warnings.
  session     Move a matter between a PostgreSQL token store and a session file.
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

Options of anonymize:
)" + quorvel::cli::kAnonymizeOptions + R"(
Options of restore:
)" + quorvel::cli::kRestoreOptions + R"(
Options of session:
)" + quorvel::cli::kSessionOptions + R"(
Other options:
  --json          (detect) Print one JSON object instead of text.
  --language CODES (detect) The document's languages, as for anonymize.
  --help          Show this help.
  --version       Show the version.

Exit status: 0 when every file succeeded, 1 when any failed, 2 for a usage error.
)";

// Returns 2, the usage-error status promised in the help text, so a caller can print and leave in
// one statement: `return usage_error(...)`. The text goes to standard error, which keeps it out of
// output that is piped from standard output.
int usage_error(const std::string& message) {
  std::cerr << "quorvel: " << message << "\nTry 'quorvel --help'\n";
  return 2;
}

// The ordered JSON type keeps the keys in the order written here, so code, tier and message come
// out in that order for each warning.
ordered_json warning_json(const Warning_& w) {
  return ordered_json{{"code", w.code}, {"tier", w.tier}, {"message", w.message}};
}

// `shown`: the name printed for the file ("-" for standard input).
int run_detect(const fs::path& file, bool json, const std::string& languages, const std::string& shown) {
  try {
    QuorvelConfig config;
    // An empty string means that --language was not given: main refuses an option value that
    // yields an empty hint, so the two cases cannot be confused here.
    config.languages = languages;
    // Parsing and detection finish before the first line is printed, so a QuorvelError thrown here
    // leaves standard output empty and gives status 1 through the handler below.
    DetectionRun run = detect_document(file, config);
    if (json) {
      // Entities name their place by block_id with start and end, so the text blocks are printed
      // as well; a reader of the JSON can then look up the block an entity belongs to.
      ordered_json blocks = ordered_json::array();
      for (const auto& b : run.document.text_blocks) blocks.push_back({{"block_id", b.block_id}, {"text", b.text}});
      ordered_json entities = ordered_json::array();
      for (const auto& e : run.entities) {
        // The language key is present even when the entity has no language, with null as its
        // value. Both branches of the conditional are wrapped in ordered_json because they need a
        // common type.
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
      // Prints the name the user typed rather than the path that was read, since for standard
      // input the path is the one StdinFile supplies and the heading should read "-".
      std::cout << shown << " (" << run.document.format << ")\n";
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

// Picks the command by the first argument and hands the rest to its function, whose return value
// becomes the exit status. Only detect has its options parsed here; the other commands with
// options parse their own.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("missing command");
  // Runs before a command is chosen, so whatever reads QUORVEL_MODEL_DIR later, in this process or
  // in a child that inherits the environment, sees the same folder. It changes the environment,
  // which must not happen while other threads read it, so keep it ahead of anything that may start
  // threads.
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
  // The command name is dropped, so the callee's args[0] is the first word after it. The empty
  // check above makes begin() + 1 valid; with no further words the callee gets an empty vector.
  if (command == "anonymize") return quorvel::cli::run_anonymize_command({args.begin() + 1, args.end()}, kUsage);
  if (command == "restore") return quorvel::cli::run_restore_command({args.begin() + 1, args.end()}, kUsage);
  if (command == "session") return quorvel::cli::run_session_command({args.begin() + 1, args.end()});
  if (command == "detect") {
    bool json = false;
    std::string languages;
    std::vector<fs::path> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--json") {
        json = true;
      } else if (args[i] == "--language") {
        // The increment consumes the next argument as the value, whatever it looks like, so
        // "--language --json" passes "--json" to the language check instead of switching on JSON
        // output.
        if (++i >= args.size()) return usage_error("--language needs language codes");
        try {
          languages = quorvel::language::language_hint_from_choice(args[i]);
        } catch (const std::invalid_argument& e) {
          return usage_error(std::string("--language: ") + e.what());
        }
        if (languages.empty()) return usage_error("--language needs language codes");
      } else if (args[i].rfind("--", 0) == 0)
        return usage_error("unknown option " + args[i]);
      else
        files.emplace_back(args[i]);
    }
    // Counted after the loop, so options may stand before or after the file name. "detect a.txt
    // b.txt" collects two entries and ends with status 2, as does "detect --json" with none.
    if (files.size() != 1) return usage_error("detect needs exactly one FILE, or - for standard input");
    // A lone "-" does not start with "--", so the loop stored it as a file. A real file of that
    // name can still be given as "./-", which does not compare equal.
    if (files[0] == "-") {
      // Declared outside the try block so that only its construction is covered by the handler,
      // while the object stays alive until run_detect has finished with the path from input().
      std::optional<quorvel::cli::StdinFile> in;
      try {
        in.emplace();
      } catch (const std::exception& e) {
        std::cerr << "quorvel: cannot read standard input: " << e.what() << "\n";
        return 1;
      }
      return run_detect(in->input(), json, languages, "-");
    }
    return run_detect(files[0], json, languages, files[0].string());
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
    // Must be caught here: run_models_command would take "--help" for a subcommand and end with
    // status 2. The size test keeps a bare "quorvel models" from reading past the end.
    if (args.size() > 1 && (args[1] == "--help" || args[1] == "-h")) {
      std::cout << "Usage:\n" << quorvel::cli::kModelsUsage;
      return 0;
    }
    return quorvel::cli::run_models_command({args.begin() + 1, args.end()});
  }
  return usage_error("unknown command " + command);
}
