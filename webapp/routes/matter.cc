// A matter on the page: the document list (fragment and live event stream), the matter's
// tokens with unmasking across every file, and GET "/download-all".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/batch/batch_runner.h"
#include "webapp/app.h"
#include "webapp/matter.h"
#include "webapp/processing.h"
#include "webapp/renderers.h"
#include "webapp/routes/routes.h"
#include "webapp/routes/views.h"

namespace quorvel::webapp {
namespace fs = std::filesystem;

namespace {

// How often the live list looks for changes.
constexpr int kListPollMs = 400;

// Recorded as the error of a finished document that strict mode leaves out of the archive, so the
// report still accounts for it.
constexpr const char* kWithheld = "output withheld in strict mode: the document has risky or unsafe content";

// Copies the slot list under the manager's mutex, so callers can walk it and lock single slots
// after that mutex is released. With `session_out` the caller also gets the very session the list
// came from, read under the same lock.
std::vector<SlotPtr> documents(App& app, SessionPtr* session_out = nullptr) {
  std::lock_guard lock(app.state.session_manager->mutex());
  SessionPtr session = app.state.session_manager->current();
  if (session_out) *session_out = session;
  return session->documents;
}

// Gives "" when there are no warnings. The comparison is strict, so among equal ranks the first
// warning's tier stays.
std::string highest_tier(const std::vector<Warning_>& warnings) {
  std::string best;
  for (const auto& w : warnings)
    if (best.empty() || tier_rank(w.tier) > tier_rank(best)) best = w.tier;
  return best;
}

// Findings by token label, in label order ("Person 2 · EMAIL 1").
std::map<std::string, int> counts_by_type(const ProcessingResult& result) {
  std::map<std::string, int> counts;
  // Each entity adds one, so a text found three times counts three. Types that share a label are
  // added up under it.
  for (const auto& e : result.entities) ++counts[std::string(label(e.type()))];
  return counts;
}

// Renders the list from the slots as they are now. The event stream compares the returned string
// with the last one it sent, so markup that differed on each call would be resent at every poll.
std::string list_html(App& app) {
  const bool strict = app.state.session_manager->strict_mode();
  std::vector<SlotPtr> slots = documents(app);
  Catalogs& catalogs = *app.state.catalogs;
  TemplateList rows;
  int done = 0, failed = 0, running = 0;
  for (const auto& slot : slots) {
    std::lock_guard lock(slot->mutex);
    TemplateData row;
    row.set("doc_id", slot->doc_id);
    row.set("path", slot->display_path.empty() ? slot->input_path.filename().string() : slot->display_path);
    // While a task is attached, a stage still reading "done" is shown as "queued", so a document
    // waiting to run again does not count as finished. Without a task, an error status wins over
    // the stage.
    std::string stage = slot->processing_task ? (slot->stage == "done" ? "queued" : slot->stage)
                                              : (slot->status == "error" ? "error" : slot->stage);
    // A finished slot with no task is "done" whatever its stage field says.
    if (!slot->processing_task && slot->status == "preview") stage = "done";
    row.set("stage", stage);
    row.set("stage_label", catalogs.t("matter.stage." + stage));
    // Everything that is neither done nor failed counts as running, queued documents included.
    // With 5 slots, 3 done and 1 failed, `running` is 1.
    if (stage == "done") ++done;
    else if (stage == "error") ++failed;
    else ++running;
    std::string counts;
    if (slot->result) {
      for (const auto& [type, n] : counts_by_type(*slot->result))
        counts += (counts.empty() ? "" : " · ") + type + " " + std::to_string(n);
      const std::string tier = highest_tier(slot->result->warnings);
      row.set("tier", tier);
      row.set("has_tier", !tier.empty());
      // The same test that keeps a document out of the archive in "/download-all"; the two have to
      // agree, or the list would promise a file that the archive lacks.
      row.set("withheld", strict && slot->result->blocks_download(true));
    } else {
      row.set("has_tier", false);
      row.set("withheld", false);
    }
    row.set("counts", counts);
    row.set("error", slot->status == "error" ? slot->error.value_or("") : std::string());
    row.set("has_error", slot->status == "error");
    // Depends on the result alone, not on the status: a slot that holds a result and an error gets
    // a row with both `has_error` and `reviewable` set.
    row.set("reviewable", slot->result.has_value());
    rows.push_back(row);
  }
  TemplateData ctx;
  ctx.set("session_token", app.state.session_manager->current()->token);
  ctx.set("rows", rows);
  ctx.set("has_rows", !rows.empty());
  ctx.set("summary", catalogs.t("matter.summary", {{"total", std::to_string(slots.size())},
                                                   {"done", std::to_string(done)},
                                                   {"failed", std::to_string(failed)},
                                                   {"running", std::to_string(running)}}));
  // Failed documents count as finished, while an empty list does not: 3 done and 1 failed give
  // true, no slots give false.
  ctx.set("all_finished", running == 0 && !slots.empty());
  return app.render("_matter_list.html", ctx);
}

// Filled in two passes by token_uses: token and surfaces from the session mapping, then the slots.
// An empty `slots` means that the mapping knows the token but no current output shows it.
struct TokenUse {
  std::string token;  // "[Person_1]"
  std::vector<std::string> surfaces;
  std::vector<SlotPtr> slots;  // the documents whose output shows it
};

// The session's tokens and the documents that show each. Without `wait`, nullopt while a
// run holds the session's processing lock (the live stream tries again next time).
std::optional<std::vector<TokenUse>> token_uses(App& app, bool wait = true) {
  SessionPtr session;
  std::vector<SlotPtr> slots = documents(app, &session);
  std::vector<TokenUse> uses;
  {
    // Deferred so that one lock object serves both the waiting and the trying case. The scope ends
    // before the slots are visited, so this function does not hold the processing lock together
    // with a slot's mutex.
    std::unique_lock run_lock(session->processing_lock, std::defer_lock);
    if (wait) {
      run_lock.lock();
    } else if (!run_lock.try_lock()) {
      return std::nullopt;
    }
    // Token and surfaces are copied, because the mapping may change as soon as a run gets the
    // processing lock.
    for (const auto& [token, surfaces] : session->core_session.mapping.by_token()) uses.push_back({token, surfaces, {}});
  }
  for (const auto& slot : slots) {
    std::lock_guard lock(slot->mutex);
    // A document without a result shows no tokens yet.
    if (!slot->result) continue;
    // The outer loop follows the document order, so each token's `slots` come out in that order
    // too.
    for (auto& use : uses)
      if (slot->shown_tokens.count(use.token)) use.slots.push_back(slot);
  }
  return uses;
}

// Cuts the first and last character without looking at them: "[Person_1]" has 10 characters, and
// the 8 from index 1 give "Person_1". The size check keeps `size() - 2` from wrapping around on
// shorter strings.
std::string inner(const std::string& token) { return token.size() >= 2 ? token.substr(1, token.size() - 2) : token; }

// Returns nullopt only when `wait` is false and a run holds the processing lock. Callers that
// leave `wait` at its default may therefore dereference the result at once, but they can block
// until that run ends.
std::optional<std::string> tokens_html(App& app, bool wait = true) {
  auto uses = token_uses(app, wait);
  if (!uses) return std::nullopt;
  TemplateList rows;
  for (const auto& use : *uses) {
    TemplateData row;
    row.set("token", use.token);
    row.set("token_name", inner(use.token));
    std::string surfaces;
    for (const auto& s : use.surfaces) surfaces += (surfaces.empty() ? "" : " · ") + s;
    row.set("surfaces", surfaces);
    TemplateList files;
    for (const auto& slot : use.slots) {
      TemplateData f;
      std::lock_guard lock(slot->mutex);
      f.set("path", slot->display_path);
      f.set("doc_id", slot->doc_id);
      files.push_back(f);
    }
    row.set("files", files);
    // A token that no document shows still gets a row, with this flag false.
    row.set("in_files", !use.slots.empty());
    rows.push_back(row);
  }
  TemplateData ctx;
  ctx.set("session_token", app.state.session_manager->current()->token);
  ctx.set("rows", rows);
  ctx.set("has_rows", !rows.empty());
  return app.render("_matter_tokens.html", ctx);
}

// "<folder>.anonymized.zip" when every document came from one top folder, else "matter.anonymized.zip".
std::string archive_name(const std::vector<std::string>& paths) {
  // "a/x.docx" and "a/b/y.pdf" give "a.anonymized.zip". Adding "b/z.pdf", or a path with no slash,
  // gives "matter.anonymized.zip", and so does an empty list.
  std::string top;
  for (const auto& p : paths) {
    auto slash = p.find('/');
    if (slash == std::string::npos) return "matter.anonymized.zip";
    std::string first = p.substr(0, slash);
    if (!top.empty() && first != top) return "matter.anonymized.zip";
    top = first;
  }
  return (top.empty() ? "matter" : top) + ".anonymized.zip";
}

}  // namespace

// Works in two phases: it stores the exclusions in the affected slots under the locks, then starts
// the runs with the locks released. Documents that lack a result or do not show the token are left
// alone.
std::vector<std::string> unmask_in_documents(App& app, const std::string& bracketed,
                                             const std::vector<std::string>& surfaces, const SlotPtr& except) {
  SessionPtr session = app.state.session_manager->current();
  std::vector<SlotPtr> slots = documents(app);
  std::vector<SlotPtr> rerun;
  {
    // The manager's mutex comes first and each slot's mutex inside it. Any code that needs both
    // must keep this order, or two threads could block each other.
    std::lock_guard manager_lock(app.state.session_manager->mutex());
    for (const auto& slot : slots) {
      // A null `except` matches no document, so the whole matter is considered.
      if (slot == except) continue;
      std::lock_guard lock(slot->mutex);
      if (!slot->result || !slot->shown_tokens.count(bracketed)) continue;
      // Stored before any run is started below, so that the rerun can take the exclusion into
      // account.
      slot->excluded_surfaces.insert(surfaces.begin(), surfaces.end());
      rerun.push_back(slot);
    }
  }
  std::vector<std::string> ids;
  for (const auto& slot : rerun) {
    start_processing(app, session, slot);
    ids.push_back(slot->doc_id);
  }
  return ids;
}

void register_matter_routes(App& app) {
  app.server.Get("/matter", [&app](const httplib::Request& req, httplib::Response& res) {
    TemplateData ctx = app.base_context(req);
    // The page embeds the same fragments that "/matter/list" and "/matter/tokens" return, so the
    // first view and later refreshes are rendered by the same code.
    ctx.set("list_html", list_html(app));
    ctx.set("tokens_html", *tokens_html(app));
    send_html(res, app.render("_matter.html", ctx));
  });

  app.server.Get("/matter/list", [&app](const httplib::Request& req, httplib::Response& res) {
    send_html(res, list_html(app));
  });

  app.server.Get("/matter/tokens", [&app](const httplib::Request&, httplib::Response& res) {
    send_html(res, *tokens_html(app));
  });

  // The list and the tokens panel as server-sent events "list" and "tokens", each sent when
  // it changed; the stream ends when the page goes away.
  app.server.Get("/matter/events", [&app](const httplib::Request&, httplib::Response& res) {
    // Tells an nginx proxy not to buffer the response; buffered events would reach the page late
    // and in bursts.
    res.set_header("X-Accel-Buffering", "no");
    App* a = &app;
    // Read while the request is being handled, then set again in each provider call, because the
    // fragments are rendered there.
    const std::string lang = current_lang();
    // The last sent fragments must outlive a single provider call, so they sit behind shared
    // pointers that the lambda captures. They start empty, so the first poll sends what it has
    // rendered.
    auto last_list = std::make_shared<std::string>();
    auto last_tokens = std::make_shared<std::string>();
    // One call is one poll: render, compare, send, sleep, ping. Returning true without done()
    // makes httplib call again, and false drops the connection.
    res.set_chunked_content_provider(
        "text/event-stream", [a, lang, last_list, last_tokens](std::size_t, httplib::DataSink& sink) {
          set_lang(lang);
          auto send = [&](const std::string& name, const std::string& data) {
            std::string event = sse_event(name, data);
            return sink.is_writable() && sink.write(event.data(), event.size());
          };
          std::string list;
          std::optional<std::string> tokens;
          try {
            list = list_html(*a);
            // Not waiting keeps the list live during a long run. On nullopt `last_tokens` stays as
            // it was, so a change to the tokens goes out on a later poll.
            tokens = tokens_html(*a, /*wait=*/false);
          } catch (const std::logic_error&) {
            // A std::logic_error while rendering ends the stream in the regular way instead of
            // escaping into httplib.
            sink.done();
            return true;
          }
          if (list != *last_list) {
            if (!send("list", list)) return false;
            *last_list = std::move(list);
          }
          if (tokens && *tokens != *last_tokens) {
            if (!send("tokens", *tokens)) return false;
            *last_tokens = std::move(*tokens);
          }
          // Sets the pace of the polling: a change appears after at most about 400 ms plus the
          // rendering time.
          std::this_thread::sleep_for(std::chrono::milliseconds(kListPollMs));
          // A comment line notices a closed page.
          return sink.is_writable() && sink.write(":\n\n", 3);
        });
  });

  // Unmasks a token in every document whose output shows it; those documents run again.
  app.server.Post(R"(/matter/token/([^/]+)/unmask)", [&app](const httplib::Request& req, httplib::Response& res) {
    // The URL carries the bare name, the mapping the bracketed form: "Person_1" becomes
    // "[Person_1]".
    const std::string bracketed = "[" + std::string(req.matches[1]) + "]";
    std::vector<std::string> surfaces;
    const auto uses = token_uses(app);
    // A token that is in the mapping but that no document shows leaves `surfaces` empty, and the
    // request ends in the same 404 as for an unknown token.
    for (const auto& use : *uses)
      if (use.token == bracketed && !use.slots.empty()) surfaces = use.surfaces;
    if (surfaces.empty()) throw HttpError(404, "token not found");
    std::vector<std::string> ids = unmask_in_documents(app, bracketed, surfaces, nullptr);
    if (is_hx_request(req)) return send_html(res, *tokens_html(app));
    send_json(res, {{"token", bracketed}, {"rerun", ids}});
  });

  // Every document gets a line in report.jsonl, whether or not its file is in the archive; refused
  // uploads follow with their reasons.
  app.server.Get("/download-all", [&app](const httplib::Request&, httplib::Response& res) {
    const bool strict = app.state.session_manager->strict_mode();
    SessionPtr session;
    std::vector<SlotPtr> slots = documents(app, &session);
    std::vector<std::pair<std::string, std::string>> refused;
    {
      std::lock_guard lock(app.state.session_manager->mutex());
      refused = session->refused_uploads;
    }
    // Refused uploads alone are enough for an archive, which then holds no documents, just the
    // report.
    if (slots.empty() && refused.empty()) throw HttpError(409, "no documents in this session");

    std::vector<ArchiveMember> members;
    // Reserved from the start, so that no document's member name can collide with the report.
    std::set<std::string> taken{"report.jsonl"};
    std::vector<std::string> paths;
    std::string report;
    for (const auto& slot : slots) {
      batch::FileRecord r;
      // Held while the whole record is built, so status, result and output path belong to the same
      // state of the slot.
      std::lock_guard lock(slot->mutex);
      const std::string shown = slot->display_path.empty() ? slot->input_path.filename().string() : slot->display_path;
      paths.push_back(shown);
      r.input = shown;
      r.bytes = slot->bytes;
      if (slot->parsed) r.format = slot->parsed->format;
      if (slot->result) {
        r.entities = counts_by_type(*slot->result);
        r.warnings = slot->result->warnings;
        auto d = slot->result->metrics.find("duration_ms");
        if (d != slot->result->metrics.end()) r.duration_ms = d->second;
      }
      std::error_code ec;
      // The order of the tests decides what is reported: a failed document counts as failed even
      // if an output file exists, then comes unfinished, then withheld. Each record ends up with
      // either an error or an output.
      if (slot->status == "error") {
        r.error = slot->error.value_or("processing failed");
      } else if (!slot->result || !slot->output_path || !fs::exists(*slot->output_path, ec)) {
        r.error = "not finished";
      } else if (strict && slot->result->blocks_download(true)) {
        r.error = kWithheld;
      } else {
        std::string member = unique_member_name(archive_member_name(shown, *slot->output_path), taken);
        members.push_back({member, *slot->output_path});
        r.output = member;
      }
      report += batch::record_json(r, true).dump() + "\n";
    }
    for (const auto& [path, reason] : refused) {
      batch::FileRecord r;
      r.input = path;
      r.skipped = reason;
      report += batch::record_json(r, true).dump() + "\n";
    }

    // Written to a private file of the session's upload directory and streamed from its
    // descriptor; the name is gone before the first byte is sent.
    const fs::path zip_path = app.state.session_manager->upload_dir() / (".download-all-" + random_hex(8) + ".zip");
    int fd = -1;
    try {
      write_matter_archive(zip_path, members, report);
      ::chmod(zip_path.c_str(), 0600);
      fd = ::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC);
    } catch (const std::exception& e) {
      std::error_code ec;
      // The error_code form does not throw, so a failing cleanup cannot replace the error being
      // reported. The cause goes to stderr and the client gets a general message.
      fs::remove(zip_path, ec);
      std::cerr << "quorvel: download-all failed: " << e.what() << "\n";
      throw HttpError(500, "the archive could not be written");
    }
    std::error_code ec;
    // On POSIX an open descriptor stays readable after its name is removed, and the space is freed
    // on the last close. Removing before the `fd` test also cleans up when the open failed.
    fs::remove(zip_path, ec);
    if (fd < 0) throw HttpError(500, "the archive could not be written");
    off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, 0, SEEK_SET);
    const std::string name = archive_name(paths);
    res.set_header("Content-Disposition", attachment_disposition(name));
    // The descriptor closes when the last copy of the provider is destroyed, which also covers a
    // client that leaves halfway.
    auto shared_fd = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    res.set_content_provider(static_cast<std::size_t>(size < 0 ? 0 : size), "application/zip",
                             [shared_fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               char buf[65536];
                               // httplib calls again with a growing offset until the full size is
                               // sent: 150000 bytes go out as 65536, 65536 and 18928.
                               ssize_t n = ::pread(*shared_fd, buf, std::min(length, sizeof buf),
                                                   static_cast<off_t>(offset));
                               // A read error or an early end aborts the transfer, since the
                               // announced length can no longer be met.
                               if (n <= 0) return false;
                               return sink.write(buf, static_cast<std::size_t>(n));
                             });
  });
}

}  // namespace quorvel::webapp
