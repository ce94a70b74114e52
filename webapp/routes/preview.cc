// The preview (JSON or fragment), unmasking a token, the token sources tooltip and the
// download with its problem pages.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>

#include "core/audit/logs.h"
#include "webapp/app.h"
#include "webapp/crash_log.h"
#include "webapp/processing.h"
#include "webapp/renderers.h"
#include "webapp/routes/routes.h"
#include "webapp/routes/views.h"

namespace quorvel::webapp {
namespace fs = std::filesystem;

namespace {

// Gives the download route a readable page for its refusals. It returns void, so a handler can
// leave with `return problem_page(...)`.
void problem_page(App& app, httplib::Response& res, const std::string& token, int status, const std::string& title,
                  const std::string& body, const std::string& hint) {
  TemplateData ctx;
  ctx.set("title", title);
  ctx.set("body", body);
  ctx.set("hint", hint);
  ctx.set("session_token", token);
  send_html(res, app.render("_problem.html", ctx), status);
}

}  // namespace

// Serves the preview route and also closes the unmask and completion routes, so all three give the
// same answer. It locks the slot's mutex itself, so callers must have released it.
void answer_preview(App& app, const httplib::Request& req, httplib::Response& res, const std::string& doc_id) {
  SlotPtr slot = require_slot(app, doc_id);
  ensure_parsed_text(slot);
  // Session facts first: the manager's lock is never taken while a slot's mutex is held.
  const bool strict = app.state.session_manager->strict_mode();
  const std::string session_id = app.state.session_manager->current()->session_id;
  TemplateData ctx = is_hx_request(req) ? app.base_context(req) : TemplateData();
  std::size_t documents;
  {
    std::lock_guard manager_lock(app.state.session_manager->mutex());
    documents = app.state.session_manager->current()->documents.size();
  }
  // Held until the answer is built, so a run that finishes meanwhile cannot change the slot
  // halfway through the rendering.
  std::lock_guard lock(slot->mutex);
  // A single document still counts as part of a matter when its own flag is set; with two or more
  // documents the flag does not matter.
  ctx.set("in_matter", documents > 1 || slot->in_matter);
  if (!slot->result) throw HttpError(409, "document not processed");
  if (!is_hx_request(req)) {
    res.status = 200;
    res.set_content(preview_json(*slot).dump(), "application/json");
    return;
  }
  fill_preview_context(app, req, ctx, *slot, strict, session_id);
  send_html(res, app.render("_preview_content.html", ctx));
}

void register_preview_routes(App& app) {
  app.server.Get(R"(/preview/([^/]+))", [&app](const httplib::Request& req, httplib::Response& res) {
    answer_preview(app, req, res, req.matches[1]);
  });

  // Excludes the token's surfaces, runs this document again within the request, and clears what is
  // left of the token. Only then are the other documents started, so a failed run here does not
  // touch them.
  app.server.Post(R"(/preview/([^/]+)/token/([^/]+)/unmask)", [&app](const httplib::Request& req,
                                                                     httplib::Response& res) {
    SlotPtr slot = app.state.session_manager->find_slot(req.matches[1]);
    if (!slot) throw HttpError(404, "document not found");
    const std::string bracketed = "[" + std::string(req.matches[2]) + "]";
    std::vector<std::string> surfaces;
    std::set<std::string> categories;
    {
      std::lock_guard lock(slot->mutex);
      if (!slot->result) throw HttpError(404, "document not found");
      // Copied before the rerun, because the list is needed afterwards and the new result may no
      // longer contain the token. An unknown token leaves it empty and ends in 404.
      for (const auto& [token, list] : slot->result->token_mapping_summary)
        if (token == bracketed) surfaces = list;
      if (surfaces.empty()) throw HttpError(404, "token not found");
      // The categories come from the old result for the same reason: once the surfaces are
      // excluded, their entities may be gone. The set keeps each label once, however many entities
      // carry it.
      for (const auto& e : slot->result->entities)
        if (std::find(surfaces.begin(), surfaces.end(), e.text()) != surfaces.end())
          categories.insert(std::string(label(e.type())));
    }
    {
      // Manager's mutex first, then the slot's, as in unmask_in_documents; the reverse order could
      // deadlock with it.
      std::lock_guard manager_lock(app.state.session_manager->mutex());
      std::lock_guard lock(slot->mutex);
      // Has to be in place before process_slot below, which is meant to run without these
      // surfaces.
      slot->excluded_surfaces.insert(surfaces.begin(), surfaces.end());
    }
    // The rerun waits for any other run of the session (processing lock); its failure fails
    // the request and leaves the previous result in place.
    try {
      process_slot(app, app.state.session_manager->current(), slot);
    } catch (...) {
      // Logged here because only this handler knows that the run came from an unmask; `throw;`
      // then passes the original exception on unchanged.
      log_processing_crash(app, slot, "unmask", std::current_exception());
      throw;
    }
    {
      std::lock_guard lock(slot->mutex);
      // The mutex was free during the run, so the result is tested again before it is used.
      if (!slot->result) throw HttpError(500, "processing failed");
      auto& summary = slot->result->token_mapping_summary;
      // The token is taken out of the summary, the shown tokens and the text together, so that the
      // three agree. The matter's token panel reads `shown_tokens` and would otherwise still list
      // this document.
      std::erase_if(summary, [&](const auto& entry) { return entry.first == bracketed; });
      slot->shown_tokens.erase(bracketed);
      std::string& text = slot->anonymized_text;
      // The position moves past the inserted text, so a surface that itself contained the token
      // could not loop forever. With "Anna", "Hi [Person_1]!" matches at 3, becomes "Hi Anna!",
      // and the search goes on at 7. `surfaces.front()` exists because an empty list has already
      // ended in 404.
      for (std::size_t pos = 0; (pos = text.find(bracketed, pos)) != std::string::npos;) {
        text.replace(pos, bracketed.size(), surfaces.front());
        pos += surfaces.front().size();
      }
    }
    // The token stands for the same text in every document of the matter: the others that
    // show it run again without it.
    unmask_in_documents(app, bracketed, surfaces, slot);
    // The dismissal record: slot id digest, generalised token, categories; no surface text.
    try {
      audit::log_detector_overreach(slot->doc_id, bracketed,
                                    std::vector<std::string>(categories.begin(), categories.end()));
    } catch (const std::exception& e) {
      // The unmasking is complete by now, so a record that cannot be written does not fail the
      // request. Only the exception's class name is printed, not its message.
      std::cerr << "quorvel: dismissal record not written: " << exception_class_name(e) << "\n";
    }
    answer_preview(app, req, res, slot->doc_id);
  });

  // A token without variants is not an error: the tooltip is rendered with `has_variants` false.
  app.server.Get(R"(/preview/([^/]+)/token/([^/]+)/sources)", [&app](const httplib::Request& req,
                                                                      httplib::Response& res) {
    SlotPtr slot = app.state.session_manager->find_slot(req.matches[1]);
    if (!slot) throw HttpError(404, "document not found");
    // The bare name goes to the lookup and the template, whereas the unmask route puts brackets
    // around it.
    const std::string name = req.matches[2];
    TemplateData ctx = app.base_context(req);
    TemplateList variants;
    {
      std::lock_guard lock(slot->mutex);
      if (!slot->result) throw HttpError(404, "document not found");
      // The variants are copied into template rows under the mutex, so the rendering below can do
      // without it.
      for (const auto& [surface, count] : slot->result->token_source_variants(name)) {
        TemplateData v;
        v.set("surface", surface);
        v.set("count", std::to_string(count));
        variants.push_back(v);
      }
    }
    ctx.set("has_variants", !variants.empty());
    ctx.set("variants", variants);
    ctx.set("token_name", name);
    ctx.set("doc_id", slot->doc_id);
    send_html(res, app.render("_tooltip_sources.html", ctx));
  });
}

void register_download_routes(App& app) {
  // Each check ends in a page of its own: 404 for an unknown document, 409 for one that is not
  // ready or is withheld. Only a file that has been opened gets as far as the streaming part.
  app.server.Get(R"(/download/([^/]+))", [&app](const httplib::Request& req, httplib::Response& res) {
    const std::string token = app.state.session_manager->current()->token;
    SlotPtr slot = app.state.session_manager->find_slot(req.matches[1]);
    if (!slot)
      return problem_page(app, res, token, 404, "Документ не найден", "Слот с этим ID отсутствует в текущей сессии.",
                          "Возможно, сессия была очищена. Загрузите файл заново.");
    fs::path output;
    const bool strict = app.state.session_manager->strict_mode();
    {
      std::lock_guard lock(slot->mutex);
      if (!slot->result || !slot->output_path)
        return problem_page(app, res, token, 409, "Документ ещё не готов", "Обработка не завершилась.",
                            "Дождитесь окончания обработки и попробуйте снова.");
      if (strict && slot->result->blocks_download(true)) {
        // Names the risky and unsafe warnings only. If "a" is risky, "c" is unsafe and "b" is of
        // another tier, the page shows "a, c". The codes are escaped one by one because they are
        // joined into the body text.
        std::string codes;
        for (const auto& w : slot->result->warnings) {
          if (w.tier != "risky" && w.tier != "unsafe") continue;
          codes += (codes.empty() ? "" : ", ") + html_escape(w.code);
        }
        // The document can be blocked without a warning of these two tiers; the dash keeps the
        // brackets in the sentence from being empty.
        if (codes.empty()) codes = "—";
        return problem_page(
            app, res, token, 409, "Скачивание заблокировано предупреждениями",
            "В документе есть структуры, которые Quorvel не смог надёжно очистить (" + codes +
                "). Чтобы избежать утечки ПДн, файл не выдаётся.",
            "Откройте Настройки → выключите strict-режим, либо проверьте проблемные участки вручную в исходнике.");
      }
      // Copied out so that opening and streaming the file need no lock.
      output = *slot->output_path;
    }
    // The file is opened once and streamed from that descriptor, so a rerun replacing the
    // output meanwhile cannot mix two versions.
    int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    // An output that is recorded but cannot be opened gets the same answer as an unfinished
    // document.
    if (fd < 0)
      return problem_page(app, res, token, 409, "Документ ещё не готов", "Обработка не завершилась.",
                          "Дождитесь окончания обработки и попробуйте снова.");
    // The size becomes the response length; a failed seek gives -1, which is turned into 0 below.
    off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    const std::string name = output.filename().string();
    res.set_header("Content-Disposition", attachment_disposition(name));
    // Ties the descriptor to the provider: it stays open for as long as httplib may still ask for
    // data.
    auto shared_fd = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    res.set_content_provider(static_cast<std::size_t>(size < 0 ? 0 : size), "application/octet-stream",
                             [shared_fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               char buf[65536];
                               // Limits a read to the buffer as well as to what httplib asks for:
                               // 100000 bytes take one read of 65536 and one of 34464.
                               std::size_t want = std::min(length, sizeof buf);
                               ssize_t n = ::pread(*shared_fd, buf, want, static_cast<off_t>(offset));
                               if (n <= 0) return false;
                               return sink.write(buf, static_cast<std::size_t>(n));
                             });
  });
}

}  // namespace quorvel::webapp
