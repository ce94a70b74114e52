// POST "/session/file/open" and POST "/session/file/save": the page's way to the encrypted
// session file the command line keeps with --session, so a matter's tokens are the same in
// both. Open replaces the token mapping of the session; save answers with the sealed file.
#include <mutex>

#include "core/tokens/session_file.h"
#include "webapp/app.h"
#include "webapp/routes/routes.h"

namespace quorvel::webapp {

namespace {

std::string passphrase_of(const httplib::Request& req) {
  std::string pass;
  if (req.has_file("passphrase"))
    pass = req.get_file_value("passphrase").content;
  else if (req.has_param("passphrase"))
    pass = req.get_param_value("passphrase");
  if (pass.empty()) throw HttpError(422, "a passphrase is required");
  return pass;
}

}  // namespace

void register_session_file_routes(App& app) {
  app.server.Post("/session/file/open", [&app](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_file("session_file")) throw HttpError(422, "a multipart form with a file field \"session_file\" is required");
    const std::string pass = passphrase_of(req);
    tokens::OpenedSession opened = [&] {
      try {
        return tokens::open_session(req.get_file_value("session_file").content, pass, "session file");
      } catch (const tokens::SessionFileError& e) {
        // The same sentences as the command line; nothing of the document is in them.
        throw HttpError(e.kind() == tokens::SessionFileError::Kind::WrongPassphrase ? 403 : 422, e.what());
      }
    }();
    SessionPtr session;
    {
      std::lock_guard lock(app.state.session_manager->mutex());
      session = app.state.session_manager->current();
    }
    std::size_t count = opened.mapping.by_token().size();
    {
      // Runs of this session share the mapping: wait for the one under way, if any.
      std::lock_guard processing(session->processing_lock);
      std::lock_guard lock(app.state.session_manager->mutex());
      session->core_session.mapping = std::move(opened.mapping);
    }
    send_json(res, {{"tokens", count}});
  });

  app.server.Post("/session/file/save", [&app](const httplib::Request& req, httplib::Response& res) {
    const std::string pass = passphrase_of(req);
    SessionPtr session;
    TokenMapping mapping;
    {
      std::lock_guard lock(app.state.session_manager->mutex());
      session = app.state.session_manager->current();
    }
    {
      std::lock_guard processing(session->processing_lock);
      mapping = session->core_session.mapping;
    }
    std::string sealed = tokens::seal_session(mapping, tokens::SessionKey::derive(pass));
    res.set_header("Content-Disposition", "attachment; filename=\"matter.qvsession\"");
    res.set_header("Cache-Control", "no-store");
    res.set_content(sealed, "application/octet-stream");
  });
}

}  // namespace quorvel::webapp
