// Feedback: the dialog and the report, written to the audit log without personal data.
#include "core/audit/logs.h"
#include "webapp/app.h"
#include "webapp/request_body.h"
#include "webapp/routes/routes.h"

namespace quorvel::webapp {

// Registers the dialog and the report handler. The report collects its field errors first and
// throws them together, so one answer lists them all; nothing is written to the audit log until
// those checks pass, and "ok" is sent only after write_feedback returns.
void register_feedback_routes(App& app) {
  app.server.Get("/feedback/modal", [&app](const httplib::Request& req, httplib::Response& res) {
    TemplateData ctx;
    auto trace = query_param(req, "trace_id");
    if (trace) ctx.set("trace_id", *trace);
    ctx.set("current_lang", current_lang());
    send_html(res, app.render("_modal_feedback.html", ctx));
  });

  app.server.Post("/feedback", [&app](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body;
    if (is_json_request(req)) {
      body = json_object_body(req);
    } else {
      body = nlohmann::json::object();
      // Form values become JSON strings, so the same field readers and checks below serve both
      // encodings.
      for (const auto& [k, v] : form_fields(req)) body[k] = v;
    }
    nlohmann::json errors = nlohmann::json::array();
    auto doc_id = read_string(body, "doc_id", errors, false);
    auto entity_text = read_string(body, "entity_text", errors);
    auto feedback_type = read_string(body, "feedback_type", errors);
    auto suggested = read_string(body, "suggested_token_type", errors, false);
    auto before = read_string(body, "surrounding_before", errors, false);
    auto after = read_string(body, "surrounding_after", errors, false);
    // Tests only a value that was read; a missing one already has its entry, so the field is not
    // reported twice.
    if (entity_text && entity_text->empty())
      errors.push_back(validation_error("entity_text", "String should have at least 1 character", "string_too_short"));
    if (feedback_type && *feedback_type != "missed_entity" && *feedback_type != "false_positive" &&
        *feedback_type != "wrong_token")
      errors.push_back(validation_error("feedback_type",
                                        "Input should be 'missed_entity', 'false_positive' or 'wrong_token'", "enum"));
    if (!errors.empty()) throw ValidationFailure(errors);

    audit::FeedbackArgs args;
    args.session_id = app.state.session_manager->current()->session_id;
    args.document_format = "docx";
    if (doc_id && !doc_id->empty()) {
      // The document only refines the report. With no doc_id, an unknown one, or a slot without a
      // parsed document, the format stays "docx" and no language hint is set here. The slot's
      // mutex covers the reads of parsed.
      if (SlotPtr slot = app.state.session_manager->find_slot(*doc_id)) {
        std::lock_guard lock(slot->mutex);
        if (slot->parsed) {
          args.document_format = slot->parsed->format;
          args.language_hint = slot->parsed->language_hint;
        }
      }
    }
    // Both optionals hold a value here, since a missing or mistyped required field has added an
    // error and thrown above.
    args.feedback_type = *feedback_type;
    args.entity_text = *entity_text;
    args.surrounding_before = before.value_or("");
    args.surrounding_after = after.value_or("");
    args.suggested_token_type = suggested;
    args.app_version = app.state.app_version;
    try {
      audit::write_feedback(args);
    } catch (const audit::ValidationError& e) {
      // A refusal by the audit log gets the same 422 shape as a field error, but with an empty
      // field name, as it concerns the report as a whole.
      throw ValidationFailure(nlohmann::json::array({validation_error("", e.what(), "value_error")}));
    }
    send_json(res, {{"status", "ok"}, {"feedback_type", *feedback_type}});
  });
}

}  // namespace quorvel::webapp
