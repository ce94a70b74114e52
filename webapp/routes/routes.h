// The route table. Groups are registered in this order (static files are mounted before
// them by the application); each group lives in its own file under webapp/routes/.
//
//   upload             GET "/", POST "/upload"                                  upload.cc
//   process            GET "/processing/{doc_id}", POST "/process/{doc_id}/start",
//                      GET "/process/{doc_id}", GET "/process/{doc_id}/completion" process.cc
//   manual masks       POST "/apply-overrides/{doc_id}", ".../manual-mask..."    manual_mask.cc
//   preview            GET "/preview/{doc_id}", POST ".../token/{name}/unmask",
//                      GET ".../token/{name}/sources"                            preview.cc
//   download           GET "/download/{doc_id}"                                  preview.cc
//   matter             GET "/matter", "/matter/list", "/matter/tokens", "/matter/events",
//                      POST "/matter/token/{name}/unmask", GET "/download-all"    matter.cc
//   session            GET "/session/status", POST "/session/reset"              session.cc
//   session file       POST "/session/file/open", POST "/session/file/save"      session_file.cc
//   feedback           GET "/feedback/modal", POST "/feedback"                   feedback.cc
//   detector settings  "/detector/{name}/toggle", "/settings/..."                settings.cc
//   matter terms       POST "/settings/terms/add", POST "/settings/terms/remove" terms.cc
//   language           GET "/session/lang/menu", POST "/session/lang"            lang.cc
//   language models    "/settings/languages/..."                                 language_models.cc
//   update             POST "/update/apply"                                      lifecycle.cc
//   lifecycle          POST "/heartbeat", POST "/disconnect"                     lifecycle.cc
//
// A new group adds its register function here and one line in register_routes().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "webapp/session.h"

namespace quorvel::webapp {
class App;

void register_upload_routes(App& app);
void register_process_routes(App& app);
void register_preview_routes(App& app);
void register_download_routes(App& app);
void register_matter_routes(App& app);
void register_session_routes(App& app);
void register_session_file_routes(App& app);
void register_lang_routes(App& app);
void register_update_routes(App& app);
void register_lifecycle_routes(App& app);
// Starts `<this program> updater` in a new session with its standard streams on /dev/null.
void spawn_detached_updater();
void register_manual_mask_routes(App& app);
void register_feedback_routes(App& app);
void register_settings_routes(App& app);
void register_terms_routes(App& app);
void register_language_model_routes(App& app);

// The manual-mask type guess of a selection: "Amount", "Email", "INN", "Phone", "Date",
// "Address" or "Custom".
std::string guess_selection_type(std::string_view text);

// Excludes `surfaces` in every document of the session but `except` whose output shows
// `bracketed` ("[Person_1]") and queues those documents to run again; their ids.
std::vector<std::string> unmask_in_documents(App& app, const std::string& bracketed,
                                             const std::vector<std::string>& surfaces, const SlotPtr& except);

// All groups, in table order.
void register_routes(App& app);

// Shared by the process, preview and download groups.
// The answer of GET "/preview/{doc_id}" for this request (JSON, or the fragment for HX).
void answer_preview(App& app, const httplib::Request& req, httplib::Response& res, const std::string& doc_id);

}  // namespace quorvel::webapp
