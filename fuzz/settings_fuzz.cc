// The per-user settings file on arbitrary bytes: every reader gives a valid value (defaults
// for anything it cannot use) and a save afterwards leaves a well-formed JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "webapp/settings.h"

using namespace quorvel;
namespace settings = quorvel::webapp::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Copies kept aside by the previous input's readers go first.
  const auto dir = fuzz::scratch_file("settings.json", "").parent_path();
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
  auto path = fuzz::scratch_file("settings.json", std::string_view(reinterpret_cast<const char*>(data), size));
  ::setenv("QUORVEL_SETTINGS_PATH", path.c_str(), 1);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto as_json = nlohmann::ordered_json::parse(bytes, nullptr, false);
  const bool usable = !as_json.is_discarded() && as_json.is_object();
  if (!settings::load_settings().is_object()) __builtin_trap();
  // An unusable file is moved aside intact, a usable one stays.
  std::size_t aside = 0;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    if (e.path().filename().string().rfind("settings.json.corrupt-", 0) != 0) continue;
    ++aside;
    std::ifstream kept(e.path(), std::ios::binary);
    std::stringstream ks;
    ks << kept.rdbuf();
    if (ks.str() != bytes) __builtin_trap();
    std::filesystem::remove(e.path());
  }
  if (aside != (usable ? 0u : 1u) || std::filesystem::exists(path) != usable) __builtin_trap();
  if (!usable) fuzz::scratch_file("settings.json", bytes);
  (void)settings::load_strict_mode();
  auto lang = settings::load_ui_language();
  if (lang && *lang != "ru" && *lang != "en") __builtin_trap();
  auto pane = settings::load_settings_pane();
  if (pane != "privacy" && pane != "updates" && pane != "detection" && pane != "languages") __builtin_trap();
  settings::save_strict_mode(true);
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto saved = nlohmann::ordered_json::parse(ss.str(), nullptr, false);
  if (saved.is_discarded() || !saved.is_object() || saved["strict_mode"] != true) __builtin_trap();
  return 0;
}
