// The network status of the top bar and the update probe against the version manifest. The
// probe is the only network access of the web application: at most once per start, never in
// the desktop backend, never when QUORVEL_NO_UPDATE_CHECK is "1" or no manifest address is
// configured.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/io/http_client.h"
#include "webapp/templates.h"

namespace quorvel::webapp {

struct AppState;

struct NetworkStatus {
  std::string state;      // "online_uptodate", "update_available", "update_failed", "offline"
  std::string indicator;  // a coloured circle
  std::string banner;
  std::optional<std::string> latest_version;
  std::optional<nlohmann::json> update_payload;  // the whole manifest

  bool update_available() const { return state == "update_available"; }
  std::string color() const;
  std::string label_key() const;
  std::string label() const;
  bool operator==(const NetworkStatus&) const = default;
};

NetworkStatus offline_status();
NetworkStatus update_available_status(const std::string& version, const nlohmann::json& manifest);
NetworkStatus up_to_date_status(const std::string& version, const nlohmann::json& manifest);
// The short reason: the text before the first ":", trimmed ("обновление недоступно" when
// empty), cut to 77 characters and "…" when longer than 80.
NetworkStatus update_failed_status(const std::string& reason);

// The manifest address: QUORVEL_VERSION_URL when set, else the build's setting
// (QUORVEL_VERSION_URL in CMake; empty by default: no probe).
std::string version_manifest_url();

using ManifestFetch = std::function<io::HttpResult(const std::string& url)>;

// Steps of the probe; `fetch` defaults to a GET with a 2-second limit. The program's own
// version is app_version().
NetworkStatus probe(const std::optional<std::string>& url = std::nullopt, const ManifestFetch& fetch = {});

// The status to show, without network access (failure marker first, then the stored status).
NetworkStatus current_status(const AppState* state);

// The offered version of a manifest: "version", else "latest" when "version" is missing or
// empty; nullopt when neither is a non-empty string.
std::optional<std::string> offered_version(const nlohmann::json& manifest);

// "network", "update_available", "update_version", "update_notes_url" of the page context.
void add_network_context(TemplateData& ctx, const AppState& state);

}  // namespace quorvel::webapp
