/*
 * Turns an optional TOML file plus environment variables into one validated choice of
 * distribution, backend and fallback permission. The distribution is settled first, because the
 * default backend and the default fallback permission both follow from it. Values from the file
 * are looked up before variables, and the combination is checked last, once all three are known.
 * An unreadable file, a wrongly typed field or an unsupported value ends in an
 * UnsupportedFormatError, so a caller never gets half-resolved settings.
 */
#include "core/pdf_backends/settings.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <toml++/toml.h>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {

namespace {

// Trims ASCII and Unicode white space, as the configuration values are trimmed.
std::string trimmed(std::string_view s) { return std::string(unicode::trim(s)); }

std::string in_quotes(std::string_view value) { return "'" + std::string(value) + "'"; }

UnsupportedFormatError config_error(const std::string& message) { return UnsupportedFormatError(message); }

class Environment {
 public:
  // Keeps a reference, not a copy, so the optional passed in must outlive this object. A map that
  // is present replaces the process environment completely: a name missing from it is not looked
  // up there.
  explicit Environment(const std::optional<EnvMap>& env) : env_(env) {}
  std::optional<std::string> get(const std::string& name) const {
    if (env_) {
      auto it = env_->find(name);
      if (it == env_->end()) return std::nullopt;
      return it->second;
    }
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  }

 private:
  const std::optional<EnvMap>& env_;
};

toml::table read_config(const std::string& path) {
  std::string bytes;
  try {
    bytes = io::read_file(path);
  } catch (const std::system_error& e) {
    throw config_error("failed to read PDF distribution config: [Errno " + std::to_string(e.code().value()) + "] " +
                       e.code().message() + ": " + in_quotes(path));
  }
  // Checked ahead of the parser so that bad encoding gets its own message instead of a syntax
  // error with a line and column.
  if (!utf8::is_valid(bytes))
    throw config_error("failed to read PDF distribution config: " + in_quotes(path) + " is not valid UTF-8");
  try {
    return toml::parse(bytes, path);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    throw config_error("failed to read PDF distribution config: " + std::string(e.description()) + " (at line " +
                       std::to_string(where.line) + ", column " + std::to_string(where.column) + ")");
  }
}

// A string field of the file, trimmed; nullopt when the key is absent.
std::optional<std::string> string_field(const toml::table& config, std::string_view key) {
  const toml::node* node = config.get(key);
  if (!node) return std::nullopt;
  // A key of another type is an error rather than being treated as absent, so a mistyped setting
  // cannot silently fall back to a default.
  if (!node->is_string())
    throw config_error("PDF distribution config field " + in_quotes(key) + " must be a string");
  return trimmed(*node->value<std::string>());
}

template <std::size_t N>
bool is_one_of(const std::string& value, const std::array<std::string_view, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace

bool is_truthy_flag(std::string_view value) {
  // For example " Yes " becomes "yes" and is true, while "y", "enabled" and an empty value are
  // false.
  const std::string v = unicode::to_lower(unicode::trim(value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

PdfBackendSettings PdfBackendSettings::from_env(const std::optional<EnvMap>& env_map) {
  const Environment env(env_map);

  // 1. The configuration file, when named.
  toml::table config;
  bool config_present = false;
  // An unset variable and one holding only white space both mean no file. The table then stays
  // empty and the field lookups below find nothing.
  const std::string config_path = trimmed(env.get("QUORVEL_DISTRIBUTION_CONFIG").value_or(""));
  if (!config_path.empty()) {
    config = read_config(config_path);  // a TOML document is always a table
    config_present = true;
  }

  // 2. Distribution.
  std::string distribution = string_field(config, "distribution").value_or("");
  // The variable counts only when the file gives no distribution or a blank one. A blank variable
  // passes value_or unchanged, which is why the default is applied again on the next line.
  if (distribution.empty()) distribution = trimmed(env.get("QUORVEL_DISTRIBUTION").value_or("package-index"));
  if (distribution.empty()) distribution = "package-index";
  if (!is_one_of(distribution, SUPPORTED_DISTRIBUTIONS))
    throw config_error("unsupported distribution " + in_quotes(distribution));

  // 3. Default backend.
  const std::string default_backend = distribution == "rov-oza-dov" ? "textlayer_qpdf" : "mupdf";

  // 4. Backend: the file decides when it is present; the variable only without a file.
  std::string backend = string_field(config, "pdf_backend").value_or("");
  // A file without pdf_backend therefore leads to the default backend, even if QUORVEL_PDF_BACKEND
  // is set.
  if (!config_present) backend = trimmed(env.get("QUORVEL_PDF_BACKEND").value_or(default_backend));
  if (backend.empty()) backend = default_backend;
  if (!is_one_of(backend, SUPPORTED_PDF_BACKENDS)) throw config_error("unsupported PDF backend " + in_quotes(backend));

  // 5. Fallback flag.
  bool allow_fallback = distribution != "rov-oza-dov";
  // Unlike the backend, this flag still falls back to its variable when a file is present but
  // lacks the key. A string in the file is read by the same rule as the variable, so an unknown
  // word means false.
  if (const toml::node* flag = config.get("allow_pdf_backend_fallback")) {
    if (flag->is_boolean()) {
      allow_fallback = *flag->value<bool>();
    } else if (flag->is_string()) {
      allow_fallback = is_truthy_flag(*flag->value<std::string>());
    } else {
      throw config_error("PDF distribution config field 'allow_pdf_backend_fallback' must be a boolean");
    }
  } else if (auto value = env.get("QUORVEL_ALLOW_PDF_BACKEND_FALLBACK")) {
    allow_fallback = is_truthy_flag(*value);
  }

  // 6, 7. The desktop distribution's constraints.
  if (distribution == "rov-oza-dov" && backend == "mupdf")
    throw config_error("rov-oza-dov distribution cannot use the mupdf backend");
  // The default for this distribution is already false, so this fires only when the file or the
  // variable turned fallback on explicitly.
  if (distribution == "rov-oza-dov" && allow_fallback)
    throw config_error("rov-oza-dov distribution must disable PDF backend fallback");

  // The initialisers follow the member order. Backend and distribution are both strings, so
  // swapping them would still compile.
  return PdfBackendSettings{backend, distribution, allow_fallback};
}

}  // namespace quorvel
