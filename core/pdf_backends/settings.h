// Which PDF backend serves a document: the distribution configuration file (TOML) and the
// QUORVEL_* environment variables, resolved anew for every PDF operation (nothing is cached).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::array<std::string_view, 2> SUPPORTED_PDF_BACKENDS = {"mupdf", "textlayer_qpdf"};
inline constexpr std::array<std::string_view, 2> SUPPORTED_DISTRIBUTIONS = {"package-index", "rov-oza-dov"};

using EnvMap = std::map<std::string, std::string>;

struct PdfBackendSettings {
  std::string backend;
  std::string distribution;
  bool allow_fallback = true;

  // Reads QUORVEL_DISTRIBUTION_CONFIG, QUORVEL_DISTRIBUTION, QUORVEL_PDF_BACKEND and
  // QUORVEL_ALLOW_PDF_BACKEND_FALLBACK from `env`, or from the process environment when
  // absent. Throws UnsupportedFormatError with the fixed validation messages.
  static PdfBackendSettings from_env(const std::optional<EnvMap>& env = std::nullopt);

  bool operator==(const PdfBackendSettings&) const = default;
};

// "1", "on", "yes", "true" after trimming and lower-casing; anything else is false.
bool is_truthy_flag(std::string_view value);

}  // namespace quorvel
