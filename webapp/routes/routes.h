// The route table. Groups are registered in this order (static files are mounted before
// them by the application); each group lives in its own file under webapp/routes/.
//
//   upload             GET "/", POST "/upload"                                  upload.cc
//   process            GET "/processing/{doc_id}", POST "/process/{doc_id}/start",
//                      GET "/process/{doc_id}", GET "/process/{doc_id}/completion" process.cc
//   manual masks       POST "/apply-overrides/{doc_id}", ".../manual-mask..."    (not yet)
//   preview            GET "/preview/{doc_id}", POST ".../token/{name}/unmask",
//                      GET ".../token/{name}/sources"                            preview.cc
//   download           GET "/download/{doc_id}"                                  preview.cc
//   session            GET "/session/status", POST "/session/reset"              session.cc
//   session file       POST "/session/file/open", POST "/session/file/save"      session_file.cc
//   feedback           GET "/feedback/modal", POST "/feedback"                   (not yet)
//   detector settings  "/detector/{name}/toggle", "/settings/..."                (not yet)
//   language           GET "/session/lang/menu", POST "/session/lang"            lang.cc
//   language models    "/settings/languages/..."                                 (not yet)
//   update             POST "/update/apply"                                      (not yet)
//   lifecycle          POST "/heartbeat", POST "/disconnect"                     (not yet)
//
// A new group adds its register function here and one line in register_routes().
#pragma once

#include <string>

#include <httplib.h>

namespace quorvel::webapp {
class App;

void register_upload_routes(App& app);
void register_process_routes(App& app);
void register_preview_routes(App& app);
void register_download_routes(App& app);
void register_session_routes(App& app);
void register_session_file_routes(App& app);
void register_lang_routes(App& app);

// All groups, in table order.
void register_routes(App& app);

// Shared by the process, preview and download groups.
// The answer of GET "/preview/{doc_id}" for this request (JSON, or the fragment for HX).
void answer_preview(App& app, const httplib::Request& req, httplib::Response& res, const std::string& doc_id);

}  // namespace quorvel::webapp
