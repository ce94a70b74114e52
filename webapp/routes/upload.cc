// GET "/" (the upload page) and POST "/upload" (streamed to the session's upload directory).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/language/detection.h"
#include "webapp/app.h"
#include "webapp/matter.h"
#include "webapp/processing.h"
#include "webapp/routes/routes.h"
#include "webapp/routes/views.h"
#include "webapp/upload_receiver.h"

namespace quorvel::webapp {
namespace {

// QUORVEL_MAX_UPLOAD_MB in bytes: 100 MB by default or for a value that is not an integer,
// 0 for a negative one.
unsigned long long upload_limit_bytes() {
  // The default stays unless the whole value parses. "250" gives 250, "12abc" stops after 2 of its
  // 5 characters and leaves 100, an empty or out-of-range value throws and leaves 100, and "-5"
  // gives 0.
  long long mb = 100;
  if (const char* env = std::getenv("QUORVEL_MAX_UPLOAD_MB")) {
    std::string v = env;
    try {
      std::size_t used = 0;
      long long parsed = std::stoll(v, &used);
      if (used == v.size()) mb = parsed < 0 ? 0 : parsed;
    } catch (...) {
    }
  }
  return static_cast<unsigned long long>(mb) * 1024ULL * 1024ULL;
}

bool wants_html(const httplib::Request& req) {
  // A missing Accept header reads as an empty string, so such a client is answered with an error
  // status instead of a page unless it is htmx.
  return is_hx_request(req) || req.get_header_value("Accept").find("text/html") != std::string::npos;
}

}  // namespace

void register_upload_routes(App& app) {
  app.server.Get("/", [&app](const httplib::Request& req, httplib::Response& res) {
    TemplateData ctx = app.base_context(req);
    ctx.set("show_model_onboarding", false);  // language-model onboarding is the native app's
    std::size_t documents;
    {
      // The list can grow while other uploads finish, so the count is taken under the manager's
      // mutex and the page is rendered after its release.
      std::lock_guard lock(app.state.session_manager->mutex());
      documents = app.state.session_manager->current()->documents.size();
    }
    // After a reload the session's documents are one click away.
    ctx.set("has_documents", documents > 0);
    ctx.set("document_count", std::to_string(documents));
    send_html(res, app.render("upload.html", ctx));
  });

  // A page of a matter adds "?matter=1": the file is queued at once and the answer is
  // {"doc_id", "path"}; a file it refuses is remembered for the download-all report.
  app.server.Post("/upload", [&app](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    const unsigned long long file_limit = upload_limit_bytes();
    const MatterLimits limits = load_matter_limits();
    const bool matter = query_param(req, "matter") == "1";
    // This pointer keeps the same session for the whole upload. A reset during the streaming is
    // noticed later by comparing it with current().
    SessionPtr session = app.state.session_manager->current();
    unsigned long long room;
    {
      std::lock_guard lock(app.state.session_manager->mutex());
      // Comparing before subtracting keeps the unsigned result from wrapping: with 200 MB allowed
      // and 210 MB already used, as after the limit was lowered, the room is 0.
      room = limits.max_total_bytes > session->uploaded_bytes ? limits.max_total_bytes - session->uploaded_bytes : 0;
    }
    // The smaller bound applies while streaming: a 100 MB file limit with 30 MB of room stops the
    // file at 30 MB.
    const unsigned long long limit = std::min(file_limit, room);

    UploadReceiver receiver(app.state.session_manager->upload_dir(), session->session_id, limit,
                            [](const std::string& suffix) { return is_supported_upload_suffix(suffix); });
    if (!req.is_multipart_form_data()) {
      // The body is read and dropped before the refusal, so its bytes are not left unread on the
      // connection.
      reader([](const char*, std::size_t) { return true; });
      throw HttpError(422, "a multipart form with a file field \"file\" is required");
    }
    const bool complete = reader([&](const httplib::MultipartFormData& part) { return receiver.on_header(part); },
                                 [&](const char* data, std::size_t length) { return receiver.on_data(data, length); });
    using Outcome = UploadReceiver::Outcome;
    const Outcome outcome = receiver.finish(complete);
    const std::string& name = receiver.file_name();
    const std::string& suffix = receiver.suffix();
    std::optional<std::string> shown;
    if (!receiver.path_field_overlong()) shown = upload_display_path(receiver.path_field(), name);
    // Refusals of a matter's file are listed in its report, under the path as dropped.
    auto refuse = [&](int status, const std::string& detail, const std::string& reason) {
      std::error_code ec;
      if (!receiver.target().empty()) std::filesystem::remove(receiver.target(), ec);
      if (matter && !name.empty()) {
        std::lock_guard lock(app.state.session_manager->mutex());
        // If the session was reset meanwhile, the refusal is not recorded, because the report
        // belongs to a session that is no longer current.
        if (app.state.session_manager->current() == session)
          session->refused_uploads.emplace_back(shown.value_or(name), reason);
      }
      throw HttpError(status, detail);
    };
    switch (outcome) {
      case Outcome::none:
        throw HttpError(422, "a multipart form with a file field \"file\" is required");
      case Outcome::invalid_name:
        throw HttpError(400, "invalid filename");
      case Outcome::incomplete:  // the client went away mid-upload
        throw HttpError(400, "upload incomplete");
      case Outcome::too_large:
        // Room below the file limit means the session's remaining space was the bound in force, so
        // the message names the session and not the file.
        if (room < file_limit) refuse(413, "session size limit reached", "session size limit reached");
        refuse(413, "file too large", "file too large");
        break;
      case Outcome::io_error:
        throw HttpError(500, "upload could not be stored");
      case Outcome::unsupported:
        if (wants_html(req)) {
          TemplateData ctx = app.base_context(req);
          TemplateData error;
          error.set("category", "format");
          error.set("code", "UNSUPPORTED_FORMAT");
          // A suffix of ".xyz" gives "ext=.xyz", as substr drops the dot that the literal already
          // has. A file without a suffix puts its whole name there.
          error.set("extra", "ext=." + (suffix.empty() ? name : suffix.substr(1)));
          ctx.set("error", error);
          ctx.set("show_model_onboarding", false);
          // The page takes the workspace out of the whole page it receives.
          send_html(res, app.render("upload.html", ctx));
          return;
        }
        refuse(400, "unsupported file type", "unsupported");
        break;
      case Outcome::stored:
        break;
    }
    if (!shown) {
      // A display path can be missing because the sent path was bad or because the name alone gave
      // none; whether a path was sent decides which of the two is reported.
      const bool path_sent = !receiver.path_field().empty() || receiver.path_field_overlong();
      shown = name;
      if (path_sent) refuse(400, "invalid path", "invalid path");
      refuse(400, "invalid filename", "invalid filename");
    }
    std::string languages;
    try {
      if (receiver.language_field_overlong()) throw std::invalid_argument("language field too long");
      // An overlong field and an unknown choice both arrive in the handler below as
      // invalid_argument, so they share the file's removal and the 422.
      languages = language::language_hint_from_choice(receiver.language_field());
    } catch (const std::invalid_argument&) {
      std::error_code ec;
      std::filesystem::remove(receiver.target(), ec);
      throw HttpError(422, "unknown document language");
    }
    SlotPtr slot;
    {
      // Count and size are checked and taken in one step, so uploads at once cannot pass
      // the limits together.
      std::lock_guard lock(app.state.session_manager->mutex());
      if (app.state.session_manager->current() != session) refuse(409, "the session was reset", "session reset");
      if (session->documents.size() >= limits.max_files) refuse(413, "too many files in this session", "file count limit reached");
      // The room worked out before streaming may be outdated. With 100 MB free, two 60 MB uploads
      // both pass that first bound; the second one here finds 60 + 60 above 100 and is refused.
      if (session->uploaded_bytes + receiver.received() > limits.max_total_bytes)
        refuse(413, "session size limit reached", "session size limit reached");
      session->uploaded_bytes += receiver.received();
      slot = app.state.session_manager->new_doc_slot(receiver.target());
    }
    {
      // These fields must be set before start_processing below, so that the run finds the chosen
      // languages and the display path in place.
      std::lock_guard lock(slot->mutex);
      slot->languages = languages;
      slot->display_path = *shown;
      slot->bytes = receiver.received();
      slot->in_matter = matter;
    }
    if (matter) {
      start_processing(app, session, slot);
      send_json(res, {{"doc_id", slot->doc_id}, {"path", *shown}});
      return;
    }
    if (is_hx_request(req)) {
      try {
        // A failure to start is written into the slot instead of leaving the handler, so the page
        // still receives its processing view. The matter branch above lets the exception through.
        start_processing(app, session, slot);
      } catch (...) {
        fail_slot(slot, std::current_exception(), *app.state.catalogs, current_lang());
      }
      TemplateData ctx = app.base_context(req);
      fill_processing_context(app, ctx, *slot, name, size_human(receiver.received()), /*start_on_load=*/false);
      send_html(res, app.render("_processing.html", ctx));
      return;
    }
    // Other clients get the id of a stored document; this handler starts no run for them.
    send_json(res, {{"doc_id", slot->doc_id}, {"filename", name}});
  });
}

}  // namespace quorvel::webapp
