/*
 * Reshapes language-model rows from JSON into what the templates and the page's event header need.
 * state_of supplies the state for the row view, the summary and the trigger, so a row without one
 * counts as "available" in all three. The summary takes two steps: model_status reduces the rows
 * to a small JSON object, and model_status_view turns exactly that object into template data.
 */
#include "webapp/model_rows.h"

#include <algorithm>
#include <cctype>

#include "webapp/i18n.h"

namespace quorvel::webapp {

namespace {

// Numbers are passed as their JSON text, so 42 becomes "42". Null, arrays and objects set nothing,
// leaving the key absent from the template data.
void set_json(TemplateData& d, const std::string& key, const nlohmann::ordered_json& v) {
  if (v.is_boolean())
    d.set(key, v.get<bool>());
  else if (v.is_string())
    d.set(key, v.get<std::string>());
  else if (v.is_number())
    d.set(key, v.dump());
}

// The default covers a missing key only; a ui_state that is not a string makes value() throw.
std::string state_of(const nlohmann::ordered_json& row) { return row.value("ui_state", std::string("available")); }

}  // namespace

TemplateData language_row_view(const nlohmann::ordered_json& row, Catalogs& catalogs) {
  TemplateData d;
  for (auto it = row.begin(); it != row.end(); ++it) set_json(d, it.key(), it.value());
  d.set("label", catalogs.t(row.value("label_key", std::string())));
  const std::string state = state_of(row);
  // All five flags are set each time, at most one of them true. A state outside this list leaves
  // them all false.
  for (const char* s : {"installed", "running", "cancelling", "failed", "available"})
    d.set(std::string("is_") + s, state == s);
  d.set("is_importing", row.value("install_phase", std::string()) == "importing");
  if (row.contains("reason_key") && row["reason_key"].is_string()) {
    const std::string key = row["reason_key"].get<std::string>();
    std::string text = catalogs.t(key);
    // A code newer than the catalogues still gets a readable text, never the bare key.
    if (text == key) text = catalogs.t("settings.lang.error.unexpected_failure");
    d.set("reason", text);
  }
  return d;
}

TemplateList language_rows_view(const nlohmann::ordered_json& rows, Catalogs& catalogs) {
  TemplateList list;
  for (const auto& r : rows) list.push_back(language_row_view(r, catalogs));
  return list;
}

nlohmann::json model_status(const nlohmann::ordered_json& rows) {
  nlohmann::json codes = nlohmann::json::array();
  bool downloading = false;
  long long sum = 0, count = 0;
  for (const auto& r : rows) {
    std::string code = r.value("code", std::string());
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
    // Read from its own field, not from the state, so a row can be listed as installed and counted
    // as downloading at once.
    if (r.value("installed", false)) codes.push_back(code);
    const std::string state = state_of(r);
    if (state == "running" || state == "cancelling") {
      downloading = true;
      // An active row without a whole-number percentage counts as 0 and still enters the mean,
      // pulling it down.
      long long p = r.contains("progress_percent") && r["progress_percent"].is_number_integer()
                        ? r["progress_percent"].get<long long>()
                        : 0;
      sum += std::clamp(p, 0LL, 100LL);
      ++count;
    }
  }
  nlohmann::json status = {{"installed_codes", codes}, {"downloading", downloading}, {"progress_percent", nullptr}};
  // Adding half the count rounds to nearest: 33 and 34 give (67 + 1) / 2 = 34. With no active row
  // the value stays null, which also avoids dividing by zero.
  if (count > 0) status["progress_percent"] = (sum + count / 2) / count;
  return status;
}

// Expects an object made by model_status: the keys are read with [] on a const object, which must
// not be used for a missing key.
TemplateData model_status_view(const nlohmann::json& status) {
  TemplateData d;
  TemplateList codes;
  for (const auto& c : status["installed_codes"]) codes.push_back(TemplateData(c.get<std::string>()));
  d.set("installed_codes", codes);
  d.set("has_installed", !status["installed_codes"].empty());
  d.set("downloading", status["downloading"].get<bool>());
  // Left unset for null, so a template can tell no download from one at 0, which arrives as the
  // text "0".
  if (!status["progress_percent"].is_null()) d.set("progress_percent", status["progress_percent"].dump());
  return d;
}

std::string row_trigger(const nlohmann::ordered_json& row) {
  const std::string state = state_of(row);
  // HX-Trigger takes several event names separated by commas; an installed row fires both. Failed
  // and available rows fire none.
  if (state == "installed") return "quorvel:model-installed, quorvel:models-changed";
  if (state == "running" || state == "cancelling") return "quorvel:models-changed";
  return "";
}

}  // namespace quorvel::webapp
