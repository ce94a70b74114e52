// Language models in the settings: the rows of the model download manager, download,
// cancel and remove per language, the onboarding dialog and the top-bar status. Routes
// never wait for a download; the page polls the row while it runs.
//
// The page's own installation (the desktop application, or `quorvel serve` with a manager
// attached) delivers models through the manager. Without a manager, no language can be
// installed from the page: the manager-only routes answer 404 "not found" (503 in the
// desktop application, where a manager is expected) and the per-language ones 404
// "unknown language".
#include <stdexcept>

#include "core/model_install/install_error.h"
#include "core/model_install/manager.h"
#include "webapp/app.h"
#include "webapp/model_rows.h"
#include "webapp/routes/routes.h"

namespace quorvel::webapp {

namespace {

namespace mi = quorvel::model_install;

// The manager for a manager-only route.
mi::MacModelManager& manager_or_throw(App& app) {
  if (app.state.model_manager) return *app.state.model_manager;
  if (app.state.mac_app) throw HttpError(503, "model manager unavailable");
  throw HttpError(404, "not found");
}

// Runs a keyed manager operation with the route's error mapping.
template <typename F>
auto keyed(const char* conflict_detail, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::invalid_argument&) {
    throw HttpError(404, "unknown language");
  } catch (const mi::ModelInstallError&) {
    throw HttpError(409, conflict_detail);
  }
}

void send_row(App& app, httplib::Response& res, const nlohmann::ordered_json& row, bool removed = false) {
  TemplateData ctx;
  ctx.set("lang", language_row_view(row, *app.state.catalogs));
  ctx.set("token", app.state.session_manager->current()->token);
  send_html(res, app.render("_language_row.html", ctx));
  const std::string trigger = removed ? std::string("quorvel:models-changed") : row_trigger(row);
  if (!trigger.empty()) res.set_header("HX-Trigger", trigger);
}

TemplateData rows_context(App& app, mi::MacModelManager& manager) {
  TemplateData ctx;
  // Each row also as "lang", so the row template serves as the list's partial.
  TemplateList languages;
  for (const auto& row : manager.rows()) {
    TemplateData view = language_row_view(row, *app.state.catalogs);
    TemplateData item = view;
    item.set("lang", view);
    languages.push_back(item);
  }
  ctx.set("languages", languages);
  ctx.set("token", app.state.session_manager->current()->token);
  ctx.set("current_lang", current_lang());
  return ctx;
}

}  // namespace

void register_language_model_routes(App& app) {
  app.server.Get("/settings/languages/onboarding", [&app](const httplib::Request&, httplib::Response& res) {
    auto& manager = manager_or_throw(app);
    if (app.state.model_onboarding_dismissed || manager.has_installed_model()) return send_html(res, "");
    send_html(res, app.render("_modal_model_onboarding.html", rows_context(app, manager)));
  });

  app.server.Get("/settings/languages/modal", [&app](const httplib::Request&, httplib::Response& res) {
    auto& manager = manager_or_throw(app);
    send_html(res, app.render("_modal_language_models.html", rows_context(app, manager)));
  });

  app.server.Get("/settings/languages/status", [&app](const httplib::Request&, httplib::Response& res) {
    auto& manager = manager_or_throw(app);
    TemplateData ctx;
    ctx.set("model_status", model_status_view(model_status(manager.rows())));
    ctx.set("session_token", app.state.session_manager->current()->token);
    send_html(res, app.render("_model_status.html", ctx));
  });

  app.server.Post("/settings/languages/onboarding/basic", [&app](const httplib::Request&, httplib::Response& res) {
    manager_or_throw(app);
    app.state.allow_missing_language_models = true;
    app.state.model_onboarding_dismissed = true;
    send_html(res, "");
  });

  // Without a manager no code is installable from the page.
  auto manager_for_code = [&app]() -> mi::MacModelManager& {
    if (app.state.model_manager) return *app.state.model_manager;
    if (app.state.mac_app) throw HttpError(503, "model manager unavailable");
    throw HttpError(404, "unknown language");
  };

  app.server.Post(R"(/settings/languages/([^/]+)/download)",
                  [&app, manager_for_code](const httplib::Request& req, httplib::Response& res) {
                    auto& manager = manager_for_code();
                    const std::string code = req.matches[1];
                    keyed("model operation in progress", [&] { manager.start(code); });
                    send_row(app, res, keyed("", [&] { return manager.row(code); }));
                  });

  app.server.Get(R"(/settings/languages/([^/]+)/status)",
                 [&app, manager_for_code](const httplib::Request& req, httplib::Response& res) {
                   auto& manager = manager_for_code();
                   const std::string code = req.matches[1];
                   send_row(app, res, keyed("", [&] { return manager.row(code); }));
                 });

  app.server.Post(R"(/settings/languages/([^/]+)/cancel)", [&app](const httplib::Request& req, httplib::Response& res) {
    auto& manager = manager_or_throw(app);
    const std::string code = req.matches[1];
    keyed("model operation in progress", [&] { manager.cancel(code); });
    send_row(app, res, keyed("", [&] { return manager.row(code); }));
  });

  app.server.Post(R"(/settings/languages/([^/]+)/remove)", [&app](const httplib::Request& req, httplib::Response& res) {
    auto& manager = manager_or_throw(app);
    const std::string code = req.matches[1];
    keyed("model cannot be removed", [&] { manager.remove(code); });
    send_row(app, res, keyed("", [&] { return manager.row(code); }), /*removed=*/true);
  });
}

}  // namespace quorvel::webapp
