/*
 * Copies one matter between a PostgreSQL token store and a session file, in either direction. Both
 * directions load a mapping into a Session through SessionOption::open and write it out again.
 * Export reads the store and writes a new file under the store's key; import reads the file, then
 * opens the store, joins the mask and keep terms of both and saves through the store. An existing
 * file or a matter with tokens is refused before any tokens are written.
 */
#include "cli/session_command.h"

#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/session_option.h"
#include "core/tokens/pg_store.h"

namespace quorvel::cli {
namespace fs = std::filesystem;

const char* const kSessionUsage =
    "  quorvel session export --session URI --matter NAME FILE\n"
    "  quorvel session import --session URI --matter NAME FILE\n";
const char* const kSessionOptions =
    "  export          Write the matter of the token store to a new session file FILE.\n"
    "  import          Put the session file FILE into the token store as the matter NAME,\n"
    "                  which must hold no token yet. Both use the one passphrase\n"
    "                  (QUORVEL_SESSION_PASSPHRASE, or asked for).\n";

namespace {

int usage_error(const std::string& message) {
  std::cerr << "quorvel: " << message << "\nTry 'quorvel --help'\n";
  return 2;
}

std::size_t count_of(const TokenMapping& m) { return m.by_token().size(); }

}  // namespace

int run_session_command(const std::vector<std::string>& args) {
  // The direction has to be the first argument; options and FILE may follow in any order.
  if (args.empty() || (args[0] != "export" && args[0] != "import"))
    return usage_error("session needs export or import");
  const bool is_export = args[0] == "export";
  std::optional<std::string> where, matter;
  std::optional<fs::path> file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--session" || arg == "--matter") {
      if (i + 1 >= args.size()) return usage_error(arg + " needs a value");
      (arg == "--session" ? where : matter) = args[++i];
    } else if (arg.rfind("--", 0) == 0) {
      return usage_error("unknown option " + arg);
    } else if (file) {
      // A second free argument is an error instead of replacing the first.
      return usage_error("session " + args[0] + " takes one FILE");
    } else {
      file = arg;
    }
  }
  // After this line where holds a store URI, so check_matter_option can fail only for a missing or
  // empty name.
  if (!where || !tokens::is_store_uri(*where)) return usage_error("session " + args[0] + " needs --session postgresql://...");
  if (auto error = check_matter_option(where, matter)) return usage_error(*error);
  if (!file) return usage_error("session " + args[0] + " needs a session FILE");

  std::error_code ec;
  if (is_export) {
    // An existing file is never replaced: it may be the only copy of another matter.
    if (fs::exists(*file, ec)) {
      std::cerr << "quorvel: " << file->string() << " exists; export writes a new session file\n";
      return 1;
    }
    Session session = Session::create();
    std::optional<SessionOption> store;
    // must_exist is true: an export has nothing to write for a matter that would have to be
    // created first.
    if (auto error = SessionOption::open(*where, matter, session, store, true)) {
      std::cerr << "quorvel: " << *error << "\n";
      return 1;
    }
    try {
      // The file is saved with the key the store was opened with, so no second passphrase is asked
      // for.
      tokens::save_session_file(*file, session.mapping, store->store()->key());
    } catch (const QuorvelError& e) {
      std::cerr << "quorvel: " << e.what() << "\n";
      return 1;
    }
    std::cout << file->string() << ": " << count_of(session.mapping) << " tokens, " << session.mapping.names().size()
              << " names of " << store->store()->label() << "\n";
    return 0;
  }

  // Import: the file first, so a wrong passphrase or a damaged file leaves the store alone.
  Session from_file = Session::create();
  std::optional<SessionOption> opened_file;
  if (!fs::exists(*file, ec)) {
    std::cerr << "quorvel: " << file->string() << ": no such session file\n";
    return 1;
  }
  if (auto error = SessionOption::open(file->string(), std::nullopt, from_file, opened_file, true)) {
    std::cerr << "quorvel: " << *error << "\n";
    return 1;
  }
  Session session = Session::create();
  std::optional<SessionOption> store;
  if (auto error = SessionOption::open(*where, matter, session, store, false)) {
    std::cerr << "quorvel: " << *error << "\n";
    return 1;
  }
  // For a store, existed() means that the matter was not empty when it was opened, so an empty
  // matter made earlier passes.
  if (store->existed()) {
    std::cerr << "quorvel: " << store->store()->label() << " already holds tokens; import into a new matter\n";
    return 1;
  }
  // Terms of the store (there may be some without tokens) stay; the file's join them.
  for (const auto& t : session.mapping.mask_terms()) from_file.mapping.add_mask_term(t);
  // Both loops must run before the move below, which replaces session.mapping and its terms.
  for (const auto& t : session.mapping.keep_terms()) from_file.mapping.add_keep_term(t);
  session.mapping = std::move(from_file.mapping);
  if (auto error = store->save(session)) {
    std::cerr << "quorvel: " << *error << "\n";
    return 1;
  }
  std::cout << store->store()->label() << ": " << count_of(session.mapping) << " tokens, "
            << session.mapping.names().size() << " names from " << file->string() << "\n";
  return 0;
}

}  // namespace quorvel::cli
