/*
 * Finds out whether a newer release is offered and prepares the answer for the page. probe fetches
 * the manifest and builds a status; current_status later picks between the stored status and a
 * recorded update failure without touching the network; add_network_context writes the pick into
 * the template data. The state string is the key to it all: colour, label and the update flag are
 * derived from it. A failed fetch or an unusable manifest ends in the offline status rather than
 * an error.
 */
#include "webapp/network_status.h"

#include <cstdlib>
#include <iostream>

#include "core/text/utf8.h"
#include "webapp/app.h"
#include "webapp/release_version.h"

#ifndef QUORVEL_DEFAULT_VERSION_URL
#define QUORVEL_DEFAULT_VERSION_URL ""
#endif

namespace quorvel::webapp {

namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  // The first search has found a non-blank character, so the last one exists too and the length is
  // at least 1.
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::string NetworkStatus::color() const {
  if (state == "online_uptodate") return "green";
  if (state == "update_available") return "blue";
  if (state == "update_failed" || state == "offline") return "amber";
  // Any state not named above ends up red, with the matching "no network" key in label_key.
  return "red";
}

std::string NetworkStatus::label_key() const {
  if (state == "online_uptodate") return "network.online_uptodate";
  if (state == "update_available") return "network.update_available";
  if (state == "update_failed") return "network.update_failed";
  if (state == "offline") return "network.offline_ok";
  return "network.no_network";
}

std::string NetworkStatus::label() const {
  if (state == "online_uptodate") return "актуальная версия";
  // Offline must be tested before the banner, because offline_status fills the banner with a
  // longer sentence that would be returned instead.
  if (state == "offline") return "offline · модели локально";
  if (state == "update_available" || state == "update_failed" || !banner.empty()) return banner;
  // Reached only for another state with no banner: "no_network" is shown as "no network".
  std::string s = state;
  for (auto& c : s)
    if (c == '_') c = ' ';
  return s;
}

NetworkStatus offline_status() {
  return {"offline", "🟡", "Программа работает локально; проверка обновлений недоступна.", std::nullopt, std::nullopt};
}

NetworkStatus update_available_status(const std::string& version, const nlohmann::json& manifest) {
  return {"update_available", "🔵", "Доступно обновление " + version, version, manifest};
}

NetworkStatus up_to_date_status(const std::string& version, const nlohmann::json& manifest) {
  return {"online_uptodate", "🟢", "Версия актуальна.", version, manifest};
}

NetworkStatus update_failed_status(const std::string& reason) {
  // Without a colon, find gives npos and the whole reason is kept; "timeout: host x" is cut to
  // "timeout".
  std::string shortened = trim(reason.substr(0, reason.find(':')));
  if (shortened.empty()) shortened = "обновление недоступно";
  // Counted in code points, since cutting bytes could split a Cyrillic letter. 80 characters stay
  // whole; 81 become 77 plus the ellipsis.
  const std::u32string cps = utf8::to_u32(shortened);
  if (cps.size() > 80) shortened = utf8::from_u32(cps.substr(0, 77)) + "…";
  return {"update_failed", "🟡", "Не удалось обновить (" + shortened + ")", std::nullopt, std::nullopt};
}

std::string version_manifest_url() {
  // A variable that is set but blank still wins over the built-in address and gives an empty one,
  // which makes probe return without a request.
  if (const char* env = std::getenv("QUORVEL_VERSION_URL")) return trim(env);
  return QUORVEL_DEFAULT_VERSION_URL;
}

std::optional<std::string> offered_version(const nlohmann::json& manifest) {
  if (!manifest.is_object()) return std::nullopt;
  for (const char* key : {"version", "latest"}) {
    auto it = manifest.find(key);
    // A "version" of the wrong type, such as the number 5, is passed over like a missing one, and
    // "latest" gets its turn.
    if (it != manifest.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return std::nullopt;
}

NetworkStatus probe(const std::optional<std::string>& given, const ManifestFetch& fetch) {
  // Only the exact value "1" turns the check off; this comes first, so it holds even for an
  // address passed by the caller.
  if (const char* off = std::getenv("QUORVEL_NO_UPDATE_CHECK"); off && std::string(off) == "1") return offline_status();
  const std::string url = given.value_or(version_manifest_url());
  if (url.empty()) return offline_status();  // no manifest configured: no request
  io::HttpResult r = fetch ? fetch(url) : io::http_get(url, io::HttpOptions{2000, 1 << 20});
  if (!r.ok) return offline_status();
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line tests.
  nlohmann::json manifest = nlohmann::json::parse(r.body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return offline_status();
  auto remote = offered_version(manifest);
  if (!remote) return offline_status();
  const std::string local = app_version();
  ReleaseVersion mine, theirs;
  // The two versions are parsed in separate blocks so that the log line names the one that was
  // invalid.
  try {
    mine = parse_release_version(local);
  } catch (const std::invalid_argument& e) {
    std::cerr << "invalid update version from " << url << " (local='" << local << "'): " << e.what() << "\n";
    return offline_status();
  }
  try {
    theirs = parse_release_version(*remote);
  } catch (const std::invalid_argument& e) {
    std::cerr << "invalid update version from " << url << " (remote='" << *remote << "'): " << e.what() << "\n";
    return offline_status();
  }
  // An equal or older offer counts as up to date, and the status then carries the manifest's
  // version, not the local one.
  if (theirs > mine) return update_available_status(*remote, manifest);
  return up_to_date_status(*remote, manifest);
}

NetworkStatus current_status(const AppState* state) {
  if (!state) return offline_status();
  // A failure record without a non-empty text reason is ignored, and the stored status is used.
  if (state->update_failure && state->update_failure->is_object()) {
    auto it = state->update_failure->find("reason");
    if (it != state->update_failure->end() && it->is_string() && !it->get<std::string>().empty()) {
      const std::string reason = it->get<std::string>();
      // This check goes first: a reason containing "not installed" shows as offline even when the
      // stored status offers an update.
      if (reason.find("not installed") != std::string::npos) return offline_status();
      // An update still on offer outranks the failure, so the page goes on showing it after a
      // failed attempt.
      if (state->network_status && state->network_status->update_available()) return *state->network_status;
      return update_failed_status(reason);
    }
  }
  return state->network_status.value_or(offline_status());
}

void add_network_context(TemplateData& ctx, const AppState& state) {
  const NetworkStatus status = current_status(&state);
  TemplateData network;
  network.set("state", status.state);
  network.set("indicator", status.indicator);
  network.set("banner", status.banner);
  network.set("color", status.color());
  network.set("label", status.label());
  network.set("label_key", status.label_key());
  network.set("update_available", status.update_available());
  ctx.set("network", network);
  ctx.set("update_available", status.update_available());
  // Not proof of an update: it also holds the manifest's version when the program is up to date.
  // Templates must test "update_available".
  ctx.set("update_version", status.latest_version.value_or(""));
  std::string notes;
  if (status.update_payload && status.update_payload->is_object()) {
    auto it = status.update_payload->find("notes_url");
    if (it != status.update_payload->end() && it->is_string()) {
      const std::string u = it->get<std::string>();
      // Only web addresses become the notes link; any other scheme or a relative path counts as no
      // notes.
      if (u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0) notes = u;
    }
  }
  if (notes.empty())
    ctx.set("update_notes_url", false);
  else
    ctx.set("update_notes_url", notes);
}

}  // namespace quorvel::webapp
