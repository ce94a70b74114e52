// Detector settings: the settings dialog (detectors by language, then category), detector
// switches on the application's one registry (kept until the application stops), strict mode
// (saved to the settings file), the native app's settings pane and opening the logs folder.
#include <iostream>

#include "webapp/app.h"
#include "webapp/detector_settings.h"
#include "webapp/matter.h"
#include "webapp/request_body.h"
#include "webapp/routes/routes.h"
#include "webapp/routes/views.h"
#include "webapp/settings.h"
#include "webapp/system_opener.h"

namespace quorvel::webapp {

namespace {

// The flat detector list and the grouped one both go through here, so a template finds the same
// keys in either.
TemplateData item_view(const DetectorItem& item) {
  TemplateData d;
  d.set("name", item.name);
  d.set("label", item.label);
  d.set("enabled", item.enabled);
  d.set("required", item.required);
  d.set("tier", item.tier);
  d.set("category", item.category);
  d.set("language", item.language);
  return d;
}

// The wanted state of a toggle: JSON {"enabled": bool}, or the form field "enabled" being
// exactly "1", "on", "yes" or "true" (absent: false).
bool wanted_state(const httplib::Request& req) {
  if (is_json_request(req)) {
    // Parsing with exceptions off turns malformed JSON into a discarded value. Bad syntax, a
    // non-object, a missing key and a non-boolean such as 1 or "true" in quotes therefore end in
    // the same validation failure.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean())
      throw ValidationFailure(nlohmann::json::array(
          {validation_error("enabled", "body must be a JSON object with a boolean \"enabled\"", "bool_type")}));
    return body["enabled"].get<bool>();
  }
  auto fields = form_fields(req);
  auto it = fields.find("enabled");
  if (it == fields.end()) return false;
  // The match is exact and case-sensitive: "on" switches the detector on, while "On", "0" and an
  // empty value count as off without an error.
  return it->second == "1" || it->second == "on" || it->second == "yes" || it->second == "true";
}

}  // namespace

void register_settings_routes(App& app) {
  app.server.Get("/settings/modal", [&app](const httplib::Request&, httplib::Response& res) {
    SessionPtr session = app.state.session_manager->current();
    // One list taken from the registry feeds both the flat view and the groups, so the two agree
    // even if a toggle arrives while the dialog is being built.
    const auto items = detector_items(*app.state.detector_registry);
    TemplateData ctx;
    TemplateList all;
    for (const auto& item : items) all.push_back(item_view(item));
    TemplateList languages;
    // The nesting is built from the inside out: a category gets its detector views before it joins
    // its language, and a language gets its categories before it joins the list.
    for (const auto& group : detector_groups(items)) {
      TemplateList categories;
      for (const auto& [cat, members] : group.categories) {
        TemplateList views;
        for (const auto& item : members) views.push_back(item_view(item));
        TemplateData c;
        c.set("key", std::string(cat->key));
        c.set("label", app.state.catalogs->t(cat->label_key));
        c.set("detectors", views);
        categories.push_back(c);
      }
      TemplateData l;
      // A group without a language has an empty string here; the template receives the code "any"
      // in its place.
      l.set("code", group.language.empty() ? std::string("any") : group.language);
      l.set("label", app.state.catalogs->t(group.label_key));
      l.set("categories", categories);
      languages.push_back(l);
    }
    ctx.set("detectors", all);
    ctx.set("detector_languages", languages);
    ctx.set("strict_mode", app.state.session_manager->strict_mode());
    const MatterLimits limits = load_matter_limits();
    ctx.set("matter_max_files", std::to_string(limits.max_files));
    // Shifting right by 20 divides by 1,048,576, so 209,715,200 bytes show as 200, and a fraction
    // of a megabyte is dropped.
    ctx.set("matter_max_total_mb", std::to_string(limits.max_total_bytes >> 20));
    ctx.set("matter_parallel_files", std::to_string(limits.parallel_files));
    fill_terms_context(ctx, session);
    // Language-model rows arrive with the model catalogue; none in this build.
    ctx.set("languages", TemplateList());
    ctx.set("mac_app", app.state.mac_app);
    ctx.set("updates_configured", false);
    ctx.set("auto_update_check", false);
    // The saved pane is loaded for the native app alone; a browser starts on "detection".
    ctx.set("settings_pane", app.state.mac_app ? settings::load_settings_pane() : std::string("detection"));
    ctx.set("token", session->token);
    ctx.set("current_lang", current_lang());
    ctx.set("csrf_token", session->csrf_token);
    send_html(res, app.render("_modal_settings.html", ctx));
  });

  app.server.Post(R"(/detector/([^/]+)/toggle)", [&app](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    // The body is read before the detector is looked up, so a malformed JSON body is reported as
    // such even when the name is unknown.
    const bool enabled = wanted_state(req);
    if (!app.state.detector_registry->find(name)) throw HttpError(404, "detector not found");
    try {
      if (enabled)
        app.state.detector_registry->enable(name);
      else
        app.state.detector_registry->disable(name);
    } catch (const std::out_of_range&) {
      // A name the registry rejects during the change gets the same 404 as one the lookup above
      // did not find.
      throw HttpError(404, "detector not found");
    }
    send_json(res, {{"name", name}, {"enabled", enabled}});
  });

  app.server.Post("/settings/strict-mode/toggle", [&app](const httplib::Request&, httplib::Response& res) {
    bool value;
    {
      // Reading and flipping happen under one lock, so two toggles at once flip the value twice
      // instead of both writing the same result. The settings file is written after the lock is
      // released.
      std::lock_guard lock(app.state.session_manager->mutex());
      value = !app.state.session_manager->strict_mode();
      app.state.session_manager->set_strict_mode(value);
    }
    settings::save_strict_mode(value);
    res.status = 204;
    // The 204 answer has no body; htmx raises the event named in this header, which lets the page
    // react to the change.
    res.set_header("HX-Trigger", "quorvel:strict-changed");
  });

  // The matter's limits: saved to the settings file; the next upload reads them, and the
  // number of documents run at once changes at once.
  app.server.Post("/settings/matter-limits", [&app](const httplib::Request& req, httplib::Response& res) {
    MatterLimits limits;
    try {
      limits = parse_matter_limits(form_fields(req));
    } catch (const std::invalid_argument& e) {
      // The exception's text is used as the field name in the validation error, so what
      // parse_matter_limits throws must keep naming the field.
      throw ValidationFailure(
          nlohmann::json::array({validation_error(e.what(), "a whole number within the allowed range", "int_range")}));
    }
    // Saving comes first: if it throws, the running queue keeps its old number of parallel
    // documents.
    save_matter_limits(limits);
    app.state.processing_queue->set_parallel(limits.parallel_files);
    send_json(res, {{"matter_max_files", limits.max_files},
                    {"matter_max_total_mb", limits.max_total_bytes >> 20},
                    {"matter_parallel_files", limits.parallel_files}});
  });

  app.server.Post("/settings/pane", [&app](const httplib::Request& req, httplib::Response& res) {
    if (!app.state.mac_app) throw HttpError(404, "not found");
    auto fields = form_fields(req);
    auto it = fields.find("pane");
    if (it == fields.end()) throw HttpError(400, "missing settings pane");
    const std::string& pane = it->second;
    // The name is stored and later handed to the dialog's template, so a pane outside these four
    // is refused before it reaches the settings file.
    if (pane != "privacy" && pane != "updates" && pane != "detection" && pane != "languages")
      throw HttpError(400, "unknown settings pane");
    settings::save_settings_pane(pane);
    res.status = 204;
  });

  app.server.Post("/settings/open-logs-folder", [&app](const httplib::Request&, httplib::Response& res) {
    const auto folder = logs_folder(app.state.mac_app);
    std::error_code ec;
    // The error code overload keeps a failed creation from throwing. The answer is 204 even when
    // the opener does not start; that shows on stderr alone.
    std::filesystem::create_directories(folder, ec);
    if (!open_folder_detached(folder)) std::cerr << "quorvel: could not start the folder opener\n";
    res.status = 204;
  });
}

}  // namespace quorvel::webapp
