/*
 * Implements the models commands: listing, installing, removing and verifying language models, and
 * bundling their archives for another machine. The arguments are parsed once for all subcommands,
 * then language codes are turned into catalogue entries and each subcommand works through its
 * entries using the model_install library. Installing, listing, removing and verifying share one
 * model folder, taken from the environment or a default. A bundle's archives and manifest are what
 * installing from a directory reads back. Usage errors give status 2 and failed operations 1.
 */
#include "cli/models_command.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/model_install/catalog.h"
#include "core/model_install/cli_import.h"
#include "core/model_install/data_digest.h"
#include "core/model_install/download.h"
#include "core/model_install/installer.h"
#include "core/model_install/manager.h"

namespace quorvel::cli {
namespace fs = std::filesystem;
namespace mi = quorvel::model_install;
using nlohmann::ordered_json;

// Starts directly after the opening parenthesis and ends with a newline, so a caller prints its
// own "Usage:" line first. It serves both usage() here and "quorvel models --help" in main.
const char* const kModelsUsage = R"(  quorvel models list [--json]
  quorvel models install [--no-import] CODE...
  quorvel models install --from FILE|DIR
  quorvel models remove CODE...
  quorvel models verify [CODE...]
  quorvel models bundle --out DIR [--archives DIR] [CODE...]
)";

