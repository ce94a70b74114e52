// The matter's mask and keep terms in the settings dialog: adding and removing a term of the
// session's core token mapping (so the session file keeps them), then rerunning the document
// the page shows. A term the command line would refuse is refused here with its reason (422).
#include <algorithm>
#include <mutex>

#include "core/manual_mask/terms.h"
#include "core/text/utf8.h"
#include "webapp/app.h"
#include "webapp/processing.h"
#include "webapp/request_body.h"
#include "webapp/routes/routes.h"
#include "webapp/routes/views.h"

namespace quorvel::webapp {

namespace {

// Bounds on what one page may add: the plain terms of a list become one alternation, and
// every term is run over every block of every document.
constexpr std::size_t kMaxTermBytes = 1000;
constexpr std::size_t kMaxTermsPerList = 1000;

struct TermsRequest {
  bool mask = true;
  MatterTerm term;
  std::string doc_id;
};

std::map<std::string, std::string> body_fields(const httplib::Request& req) {
  if (!is_json_request(req)) return form_fields(req);
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : json_object_body(req).items())
    if (v.is_string()) out[k] = v.get<std::string>();
  return out;
}

TermsRequest read_request(const httplib::Request& req) {
  auto fields = body_fields(req);
  TermsRequest out;
  const std::string list = fields["list"];
  if (list != "mask" && list != "keep") throw HttpError(422, "list must be \"mask\" or \"keep\"");
  out.mask = list == "mask";
  const std::string& text = fields["text"];
  if (text.size() > kMaxTermBytes)
    throw HttpError(422, "a term is at most " + std::to_string(kMaxTermBytes) + " bytes");
  if (!utf8::is_valid(text)) throw HttpError(422, "a term must be UTF-8 text");
  if (text.find_first_of("\r\n\t") != std::string::npos) throw HttpError(422, "a term is one line of text");
  try {
    // A keep term has no token type.
    out.term = manual_mask::parse_term(out.mask ? fields["type"] : std::string(), text);
  } catch (const manual_mask::TermsError& e) {
    throw HttpError(422, e.what());
  }
  out.doc_id = fields["doc_id"];
  return out;
}

nlohmann::json terms_json(const std::vector<MatterTerm>& terms) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : terms) out.push_back({{"type", label(t.type)}, {"text", t.text}, {"pattern", t.pattern}});
  return out;
}

TemplateList term_views(const std::vector<MatterTerm>& terms, bool mask) {
  TemplateList out;
  for (const auto& t : terms) {
    TemplateData d;
    d.set("type", std::string(label(t.type)));
    d.set("shown", (t.pattern ? "re:" : "") + t.text);
    d.set("pattern", t.pattern);
    d.set("mask", mask);
    out.push_back(d);
  }
  return out;
}

// The lists, copied while no run reads them.
std::pair<std::vector<MatterTerm>, std::vector<MatterTerm>> current_terms(const SessionPtr& session) {
  std::lock_guard processing(session->processing_lock);
  return {session->core_session.mapping.mask_terms(), session->core_session.mapping.keep_terms()};
}

void answer(App& app, const httplib::Request& req, httplib::Response& res, const SessionPtr& session,
            const std::string& rerun) {
  if (is_hx_request(req)) {
    TemplateData ctx;
    fill_terms_context(ctx, session);
    send_html(res, app.render("_settings_terms.html", ctx));
    return;
  }
  auto [mask, keep] = current_terms(session);
  nlohmann::json out{{"mask_terms", terms_json(mask)}, {"keep_terms", terms_json(keep)}};
  out["rerun"] = rerun.empty() ? nlohmann::json() : nlohmann::json(rerun);
  send_json(res, out);
}

// Changes a list under the session's processing lock (runs read the lists), then reruns the
// page's document when it has been processed, and queues the other processed documents.
template <class Change>
void change_terms(App& app, const httplib::Request& req, httplib::Response& res, Change change) {
  TermsRequest r = read_request(req);
  SlotPtr slot;
  if (!r.doc_id.empty()) slot = require_slot(app, r.doc_id);
  SessionPtr session = app.state.session_manager->current();
  {
    std::lock_guard processing(session->processing_lock);
    std::lock_guard lock(app.state.session_manager->mutex());
    change(session->core_session.mapping, r);
  }
  std::string rerun;
  if (slot) {
    bool processed;
    {
      std::lock_guard lock(slot->mutex);
      processed = slot->result.has_value() && !slot->processing_task;
      if (processed) {
        slot->status = "processing";
        slot->error.reset();
      }
    }
    if (processed) {
      rerun_slot(app, slot, "terms");
      rerun = slot->doc_id;
    }
  }
  // The lists are the matter's: every other processed document runs again in the background.
  std::vector<SlotPtr> others;
  {
    std::lock_guard lock(app.state.session_manager->mutex());
    others = session->documents;
  }
  for (const auto& other : others) {
    if (other == slot) continue;
    {
      std::lock_guard lock(other->mutex);
      if (!other->result) continue;
    }
    start_processing(app, session, other);
  }
  answer(app, req, res, session, rerun);
}

}  // namespace

void fill_terms_context(TemplateData& ctx, const SessionPtr& session) {
  auto [mask, keep] = current_terms(session);
  TemplateList types;
  for (TokenType t : kAllTokenTypes) {
    TemplateData o;
    o.set("value", std::string(label(t)));
    o.set("selected", t == TokenType::CUSTOM);
    types.push_back(o);
  }
  TemplateList lists;
  for (bool is_mask : {true, false}) {
    TemplateData l;
    l.set("key", std::string(is_mask ? "mask" : "keep"));
    l.set("is_mask", is_mask);
    l.set("terms", term_views(is_mask ? mask : keep, is_mask));
    l.set("has_terms", !(is_mask ? mask : keep).empty());
    l.set("type_options", types);
    lists.push_back(l);
  }
  ctx.set("term_lists", lists);
  ctx.set("token", session->token);
}

void register_terms_routes(App& app) {
  app.server.Post("/settings/terms/add", [&app](const httplib::Request& req, httplib::Response& res) {
    change_terms(app, req, res, [](TokenMapping& mapping, const TermsRequest& r) {
      const auto& list = r.mask ? mapping.mask_terms() : mapping.keep_terms();
      if (list.size() >= kMaxTermsPerList && std::find(list.begin(), list.end(), r.term) == list.end())
        throw HttpError(422, "a list holds at most " + std::to_string(kMaxTermsPerList) + " terms");
      if (r.mask)
        mapping.add_mask_term(r.term);
      else
        mapping.add_keep_term(r.term);
    });
  });

  app.server.Post("/settings/terms/remove", [&app](const httplib::Request& req, httplib::Response& res) {
    change_terms(app, req, res, [](TokenMapping& mapping, const TermsRequest& r) {
      if (!(r.mask ? mapping.remove_mask_term(r.term) : mapping.remove_keep_term(r.term)))
        throw HttpError(404, "term not found");
    });
  });
}

}  // namespace quorvel::webapp
