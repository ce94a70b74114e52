// GET "/" (the upload page) and POST "/upload" (streamed to the session's upload directory).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "webapp/app.h"
#include "webapp/processing.h"
#include "webapp/routes/routes.h"
#include "webapp/routes/views.h"

namespace quorvel::webapp {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1048576;

// QUORVEL_MAX_UPLOAD_MB in bytes: 100 MB by default or for a value that is not an integer,
// 0 for a negative one.
unsigned long long upload_limit_bytes() {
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
  return is_hx_request(req) || req.get_header_value("Accept").find("text/html") != std::string::npos;
}

// The last path component of the name the browser sent, backslashes taken as separators.
std::string clean_filename(std::string name) {
  for (auto& c : name)
    if (c == '\\') c = '/';
  auto slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return name;
}

std::string suffix_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string s = name.substr(dot);
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A free path for the upload: "<session>-<name>", or "<session>-<stem> (n)<suffix>" when an
// earlier upload of this session already holds that name (its slot keeps its own file).
fs::path free_target(const fs::path& dir, const std::string& session_id, const std::string& name) {
  fs::path first = dir / (session_id + "-" + name);
  std::error_code ec;
  if (!fs::exists(first, ec)) return first;
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string suffix = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int n = 2;; ++n) {
    fs::path candidate = dir / (session_id + "-" + stem + " (" + std::to_string(n) + ")" + suffix);
    if (!fs::exists(candidate, ec)) return candidate;
  }
}

bool inside(const fs::path& child, const fs::path& dir) {
  fs::path c = child.lexically_normal(), d = dir.lexically_normal();
  auto ci = c.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++ci) {
    if (di->empty()) continue;  // a trailing separator
    if (ci == c.end() || *ci != *di) return false;
  }
  return ci != c.end();
}

}  // namespace

void register_upload_routes(App& app) {
  app.server.Get("/", [&app](const httplib::Request& req, httplib::Response& res) {
    TemplateData ctx = app.base_context(req);
    ctx.set("show_model_onboarding", false);  // language-model onboarding is the native app's
    send_html(res, app.render("upload.html", ctx));
  });

  app.server.Post("/upload", [&app](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    const unsigned long long limit = upload_limit_bytes();
    SessionPtr session = app.state.session_manager->current();

    enum class Outcome { none, stored, invalid_name, unsupported, too_large, io_error };
    Outcome outcome = Outcome::none;
    bool in_file = false, file_seen = false;
    std::string name, suffix;
    fs::path target;
    int fd = -1;
    unsigned long long received = 0;

    auto close_and_remove = [&] {
      if (fd >= 0) ::close(fd);
      fd = -1;
      std::error_code ec;
      if (!target.empty()) fs::remove(target, ec);
    };

    auto on_header = [&](const httplib::MultipartFormData& part) {
      in_file = false;
      if (part.name != "file" || file_seen) return true;  // other fields are read and dropped
      file_seen = true;
      in_file = true;
      name = clean_filename(part.filename);
      if (name.empty() || name == "." || name == "..") {
        outcome = Outcome::invalid_name;
        return true;
      }
      suffix = suffix_of(name);
      if (!is_supported_upload_suffix(suffix)) {
        outcome = Outcome::unsupported;
        return true;
      }
      fs::path dir = fs::weakly_canonical(app.state.session_manager->upload_dir());
      target = free_target(dir, session->session_id, name);
      if (!inside(target, dir)) {
        target.clear();
        outcome = Outcome::invalid_name;
        return true;
      }
      fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        target.clear();
        outcome = Outcome::io_error;
        return true;
      }
      outcome = Outcome::stored;
      return true;
    };
    auto on_data = [&](const char* data, std::size_t length) {
      if (!in_file || outcome != Outcome::stored) return true;  // drained, not kept
      received += length;
      if (received > limit) {
        close_and_remove();
        outcome = Outcome::too_large;
        return true;
      }
      std::size_t done = 0;
      while (done < length) {
        ssize_t n = ::write(fd, data + done, std::min(length - done, kChunk));
        if (n < 0) {
          if (errno == EINTR) continue;
          close_and_remove();
          outcome = Outcome::io_error;
          return true;
        }
        done += static_cast<std::size_t>(n);
      }
      return true;
    };

    if (!req.is_multipart_form_data()) {
      reader([](const char*, std::size_t) { return true; });
      throw HttpError(422, "a multipart form with a file field \"file\" is required");
    }
    bool complete = reader(on_header, on_data);
    if (fd >= 0) {
      if (::close(fd) != 0 && outcome == Outcome::stored) outcome = Outcome::io_error;
      fd = -1;
    }
    if (!complete && outcome == Outcome::stored) {  // the client went away mid-upload
      close_and_remove();
      throw HttpError(400, "upload incomplete");
    }
    switch (outcome) {
      case Outcome::none:
        throw HttpError(422, "a multipart form with a file field \"file\" is required");
      case Outcome::invalid_name:
        throw HttpError(400, "invalid filename");
      case Outcome::too_large:
        close_and_remove();
        throw HttpError(413, "file too large");
      case Outcome::io_error:
        close_and_remove();
        throw HttpError(500, "upload could not be stored");
      case Outcome::unsupported:
        if (wants_html(req)) {
          TemplateData ctx = app.base_context(req);
          TemplateData error;
          error.set("category", "format");
          error.set("code", "UNSUPPORTED_FORMAT");
          error.set("extra", "ext=." + (suffix.empty() ? name : suffix.substr(1)));
          ctx.set("error", error);
          ctx.set("show_model_onboarding", false);
          // The page takes the workspace out of the whole page it receives.
          send_html(res, app.render("upload.html", ctx));
          return;
        }
        throw HttpError(400, "unsupported file type");
      case Outcome::stored:
        break;
    }

    SlotPtr slot = app.state.session_manager->new_doc_slot(target);
    if (is_hx_request(req)) {
      try {
        start_processing(app, session, slot);
      } catch (...) {
        fail_slot(slot, std::current_exception(), *app.state.catalogs, current_lang());
      }
      TemplateData ctx = app.base_context(req);
      fill_processing_context(app, ctx, *slot, name, size_human(received), /*start_on_load=*/false);
      send_html(res, app.render("_processing.html", ctx));
      return;
    }
    send_json(res, {{"doc_id", slot->doc_id}, {"filename", name}});
  });
}

}  // namespace quorvel::webapp
