// View models shared by the route groups (mustache is logic-less: everything a template
// shows is prepared here).
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "webapp/session.h"
#include "webapp/templates.h"

namespace quorvel::webapp {
class App;

// "attachment; filename=..." for a download named `name`: an ASCII fallback and the UTF-8
// name (RFC 5987).
std::string attachment_disposition(const std::string& name);

// The slot of the current session, or HttpError 404 "document not found".
SlotPtr require_slot(App& app, const std::string& doc_id);

// Keys of "processing.html"/"_processing.html": doc_id, filename, size_human, stages,
// skipped_stage_ids, start_on_load, stages_html (the first stage fragment).
void fill_processing_context(App& app, TemplateData& ctx, const DocumentSlot& slot, const std::string& filename,
                             const std::string& size_human, bool start_on_load);

// The JSON payload of the preview.
nlohmann::ordered_json preview_json(const DocumentSlot& slot);
// Keys of "_preview_content.html" on top of the base context. The caller holds the slot's
// mutex, so the session facts are passed in (the manager's lock is never taken inside).
void fill_preview_context(App& app, const httplib::Request& req, TemplateData& ctx, const DocumentSlot& slot,
                          bool strict, const std::string& session_id);

// Keys of "_settings_terms.html": term_lists (mask, then keep: key, is_mask, terms,
// has_terms, type_options) and token. Defined with the terms routes.
void fill_terms_context(TemplateData& ctx, const SessionPtr& session);

}  // namespace quorvel::webapp
