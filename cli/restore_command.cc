/*
 * Puts original text back into files by replacing the tokens a session knows. The arguments are
 * read and checked in full first, then the session is opened once, then each input is restored in
 * turn against that one mapping. A QuorvelError on one input is stored in its record and the loop
 * goes on, so a bad file does not stop the later ones. Text output appears file by file, JSON
 * output as one object at the end.
 */
#include "cli/restore_command.h"

#include <filesystem>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/session_option.h"
#include "core/errors.h"
#include "core/restore/token_restore.h"

namespace quorvel::cli {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

const char* const kRestoreUsage =
    "  quorvel restore (--session FILE | --session URI --matter NAME) [--out-dir DIR] [--json] FILE...\n";
const char* const kRestoreOptions =
    "  --session FILE  The session file whose tokens are restored (required).\n"
    "  --session postgresql://... --matter NAME\n"
    "                  The matter in a PostgreSQL token store instead.\n"
    "  --out-dir DIR   Write \"<name>.restored<suffix>\" into DIR instead of beside each input.\n"
    "  --json          Print one JSON object instead of text.\n";

int run_restore_command(const std::vector<std::string>& args, const std::string& usage) {
  std::optional<std::string> session_path, matter;
  std::optional<fs::path> out_dir;
  std::vector<fs::path> files;
  bool json = false;
  auto usage_error = [&](const std::string& message) {
    std::cerr << "quorvel: " << message << "\nTry 'quorvel --help'\n";
    (void)usage;
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--session" || arg == "--out-dir" || arg == "--matter") {
      // The next argument is taken as the value whatever it looks like, and a repeated option
      // keeps its last value.
      if (i + 1 >= args.size()) return usage_error(arg + " needs a value");
      if (arg == "--out-dir")
        out_dir = args[++i];
      else
        (arg == "--session" ? session_path : matter) = args[++i];
    } else if (arg == "--json") {
      json = true;
    } else if (arg.rfind("--", 0) == 0) {
      // rfind with start 0 matches only a leading "--", so a name such as "-x.txt" still counts as
      // a file.
      return usage_error("unknown option " + arg);
    } else {
      files.emplace_back(arg);
    }
  }
  if (!session_path) return usage_error("restore needs --session FILE");
  if (auto error = check_matter_option(session_path, matter)) return usage_error(*error);
  if (files.empty()) return usage_error("restore needs at least one FILE");
  std::error_code ec;
  // A folder that does not exist passes here and is made later; only an existing path of another
  // kind is refused, before a passphrase is asked for.
  if (out_dir && fs::exists(*out_dir, ec) && !fs::is_directory(*out_dir, ec))
    return usage_error("--out-dir " + out_dir->string() + " is not a directory");

  Session session = Session::create();
  std::optional<SessionOption> opened;
  if (auto error = SessionOption::open(*session_path, matter, session, opened, true)) {
    std::cerr << "quorvel: " << *error << "\n";
    return 1;
  }

  // A missing output folder is made, as for anonymize; after the session opened, so a wrong
  // passphrase leaves nothing behind.
  if (out_dir && !fs::is_directory(*out_dir, ec)) {
    fs::create_directories(*out_dir, ec);
    if (ec) {
      std::cerr << "quorvel: cannot create " << out_dir->string() << ": " << ec.message() << "\n";
      return 1;
    }
  }
  bool any_failed = false;
  ordered_json records = ordered_json::array();
  for (const auto& input : files) {
    // Starts as a failed record: output and format stay null when restore_document throws, and
    // error stays null when it returns.
    ordered_json r = {{"input", input.string()}, {"output", nullptr}, {"format", nullptr},
                      {"restored", 0},           {"warnings", ordered_json::array()}, {"error", nullptr}};
    fs::path output = restore::restored_output_path(input);
    // Only the name is kept, so with --out-dir out the input in/a.txt is written to
    // out/a.restored.txt.
    if (out_dir) output = *out_dir / output.filename();
    try {
      restore::RestoreResult result = restore::restore_document(input, output, session.mapping);
      r["output"] = result.output.string();
      r["format"] = result.format;
      r["restored"] = result.restored;
      for (const auto& w : result.warnings)
        r["warnings"].push_back({{"code", w.code}, {"tier", w.tier}, {"message", w.message}});
    } catch (const QuorvelError& e) {
      any_failed = true;
      r["error"] = e.what();
    }
    if (!json) {
      std::cout << input.string() << "\n";
      if (!r["error"].is_null())
        std::cout << "  error: " << r["error"].get<std::string>() << "\n";
      else
        std::cout << "  output: " << r["output"].get<std::string>() << " (" << r["restored"].get<int>()
                  << " tokens restored)\n";
      for (const auto& w : r["warnings"])
        std::cout << "  warning [" << w["tier"].get<std::string>() << "] " << w["code"].get<std::string>() << ": "
                  << w["message"].get<std::string>() << "\n";
    }
    // Moved last, because the text output above still reads r.
    records.push_back(std::move(r));
  }
  if (json) std::cout << ordered_json{{"files", records}}.dump(2) << "\n";
  // One failed input is enough for status 1, though the outputs of the others stay in place.
  return any_failed ? 1 : 0;
}

}  // namespace quorvel::cli