namespace {

// English explanations of the reason codes for the terminal.
const std::map<std::string, std::string>& reason_text() {
  // Built on the first call and kept for the rest of the run, so the reference handed out stays
  // valid.
  static const std::map<std::string, std::string> m = {
      {"cancelled", "the operation was cancelled"},
      {"invalid_catalog", "the catalogue entry is invalid"},
      {"storage_unavailable", "the model folder cannot be read or written"},
      {"insufficient_space", "not enough free disk space"},
      {"network_failure", "the download failed; run the command again to resume"},
      {"invalid_size", "the server sent a different size than expected"},
      {"digest_mismatch", "the data does not match its published checksum"},
      {"unsafe_archive", "the archive contains links, unsafe names or program code"},
      {"invalid_archive", "the archive is damaged or incomplete"},
      {"archive_too_large", "the archive unpacks to more than allowed"},
      {"activation_failed", "the new model could not be switched on"},
      {"remove_failed", "the model could not be removed"},
  };
  return m;
}

// Returns 1 so that a caller can write `return report(...)` or `status = report(...)`. A code
// without an entry in reason_text() is printed in both places, so a new code still shows up, only
// without an explanation. Example: "quorvel: install de: digest_mismatch (the data does not match
// its published checksum)".
int report(const std::string& what, const mi::ModelInstallError& e) {
  auto it = reason_text().find(e.code());
  std::cerr << "quorvel: " << what << ": " << e.code() << " (" << (it != reason_text().end() ? it->second : e.code())
            << ")\n";
  return 1;
}

int usage(const std::string& message) {
  std::cerr << "quorvel: " << message << "\n\nUsage:\n" << kModelsUsage;
  return 2;
}

// An empty variable counts as unset, the same test as in export_default_model_root(); keep the two
// alike, or commands could work on different folders.
fs::path model_root() {
  const char* env = std::getenv("QUORVEL_MODEL_DIR");
  return env && *env ? fs::path(env) : mi::default_model_root();
}

// Progress on the terminal, one line rewritten in place.
mi::ProgressFn progress_line(const std::string& code) {
  // With standard error redirected, the empty function is returned, which keeps carriage returns
  // out of log files. install_one tests for it to decide whether a progress line needs ending.
  if (!::isatty(2)) return {};
  return [code](std::int64_t done, std::int64_t total) {
    // The carriage return moves to the start of the line and no newline follows, so the next call
    // overwrites this one. The casts match %lld, as std::int64_t may be a plain long.
    std::fprintf(stderr, "\r%s: %lld / %lld bytes", code.c_str(), static_cast<long long>(done),
                 static_cast<long long>(total));
  };
}

// Turns codes into catalogue entries, all or nothing: with "de xx" the unknown xx yields no
// result, so de is not touched either. No result has two causes, an empty list that the caller
// does not accept (nothing printed) or an unknown code (already reported). Callers tell them apart
// by codes.empty(). A code given twice yields two entries.
std::optional<std::vector<mi::MacLanguageModel>> select(const std::vector<std::string>& codes, bool all_when_empty) {
  auto entries = mi::catalog();
  if (codes.empty()) return all_when_empty ? std::optional(entries) : std::nullopt;
  std::vector<mi::MacLanguageModel> out;
  for (const auto& c : codes) {
    auto e = mi::find_entry(entries, c);
    if (!e) {
      std::cerr << "quorvel: unknown language: " << c << "\n";
      return std::nullopt;
    }
    out.push_back(*e);
  }
  return out;
}

// Collects the rows as JSON first and uses them for both outputs, so the text form reads its
// values back from the same rows and cannot disagree with --json.
int run_list(bool json) {
  const fs::path root = model_root();
  ordered_json rows = ordered_json::array();
  for (const auto& e : mi::catalog()) {
    const bool installed = mi::resolved_model(e, root).has_value();
    // A model that is not installed gets an installed_size of 0 without its size being looked up;
    // the text output then shows the download size instead.
    rows.push_back({{"code", e.code},
                    {"package", e.package},
                    {"version", e.version},
                    {"installed", installed},
                    {"installed_size", installed ? mi::model_size(e, root) : 0},
                    {"download_size", e.compressed_size}});
  }
  if (json) {
    std::cout << ordered_json{{"model_root", root.string()}, {"models", rows}}.dump(2) << "\n";
    return 0;
  }
  std::cout << "Models in " << root.string() << ":\n";
  for (const auto& r : rows)
    std::cout << "  " << r["code"].get<std::string>() << "  " << r["package"].get<std::string>() << " "
              << r["version"].get<std::string>() << "  "
              << (r["installed"].get<bool>() ? "installed (" + mi::human_size(r["installed_size"].get<std::uint64_t>()) + ")"
                                             : "available (" + mi::human_size(r["download_size"].get<std::uint64_t>()) +
                                                   " download)")
              << "\n";
  return 0;
}

// Tries a system-wide copy first, unless --no-import was given, and installs from the catalogue
// only when the import returns nothing. The result is 0 or 1, which lets the caller combine
// several with a bitwise or.
int install_one(const mi::MacLanguageModel& e, bool allow_import) {
  const fs::path root = model_root();
  try {
    if (allow_import) {
      mi::cleanup_interrupted_installs(root);
      if (auto dir = mi::import_model_from_cli(e, root)) {
        std::cout << e.code << ": installed from the system-wide copy into " << dir->string() << "\n";
        return 0;
      }
    }
    mi::InstallOptions o;
    o.progress = progress_line(e.code);
    fs::path dir = mi::install_model(e, root, o);
    // Ends the line that progress_line keeps rewriting, so that the message below does not land
    // behind the byte counts on a terminal.
    if (o.progress) std::cerr << "\n";
    std::cout << e.code << ": installed into " << dir.string() << "\n";
    return 0;
  } catch (const mi::ModelInstallError& err) {
    return report("install " + e.code, err);
  }
}

// A catalogued archive copied in by hand, or a bundle directory with its manifest.
int install_from(const fs::path& from) {
  std::vector<fs::path> archives;
  std::error_code ec;
  if (fs::is_directory(from, ec)) {
    std::ifstream in(from / "manifest.json");
    // The false argument turns off parse exceptions. A missing or malformed manifest gives a
    // discarded value, for which is_object() is false, so it ends in the usage message below.
    auto manifest = nlohmann::json::parse(in, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("models") || !manifest["models"].is_array())
      return usage(from.string() + " has no bundle manifest.json");
    for (const auto& m : manifest["models"])
      if (m.contains("file") && m["file"].is_string()) {
        // File names come from the manifest, so each is joined to the directory only after
        // safe_relative_path has accepted it; a name it rejects is left out of the list.
        auto rel = mi::safe_relative_path(m["file"].get<std::string>());
        if (rel) archives.push_back(from / *rel);
      }
  } else {
    archives.push_back(from);
  }
  // One bad archive does not stop the others. Success never resets this value, so a single failure
  // is enough for a final status of 1.
  int status = 0;
  const auto entries = mi::catalog();
  for (const auto& archive : archives) {
    std::string digest;
    try {
      digest = mi::file_sha256(archive);
    } catch (const mi::ModelInstallError& err) {
      status = report("read " + archive.string(), err);
      continue;
    }
    // The archive is recognised by its SHA-256 alone, not by file name or manifest code, so a
    // renamed copy is still found. The pointer refers into entries, which must stay unchanged
    // while the loop runs.
    const mi::MacLanguageModel* entry = nullptr;
    for (const auto& e : entries)
      if (e.sha256 == digest) entry = &e;
    if (!entry) {
      std::cerr << "quorvel: " << archive.string() << " is not a catalogued model archive of this version\n";
      status = 1;
      continue;
    }
    try {
      fs::path dir = mi::install_model_from_file(*entry, model_root(), archive);
      std::cout << entry->code << ": installed into " << dir.string() << "\n";
    } catch (const mi::ModelInstallError& err) {
      status = report("install " + entry->code, err);
    }
  }
  return status;
}

// A missing model counts as a failure only if the user named it. With just de installed and
// intact, "verify" prints one line and returns 0, while "verify de it" also prints "it: not
// installed" and returns 1.
int run_verify(const std::vector<mi::MacLanguageModel>& entries, bool explicit_codes) {
  int status = 0;
  for (const auto& e : entries) {
    auto r = mi::verify_model(e, model_root());
    if (!r.installed) {
      if (explicit_codes) {
        std::cout << e.code << ": not installed\n";
        status = 1;
      }
      continue;
    }
    std::cout << e.code << ": " << (r.ok ? "ok" : r.reason) << "\n";
    if (!r.ok) status = 1;
  }
  return status;
}

// Puts one archive per entry into the output folder and writes the manifest last. The first
// failure returns at once, so this run writes a manifest only after every entry has passed its
// digest check.
int run_bundle(const fs::path& out, const std::optional<fs::path>& archives,
               const std::vector<mi::MacLanguageModel>& entries) {
  try {
    mi::make_private_dir(out);
  } catch (const std::exception&) {
    std::cerr << "quorvel: cannot create " << out.string() << "\n";
    return 1;
  }
  ordered_json models = ordered_json::array();
  for (const auto& e : entries) {
    const fs::path target = out / e.archive_file_name();
    // Written in the same folder as the target, so the rename stays within one file system. The
    // final name is not used until the digest has been checked.
    const fs::path part = out / (e.archive_file_name() + ".part");
    std::string origin;  // where the archive came from, for the user
    try {
      if (archives) {
        // A local copy (for example the source tree's models/) is taken only when it is
        // exactly the catalogued archive.
        const fs::path src = *archives / mi::source_archive_name(e);
        std::error_code ec;
        // The cheap tests come first, so a file of the wrong size is not hashed. If file_size
        // fails, it returns the largest unsigned value, which the cast turns into -1, and that
        // matches no positive size.
        if (!fs::exists(src, ec) || static_cast<std::int64_t>(fs::file_size(src, ec)) != e.compressed_size ||
            mi::file_sha256(src) != e.sha256) {
          std::cerr << "quorvel: " << src.string() << " is not the catalogued archive of " << e.code << "\n";
          return 1;
        }
        // Overwriting is needed because an earlier run that stopped halfway can leave a .part
        // file, on which a plain copy_file would fail.
        fs::copy_file(src, part, fs::copy_options::overwrite_existing);
        origin = "from " + src.string();
      } else if (auto shipped = mi::find_shipped_archive(e, mi::shipped_archive_dirs())) {
        // The installation or the build tree ships it: no network.
        fs::copy_file(*shipped, part, fs::copy_options::overwrite_existing);
        origin = "from " + shipped->string();
      } else {
        mi::download_archive(e, part, mi::HttpClient{}, progress_line(e.code));
        origin = "downloaded from " + e.url;
      }
      // Checks the bytes that were actually written, for all three sources, so a faulty copy is
      // caught as well as a faulty download. The throw lands in the handler below and skips the
      // rename.
      if (mi::file_sha256(part) != e.sha256) throw mi::ModelInstallError(mi::reason::kDigestMismatch);
      fs::rename(part, target);
    } catch (const mi::ModelInstallError& err) {
      return report("bundle " + e.code, err);
    } catch (const fs::filesystem_error&) {
      std::cerr << "quorvel: cannot write " << target.string() << "\n";
      return 1;
    }
    // install_from reads only "file" from these entries and finds the model by hashing the
    // archive; the other fields describe the content.
    models.push_back({{"code", e.code},
                      {"package", e.package},
                      {"version", e.version},
                      {"file", e.archive_file_name()},
                      {"sha256", e.sha256},
                      {"size", e.compressed_size}});
    std::cout << e.code << ": " << target.string() << " (" << origin << ")\n";
  }
  // The file name and the "models" key must match what install_from looks for. The temporary
  // stream is closed at the end of this statement, before the user is told to copy the folder.
  std::ofstream(out / "manifest.json") << ordered_json{{"schema", 1}, {"models", models}}.dump(2) << "\n";
  std::cout << "Copy " << out.string() << " to the other machine and run: quorvel models install --from DIR\n";
  return 0;
}

}  // namespace

