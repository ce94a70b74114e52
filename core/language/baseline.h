// The always-on languages. Told apart by script (Cyrillic against Latin), they need no
// document hint; the add-on languages "es", "de" and "it" do.
#pragma once

#include <array>
#include <string_view>

namespace quorvel::language {

inline constexpr std::array<std::string_view, 2> BASELINE_LANGUAGES = {"ru", "en"};

inline bool is_baseline_language(std::string_view code) {
  for (auto c : BASELINE_LANGUAGES)
    if (c == code) return true;
  return false;
}

}  // namespace quorvel::language
