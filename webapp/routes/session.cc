// GET "/session/status" and POST "/session/reset".
#include "webapp/app.h"
#include "webapp/routes/routes.h"

namespace quorvel::webapp {

void register_session_routes(App& app) {
  app.server.Get("/session/status", [&app](const httplib::Request&, httplib::Response& res) {
    // The manager's mutex is held just long enough to copy the session pointer, the slot list and
    // the counters. The slot mutexes are taken one by one after it is released, so this handler
    // does not hold both kinds of lock together.
    SessionPtr session;
    std::vector<SlotPtr> slots;
    nlohmann::ordered_json counters = nlohmann::ordered_json::object();
    {
      std::lock_guard lock(app.state.session_manager->mutex());
      session = app.state.session_manager->current();
      slots = session->documents;
      for (const auto& [type, n] : session->core_session.mapping.counters) counters[std::string(label(type))] = n;
    }
    // The answer carries null when no document has a hint. Otherwise the first slot in document
    // order with a non-empty hint wins: for no hint, "de" and "en" the answer is "de".
    nlohmann::ordered_json hint = nullptr;
    for (const auto& slot : slots) {
      std::lock_guard lock(slot->mutex);
      if (slot->parsed && slot->parsed->language_hint && !slot->parsed->language_hint->empty()) {
        hint = *slot->parsed->language_hint;
        break;
      }
    }
    nlohmann::ordered_json body;
    body["session_id"] = session->session_id;
    body["document_count"] = slots.size();
    body["current_token_count_summary"] = counters;
    body["language_hint"] = hint;
    res.set_content(body.dump(), "application/json");
  });

  app.server.Post("/session/reset", [&app](const httplib::Request& req, httplib::Response& res) {
    if (is_hx_request(req)) {
      // "Clear": documents go, tokens and the token mapping stay.
      app.state.session_manager->clear_documents();
      TemplateData ctx = app.base_context(req);
      send_html(res, app.render("_empty.html", ctx));
      return;
    }
    // A request that does not come from htmx gets a full reset, and the values in the answer are
    // read from the session that reset returned.
    SessionPtr session = app.state.session_manager->reset();
    nlohmann::ordered_json body;
    body["session_id"] = session->session_id;
    body["token"] = session->token;
    body["csrf_token"] = session->csrf_token;
    res.set_content(body.dump(), "application/json");
  });
}

}  // namespace quorvel::webapp