// Leaves a value set by the user alone. The last argument must be 1: a variable that exists but is
// empty also gets the default, and with 0 setenv would keep the empty one.
void export_default_model_root() {
  const char* env = std::getenv("QUORVEL_MODEL_DIR");
  if (!env || !*env) ::setenv("QUORVEL_MODEL_DIR", mi::default_model_root().c_str(), 1);
}

int run_models_command(const std::vector<std::string>& args) {
  if (args.empty()) return usage("models needs a subcommand");
  const std::string sub = args[0];
  std::vector<std::string> codes;
  bool json = false, no_import = false;
  std::optional<fs::path> from, out, archives;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the current option. It captures i by reference, so the loop then
    // skips the value; at the end of the list it returns false and leaves the slot unset.
    auto value = [&](std::optional<fs::path>& slot) {
      if (i + 1 >= args.size()) return false;
      slot = args[++i];
      return true;
    };
    if (a == "--json") json = true;
    else if (a == "--no-import") no_import = true;
    else if (a == "--from") {
      if (!value(from)) return usage("--from needs a file or directory");
    } else if (a == "--out") {
      if (!value(out)) return usage("--out needs a directory");
    } else if (a == "--archives") {
      if (!value(archives)) return usage("--archives needs a directory");
    } else if (a.rfind("--", 0) == 0) return usage("unknown option " + a);
    else codes.push_back(a);
  }
  if (sub == "list") return run_list(json);
  if (sub == "install") {
    // Codes are refused together with --from because the archives themselves determine which
    // models are installed.
    if (from) return codes.empty() ? install_from(*from) : usage("install --from takes no CODE");
    auto entries = select(codes, false);
    // With no codes nothing has been printed yet, so the usage text follows with status 2;
    // otherwise select() has already named the unknown code and 1 is enough.
    if (!entries) return codes.empty() ? usage("install needs a CODE (ru, en, es, de, it)") : 1;
    int status = 0;
    // Goes on after a failed model; as each result is 0 or 1, the total is 1 once any of them
    // failed.
    for (const auto& e : *entries) status |= install_one(e, !no_import);
    return status;
  }
  if (sub == "remove") {
    auto entries = select(codes, false);
    if (!entries) return codes.empty() ? usage("remove needs a CODE") : 1;
    // Unlike install, this stops at the first failure: with "remove de it", an error on de leaves
    // it untried, while models removed earlier in the list stay removed.
    for (const auto& e : *entries) {
      try {
        mi::remove_model(e, model_root());
        std::cout << e.code << ": removed\n";
      } catch (const mi::ModelInstallError& err) {
        return report("remove " + e.code, err);
      }
    }
    return 0;
  }
  if (sub == "verify") {
    auto entries = select(codes, true);
    // Without codes the whole catalogue is checked, and the flag tells run_verify to pass over
    // models that are not installed.
    return entries ? run_verify(*entries, !codes.empty()) : 1;
  }
  if (sub == "bundle") {
    // Checked before the codes, since the folder has no default. Without codes the bundle covers
    // the whole catalogue.
    if (!out) return usage("bundle needs --out DIR");
    auto entries = select(codes, true);
    return entries ? run_bundle(*out, archives, *entries) : 1;
  }
  return usage("unknown models subcommand " + sub);
}

}  // namespace quorvel::cli
