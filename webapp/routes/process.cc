// The processing views, the start route, the progress event stream and the completion route.
#include <chrono>
#include <thread>

#include "webapp/app.h"
#include "webapp/processing.h"
#include "webapp/routes/routes.h"
#include "webapp/routes/views.h"

namespace quorvel::webapp {
namespace fs = std::filesystem;

namespace {


// A snapshot: the status can change as soon as the mutex is released. Code that must test and
// change it in one step takes the lock itself, as the start route does.
std::string slot_status(const SlotPtr& slot) {
  std::lock_guard lock(slot->mutex);
  return slot->status;
}

// Paces the stage events and is also the polling interval while waiting for a status to change.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(kStageDelayMs)); }

}  // namespace

// The start route launches the run, the event stream follows it by polling the slot's status, and
// the completion route delivers the final fragment. They share nothing but the slot, so a page can
// reconnect to the stream at any time.
void register_process_routes(App& app) {
  // Unknown ids that do not even look like ids are answered like unknown slots.
  app.server.Get(R"(/processing/([^/]+))", [&app](const httplib::Request& req, httplib::Response& res) {
    SlotPtr slot = require_slot(app, req.matches[1]);
    TemplateData ctx = app.base_context(req);
    std::error_code ec;
    // Asked before the slot's mutex is taken, so disk access does not hold up a run. On failure
    // the returned size is meaningless, hence the test of `ec` that shows 0 instead.
    auto size = fs::file_size(slot->input_path, ec);
    std::lock_guard lock(slot->mutex);
    fill_processing_context(app, ctx, *slot, slot->input_path.filename().string(), size_human(ec ? 0 : size),
                            /*start_on_load=*/true);
    send_html(res, app.render("processing.html", ctx));
  });

  app.server.Post(R"(/process/([^/]+)/start)", [&app](const httplib::Request& req, httplib::Response& res) {
    SlotPtr slot = require_slot(app, req.matches[1]);
    {
      std::lock_guard lock(slot->mutex);
      // Testing and setting the status under one lock means that two simultaneous requests cannot
      // both start a run. A repeated start just reports the present status.
      if (slot->status == "processing" || slot->status == "preview") {
        send_json(res, {{"status", slot->status}});
        return;
      }
      slot->status = "processing";
      // A retry after a failure must not carry the old message into the new run.
      slot->error.reset();
      slot->error_category.reset();
    }
    SessionPtr session = app.state.session_manager->current();
    try {
      start_processing(app, session, slot);
    } catch (...) {
      // A run that cannot be started is recorded on the slot instead of failing the request, so
      // the page learns of it through the status and the stream.
      fail_slot(slot, std::current_exception(), *app.state.catalogs, current_lang());
    }
    send_json(res, {{"status", slot_status(slot)}});
  });

  app.server.Get(R"(/process/([^/]+))", [&app](const httplib::Request& req, httplib::Response& res) {
    SlotPtr slot = require_slot(app, req.matches[1]);
    const bool stream_request = req.get_header_value("Accept").find("text/event-stream") != std::string::npos;
    std::string status = slot_status(slot);
    // A pending slot is accepted only from a client that asks for an event stream, as the stream
    // can wait for the start. Other requests get 409.
    if (status != "error" && status != "preview" && status != "processing" && !stream_request)
      throw HttpError(409, "processing has not started");
    const std::string token = app.state.session_manager->current()->token;
    const bool mac_app = app.state.mac_app;
    res.set_header("X-Accel-Buffering", "no");
    App* a = &app;
    // A single provider call walks through the whole sequence, so its progress can live in local
    // variables. It ends with done(), or with false once the page is gone.
    res.set_chunked_content_provider(
        "text/event-stream", [a, slot, token, mac_app](std::size_t, httplib::DataSink& sink) {
          auto send = [&](const std::string& name, const std::string& data) {
            std::string event = sse_event(name, data);
            return sink.is_writable() && sink.write(event.data(), event.size());
          };
          Catalogs& catalogs = *a->state.catalogs;
          // 1. Wait for the slot to leave "pending".
          std::string status = slot_status(slot);
          // The wait is bounded by kPendingWaitIterations pauses. A slot that is still pending
          // after that ends the stream without any event.
          for (int i = 0; i < kPendingWaitIterations && status == "pending"; ++i) {
            pause();
            if (!sink.is_writable()) return false;
            status = slot_status(slot);
          }
          if (status == "pending") {
            sink.done();
            return true;
          }
          // 2. The file's skipped stages.
          const auto skipped = skipped_stage_ids_for_path(slot->input_path);
          // A file counts as PDF here when its path does not skip the "ocr" stage.
          const bool pdf = skipped.count("ocr") == 0;
          bool ocr_sent = false, dict_sent = false;
          // 3. While processing: "parse", then "ocr" (PDF) or "detect_dict", then wait.
          if (status == "processing") {
            if (!send("stage", render_event("parse", 0, 0, skipped, catalogs))) return false;
            pause();
            if (pdf) {
              if (!send("stage", render_event("ocr", 0, 0, skipped, catalogs))) return false;
              ocr_sent = true;
            } else {
              if (!send("stage", render_event("detect_dict", 0, 0, skipped, catalogs))) return false;
              dict_sent = true;
            }
            // The assignment inside the condition leaves the final status in `status` for the
            // branches below. The loop has no time limit; it ends with the run or with the page.
            while ((status = slot_status(slot)) == "processing") {
              pause();
              // A comment line keeps the connection honest and notices a closed page.
              if (!sink.is_writable() || !sink.write(":\n\n", 3)) return false;
            }
          }
          // 4. Success: the remaining stages with the entity count, then "done".
          if (status == "preview") {
            int n = 0;
            {
              std::lock_guard lock(slot->mutex);
              if (slot->result) n = static_cast<int>(slot->result->entities.size());
            }
            struct Step {
              const char* id;
              double progress;
              bool send;
            };
            // Only stages not yet sent are listed. A PDF followed from the start still gets
            // detect_dict, ner, resolve and write; one that finished before the stream opened gets
            // all five. Other files followed from the start get the last three.
            const Step steps[] = {{"ocr", 0, pdf && !ocr_sent},
                                  {"detect_dict", 0, !dict_sent},
                                  {"ner", 0.4, true},
                                  {"resolve", 0.7, true},
                                  {"write", 1.0, true}};
            for (const Step& s : steps) {
              if (!s.send) continue;
              if (!send("stage", render_event(s.id, n, s.progress, skipped, catalogs))) return false;
              pause();
            }
            // The outcome of this send is ignored, since the stream is over either way.
            send("done", slot->doc_id);
            sink.done();
            return true;
          }
          // 5. Failure.
          std::string message, category;
          {
            // Both texts are copied under the mutex, and the event is rendered and sent without
            // it, so a slow client cannot block the slot.
            std::lock_guard lock(slot->mutex);
            message = slot->error.value_or("");
            category = slot->error_category.value_or("");
          }
          if (message.empty()) message = "Processing failed.";
          send("failed", html_event(message, category, token, mac_app, catalogs));
          sink.done();
          return true;
        });
  });

  app.server.Get(R"(/process/([^/]+)/completion)", [&app](const httplib::Request& req, httplib::Response& res) {
    SlotPtr slot = require_slot(app, req.matches[1]);
    std::string status = slot_status(slot);
    if (status == "preview") {
      answer_preview(app, req, res, slot->doc_id);
      return;
    }
    // Neither finished nor failed: 204 carries no content, and htmx leaves the page unchanged on
    // it.
    if (status != "error") {
      res.status = 204;
      return;
    }
    std::string message, category;
    {
      std::lock_guard lock(slot->mutex);
      message = slot->error.value_or("");
      category = slot->error_category.value_or("");
    }
    if (message.empty()) message = "Processing failed.";
    const std::string token = app.state.session_manager->current()->token;
    TemplateData ctx;
    ctx.set("session_token", token);
    // Built by the same html_event as the stream's "failed" event, with the same fallback message,
    // so both routes show the same error.
    ctx.set("error_html", html_event(message, category, token, app.state.mac_app, *app.state.catalogs));
    send_html(res, app.render("_processing_error_content.html", ctx));
  });
}

}  // namespace quorvel::webapp
