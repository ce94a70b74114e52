// Manual masks: the type guess for a selection, the confirmation popup, applying one mask and
// replacing a slot's whole override list. Selected text travels only in request bodies.
#include <iostream>

#include "core/manual_mask/overrides.h"
#include "core/text/regex.h"
#include "core/text/unicode.h"
#include "webapp/app.h"
#include "webapp/crash_log.h"
#include "webapp/processing.h"
#include "webapp/request_body.h"
#include "webapp/routes/routes.h"
#include "webapp/routes/views.h"

namespace quorvel::webapp {

// Guesses a mask type from the selection's form alone. Order settles overlaps: "1234567890" fits
// both INN and Phone and becomes INN, while the eleven digits of "79001234567" fit only Phone.
// "12.05.2024" has no currency sign and Phone allows no dots, so it reaches Date. Text that fits
// nothing, including empty text, is "Custom".
std::string guess_selection_type(std::string_view text) {
  struct Guess {
    const char* type;
    Regex pattern;
  };
  // Tried in order; the first pattern found anywhere wins (anchored ones need the whole text).
  static const std::vector<Guess>* guesses = [] {
    // Built once, on the first call, and never deleted, so no destructor runs on it while the
    // process exits.
    auto* g = new std::vector<Guess>();
    g->push_back({"Amount", Regex(R"(\d[\d\s.,]*\s*[₽$€])")});
    g->push_back({"Email", Regex(R"(^\S+@\S+\.\S+\z)")});
    g->push_back({"INN", Regex(R"(^\d{10}\z|^\d{12}\z)")});
    g->push_back({"Phone", Regex(R"(^\+?[\d\s()\-]{6,}\z)")});
    g->push_back({"Date", Regex(R"(^\d{1,2}[./]\d{1,2}[./]\d{2,4}\z)")});
    g->push_back({"Address", Regex(R"((ул\.|улица|проспект|д\.\s*\d))", Regex::kCaseless)});
    return g;
  }();
  // Without trimming, " 1234567890" would fail the anchored INN pattern and be taken for a Phone,
  // which allows spaces.
  const std::string_view trimmed = unicode::trim(text);
  for (const auto& g : *guesses)
    if (g.pattern.contains(trimmed)) return g.type;
  return "Custom";
}

namespace {

// The body of the apply route: form fields per the page, JSON accepted too.
nlohmann::json apply_body(const httplib::Request& req) {
  // Both encodings end as one JSON object. Form offsets stay strings such as "12", which read_int
  // accepts as well as numbers.
  if (is_json_request(req)) return json_object_body(req);
  nlohmann::json body = nlohmann::json::object();
  for (const auto& [k, v] : form_fields(req)) body[k] = v;
  return body;
}

}  // namespace

// Registers the guess, popup, single-mask and replace-all routes. The last two change the slot's
// overrides under its mutex, mark it as processing, release the lock and call rerun_slot before
// answering from the slot. The first two change no slot.
void register_manual_mask_routes(App& app) {
  app.server.Post(R"(/preview/([^/]+)/manual-mask/guess)", [&app](const httplib::Request& req,
                                                                   httplib::Response& res) {
    nlohmann::json errors = nlohmann::json::array();
    nlohmann::json body = json_object_body(req);
    auto text = read_string(body, "text", errors);
    if (!errors.empty()) throw ValidationFailure(errors);
    // The returned slot is not used: the guess depends on the text alone.
    require_slot(app, req.matches[1]);
    send_json(res, {{"type", guess_selection_type(*text)}});
  });

  app.server.Post("/preview/manual-mask/popup", [&app](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json errors = nlohmann::json::array();
    nlohmann::json body = json_object_body(req);
    auto type = read_string(body, "suggested_type", errors);
    auto start = read_int(body, "start", errors);
    auto end = read_int(body, "end", errors);
    auto doc_id = read_string(body, "doc_id", errors);
    auto block_id = read_string(body, "block_id", errors);
    // Must stay ahead of the dereferences below, since each failed reader has returned nullopt.
    if (!errors.empty()) throw ValidationFailure(errors);
    TemplateData ctx;
    ctx.set("suggested_type", *type);
    ctx.set("start", std::to_string(*start));
    ctx.set("end", std::to_string(*end));
    ctx.set("doc_id", *doc_id);
    ctx.set("block_id", *block_id);
    ctx.set("token", app.state.session_manager->current()->token);
    ctx.set("current_lang", current_lang());
    // The choices of the type list, the guess selected (mustache cannot compare).
    TemplateList options;
    for (const char* t : {"Person", "Company", "Address", "Date", "Email", "Phone", "INN", "Amount", "Custom"}) {
      TemplateData o;
      o.set("value", std::string(t));
      o.set("label", app.state.catalogs->t(std::string("mask.type.") + t));
      // A suggested type outside this list leaves no option marked as selected.
      o.set("selected", *type == t);
      options.push_back(o);
    }
    ctx.set("type_options", options);
    send_html(res, app.render("_sel_popup.html", ctx));
  });

  app.server.Post(R"(/preview/([^/]+)/manual-mask)", [&app](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json errors = nlohmann::json::array();
    nlohmann::json body = apply_body(req);
    auto block_id = read_string(body, "block_id", errors);
    auto start = read_int(body, "start", errors);
    auto end = read_int(body, "end", errors);
    auto type = read_string(body, "token_type", errors);
    if (!errors.empty()) throw ValidationFailure(errors);
    SlotPtr slot = require_slot(app, req.matches[1]);

    std::optional<ParsedDocument> parsed;
    {
      // The document is copied under the lock so that the offset work below can run without it.
      // When the text has been released, or was never parsed, parsed stays empty and the input
      // file is parsed again.
      std::lock_guard lock(slot->mutex);
      if (!slot->text_released) parsed = slot->parsed;
    }
    if (!parsed) {
      std::filesystem::path input;
      {
        // Only the path is read under the lock; parsing the file would otherwise block other users
        // of the slot for its whole duration.
        std::lock_guard lock(slot->mutex);
        input = slot->input_path;
      }
      try {
        parsed = parse_document(input);
      } catch (const std::exception& e) {
        // Logged inside the handler, where current_exception still refers to the failure. The
        // client gets only a general message.
        log_processing_crash(app, slot, "manual_mask", std::current_exception());
        throw HttpError(500, "processing failed");
      }
    }
    std::optional<manual_mask::ManualOverride> added;
    try {
      // Turns the block-relative start and end into an override against the parsed document; an
      // invalid_argument from it becomes a 422 carrying its message.
      added = manual_mask::ManualOverride::from_block_offset(*parsed, *block_id, *start, *end, *type);
    } catch (const std::invalid_argument& e) {
      throw HttpError(422, e.what());
    }
    {
      // Takes the session manager's mutex before the slot's; code that needs both must keep this
      // order, or two threads could deadlock.
      std::lock_guard manager_lock(app.state.session_manager->mutex());
      std::lock_guard lock(slot->mutex);
      // The list is read afresh here, not before parsing, so a mask added by another request in
      // the meantime is kept.
      auto list = slot->overrides;
      list.push_back(*added);
      slot->overrides = std::move(list);
      slot->status = "processing";
      slot->error.reset();
    }
    rerun_slot(app, slot, "manual_mask");
    answer_preview(app, req, res, slot->doc_id);
  });

  app.server.Post(R"(/apply-overrides/([^/]+))", [&app](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json body = json_object_body(req);
    nlohmann::json errors = nlohmann::json::array();
    std::vector<manual_mask::ManualOverride> overrides;
    if (!body.contains("overrides") || !body["overrides"].is_array()) {
      errors.push_back(validation_error("overrides", "Input should be a valid list", "list_type"));
    } else {
      // Goes through the whole list even after a failure, so every bad entry is reported. The
      // index is appended to its location: the third entry gives ["body", "overrides", 2].
      for (std::size_t i = 0; i < body["overrides"].size(); ++i) {
        try {
          overrides.push_back(manual_mask::override_from_json(body["overrides"][i]));
        } catch (const std::invalid_argument& e) {
          nlohmann::json err = validation_error("overrides", e.what(), "value_error");
          err["loc"].push_back(i);
          errors.push_back(err);
        }
      }
    }
    // One bad entry refuses the whole request, before the slot is looked up or changed.
    if (!errors.empty()) throw ValidationFailure(errors);
    SlotPtr slot = require_slot(app, req.matches[1]);
    {
      std::lock_guard lock(slot->mutex);
      // Replaces the list instead of adding to it, so an empty array removes all overrides.
      slot->overrides = std::move(overrides);
      slot->status = "processing";
      slot->error.reset();
    }
    rerun_slot(app, slot, "apply_overrides");
    // Taken again after the rerun and held to the end of the handler, so the status, entity count,
    // text and mapping in the answer belong to the same state of the slot.
    std::lock_guard lock(slot->mutex);
    nlohmann::ordered_json summary = nlohmann::ordered_json::object();
    for (const auto& [token, surfaces] : slot->result->token_mapping_summary) summary[token] = surfaces;
    // An ordered_json keeps keys in insertion order; a plain json object would sort them by name.
    nlohmann::ordered_json out;
    out["status"] = slot->status;
    out["entities"] = slot->result->entities.size();
    out["text_anonymized"] = slot->anonymized_text;
    out["mapping_summary"] = summary;
    res.status = 200;
    res.set_content(out.dump(), "application/json");
  });
}

}  // namespace quorvel::webapp
