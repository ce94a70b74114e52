/*
 * Turns document slots into what the browser receives: download headers, the progress view, the
 * JSON preview and the template data of the preview page. Both previews read the slot's result,
 * which must be present, and take no lock, so the caller has to keep the slot from changing
 * meanwhile. The preview page first links entities, surfaces and tokens, then walks the text
 * blocks in document order and gathers table cells into grids. Warnings, token rows and counts are
 * derived last from those same lists.
 */
#include "webapp/routes/views.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "core/text/utf8.h"
#include "webapp/app.h"
#include "webapp/processing.h"
#include "webapp/renderers.h"

namespace quorvel::webapp {
namespace fs = std::filesystem;

namespace {

// RFC 5987 attribute encoding for the download name.
std::string rfc5987(const std::string& s) {
  // Bytes outside the listed characters become a percent sign and two hex digits, so a space gives
  // %20 and "é", two bytes in UTF-8, gives %C3%A9. The loop variable is unsigned because isalnum
  // and the shift by 4 need a value from 0 to 255.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ascii_fallback(const std::string& s) {
  std::string out;
  // Quotes and backslashes would break the quoted file name, and control characters could break
  // the header line, so they become underscores. Replacement goes byte by byte: "é" turns into two
  // underscores.
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
  return out;
}

}  // namespace

// The name is sent twice. Clients that know the filename* form take the encoded UTF-8 name; others
// fall back to the plain ASCII one.
std::string attachment_disposition(const std::string& name) {
  return "attachment; filename=\"" + ascii_fallback(name) + "\"; filename*=UTF-8''" + rfc5987(name);
}

// A missing document ends the request with a 404 through the exception, so callers can use the
// result without a null check.
SlotPtr require_slot(App& app, const std::string& doc_id) {
  SlotPtr slot = app.state.session_manager->find_slot(doc_id);
  if (!slot) throw HttpError(404, "document not found");
  return slot;
}

void fill_processing_context(App& app, TemplateData& ctx, const DocumentSlot& slot, const std::string& filename,
                             const std::string& size, bool start_on_load) {
  // The stages to skip depend on the input path. They are still listed, marked as skipped, so the
  // page shows the same row of stages for every document.
  auto skipped = skipped_stage_ids_for_path(slot.input_path);
  ctx.set("doc_id", slot.doc_id);
  ctx.set("filename", filename);
  ctx.set("size_human", size);
  TemplateList stages;
  for (const auto& s : kStages) {
    TemplateData d;
    d.set("id", std::string(s.id));
    d.set("label", app.state.catalogs->t(s.message_key));
    d.set("skipped", skipped.count(s.id) > 0);
    stages.push_back(d);
  }
  ctx.set("stages", stages);
  std::string skipped_ids;
  // The ids are joined by single spaces, with no space in front of the first; nothing skipped
  // gives an empty string.
  for (const auto& id : skipped) skipped_ids += (skipped_ids.empty() ? "" : " ") + id;
  ctx.set("skipped_stage_ids", skipped_ids);
  ctx.set("start_on_load", start_on_load);
  // The first picture of the stages is rendered here as the parse stage at zero progress, so the
  // page has content before a progress event arrives.
  ctx.set("stages_html", render_event("parse", 0, 0.0, skipped, *app.state.catalogs));
}

namespace {

// The offsets count code points within the entity's own block, not bytes; synthesize relies on
// this when it cuts the UTF-32 text.
struct EntityView {
  int start, end;
  std::string entity_id, text, type, source;
};

// The token "[PERSON_1]" becomes "PERSON_1". A name without both brackets is returned unchanged,
// and the size check keeps a lone bracket from being cut.
std::string inner_name(const std::string& token) {
  if (token.size() >= 2 && token.front() == '[' && token.back() == ']') return token.substr(1, token.size() - 2);
  return token;
}

// Text held in memory comes first, then the output file. A missing or unreadable file gives an
// empty string, and so does a file that is not UTF-8, such as a zip-based document, because the
// JSON library throws when it has to write invalid UTF-8.
std::string text_anonymized(const DocumentSlot& slot) {
  if (!slot.anonymized_text.empty()) return slot.anonymized_text;
  if (!slot.output_path) return "";
  std::ifstream in(*slot.output_path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  return utf8::is_valid(bytes) ? bytes : "";
}

// Tiers in the order of their first warning, each with its warnings in result order.
std::vector<std::pair<std::string, std::vector<const Warning_*>>> warnings_by_tier(const ProcessingResult& r) {
  std::vector<std::pair<std::string, std::vector<const Warning_*>>> out;
  for (const auto& w : r.warnings) {
    // A linear search over a vector keeps the tiers in order of first appearance, which a map
    // would lose. The collected pointers lead into r.warnings, so r must outlive the returned
    // list.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == w.tier; });
    if (it == out.end()) {
      out.push_back({w.tier, {}});
      // push_back may move the vector's storage, so the iterator is taken afresh after it.
      it = out.end() - 1;
    }
    it->second.push_back(&w);
  }
  return out;
}

// The block's text with its entities replaced by their tokens (from the token map).
std::string synthesize(const std::string& text, const std::vector<const EntityView*>& entities,
                       const std::unordered_map<std::string, std::string>& surface_token) {
  if (entities.empty()) return text;
  std::u32string u = utf8::to_u32(text);
  std::vector<const EntityView*> order = entities;
  // Replacement runs from the last entity to the first, so the offsets still to be used stay
  // valid. In "Ann met Bob", replacing Bob at 8 to 11 leaves Ann at 0 to 3, whereas putting
  // "[P_1]" in for Ann first would shift Bob by two.
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->start > b->start; });
  for (const EntityView* e : order) {
    auto it = surface_token.find(e->text);
    // An entity whose text has no entry in the token map keeps its original text here.
    if (it == surface_token.end()) continue;
    // Offsets that are negative, empty or beyond the text are skipped, since replace would throw
    // or cut the wrong span.
    if (e->start < 0 || e->end > static_cast<int>(u.size()) || e->end <= e->start) continue;
    u.replace(e->start, e->end - e->start, utf8::to_u32("[" + it->second + "]"));
  }
  return utf8::from_u32(u);
}

}  // namespace

// The slot must have a result, as it is read without a check. Parsed text may be absent, which
// gives an empty block array. Ordered JSON keeps the keys in the order they are set.
nlohmann::ordered_json preview_json(const DocumentSlot& slot) {
  nlohmann::ordered_json out;
  out["doc_id"] = slot.doc_id;
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  if (slot.parsed) {
    for (const auto& b : slot.parsed->text_blocks) {
      // The block goes through its own JSON conversion first, and four of its keys are then copied
      // in a fixed order.
      nlohmann::json j = b;
      nlohmann::ordered_json o;
      o["block_id"] = j["block_id"];
      o["text"] = j["text"];
      o["runs"] = j["runs"];
      o["table"] = j["table"];
      blocks.push_back(o);
    }
  }
  out["text_blocks_original"] = blocks;
  out["text_anonymized"] = text_anonymized(slot);
  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  for (const auto& [token, surfaces] : slot.result->token_mapping_summary) summary[token] = surfaces;
  out["mapping_summary"] = summary;
  nlohmann::ordered_json tiers = nlohmann::ordered_json::object();
  for (const auto& [tier, list] : warnings_by_tier(*slot.result)) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const Warning_* w : list) arr.push_back({{"code", w->code}, {"message", w->message}, {"tier", w->tier}});
    tiers[tier] = arr;
  }
  out["warnings_by_tier"] = tiers;
  return out;
}

void fill_preview_context(App& app, const httplib::Request& req, TemplateData& ctx, const DocumentSlot& slot,
                          bool strict, const std::string& session_id) {
  const ProcessingResult& result = *slot.result;
  auto& catalogs = *app.state.catalogs;

  // 1. Entity views, grouped by block; the first entity id of each surface.
  std::vector<EntityView> views;
  // by_block stores pointers into this vector, so it must not grow once they are taken; they are
  // collected after the vector is complete.
  views.reserve(result.entities.size());
  std::unordered_map<std::string, std::vector<const EntityView*>> by_block;
  std::unordered_map<std::string, std::string> first_entity_of_surface;
  int manual_count = 0;
  for (std::size_t i = 0; i < result.entities.size(); ++i) {
    const Entity& e = result.entities[i];
    bool manual = e.detector() == "manual_override";
    manual_count += manual ? 1 : 0;
    // The id is the entity's index in the result, so the third entity is "e2". View i and entity i
    // stay paired, which the grouping loop below depends on.
    views.push_back({e.span().start(), e.span().end(), "e" + std::to_string(i), e.text(), std::string(label(e.type())),
                     manual ? "manual" : "auto"});
  }
  // emplace leaves an existing key alone, so a surface found several times keeps the id of its
  // first entity.
  for (const auto& v : views) first_entity_of_surface.emplace(v.text, v.entity_id);
  for (std::size_t i = 0; i < result.entities.size(); ++i)
    by_block[result.entities[i].span().block_id()].push_back(&views[i]);

  // 3. Surface -> inner token name; the earliest token wins.
  std::unordered_map<std::string, std::string> surface_token;
  for (const auto& [token, surfaces] : result.token_mapping_summary)
    for (const auto& s : surfaces) surface_token.emplace(s, inner_name(token));

  // 6. Token views in summary order.
  std::vector<TokenView> tokens;
  for (const auto& [token, surfaces] : result.token_mapping_summary) {
    TokenView tv;
    tv.token_name = tv.token_id = inner_name(token);
    tv.doc_id = slot.doc_id;
    tv.surfaces = surfaces;
    // The first surface that occurs among this document's entities supplies the id. If none does,
    // entity_id stays empty, and that is how the token rows below recognise a token without an
    // entity here.
    for (const auto& s : surfaces) {
      auto it = first_entity_of_surface.find(s);
      if (it != first_entity_of_surface.end()) {
        tv.entity_id = it->second;
        break;
      }
    }
    tokens.push_back(std::move(tv));
  }

  // 2, 4, 5. Block views, synthesised anonymised texts and render items.
  const std::vector<TextBlock> no_blocks;
  const std::vector<TextBlock>& blocks = slot.parsed ? slot.parsed->text_blocks : no_blocks;
  TemplateList original_blocks, anonymized_blocks, render_items;
  // Holds the grid being filled while consecutive blocks carry the same table id. It becomes a
  // render item when a paragraph, another table or the end of the blocks closes it.
  struct OpenTable {
    std::string id;
    int rows = 0, cols = 0;
    std::vector<std::pair<std::string, std::string>> cells;  // row-major (orig html, anon html)
  };
  std::optional<OpenTable> open;
  // Does nothing when no table is open, so it can be called before any paragraph. Cells that
  // received no block are still emitted, with empty HTML, which keeps the rows complete.
  auto close_table = [&] {
    if (!open) return;
    TemplateData item;
    item.set("kind", "table");
    item.set("is_table", true);
    item.set("table_id", open->id);
    item.set("row_count", std::to_string(open->rows));
    item.set("col_count", std::to_string(open->cols));
    TemplateList rows;
    for (int r = 0; r < open->rows; ++r) {
      TemplateList cells;
      for (int c = 0; c < open->cols; ++c) {
        TemplateData cell;
        // Cells lie row after row: with 3 columns, row 1 and column 2 is at index 1 * 3 + 2 = 5.
        cell.set("orig_html", open->cells[r * open->cols + c].first);
        cell.set("anon_html", open->cells[r * open->cols + c].second);
        cells.push_back(cell);
      }
      TemplateData row;
      row.set("cells", cells);
      rows.push_back(row);
    }
    item.set("rows", rows);
    render_items.push_back(item);
    open.reset();
  };
  for (const auto& block : blocks) {
    auto it = by_block.find(block.block_id);
    // One shared empty list lets ents bind by reference in both cases, without copying a block's
    // entities.
    static const std::vector<const EntityView*> kNone;
    const auto& ents = it == by_block.end() ? kNone : it->second;
    std::vector<EntityMark> marks;
    for (const EntityView* v : ents) marks.push_back({v->start, v->end, v->entity_id, v->source, ""});
    std::string orig_html = render_block_with_entities(block.text, marks);
    // The anonymised side is built from the block's own text and the token map, so both sides of
    // the preview line up block by block.
    std::string anon_text = synthesize(block.text, ents, surface_token);
    std::string anon_html = render_anonymized_text(anon_text, tokens);

    TemplateData ob;
    ob.set("block_id", block.block_id);
    ob.set("text", block.text);
    original_blocks.push_back(ob);
    anonymized_blocks.push_back(TemplateData(anon_text));

    if (!block.table) {
      close_table();
      TemplateData item;
      item.set("kind", "paragraph");
      item.set("is_paragraph", true);
      item.set("block_id", block.block_id);
      item.set("orig_html", orig_html);
      item.set("anon_html", anon_html);
      // A paragraph of nothing but spaces, tabs and line breaks, or of no text at all, is flagged
      // as empty for the template.
      item.set("empty", block.text.find_first_not_of(" \t\r\n") == std::string::npos);
      render_items.push_back(item);
      continue;
    }
    const TableCellRef& ref = *block.table;
    if (!open || open->id != ref.table_id()) {
      close_table();
      // The first block of a table fixes the grid's shape. Negative counts are raised to 0, since
      // the multiplication in the resize below would otherwise ask for a huge size.
      open = OpenTable{ref.table_id(), std::max(ref.row_count(), 0), std::max(ref.col_count(), 0), {}};
      open->cells.resize(static_cast<std::size_t>(open->rows) * open->cols);
    }
    // A cell outside the first block's shape cannot be placed in the grid: it is shown as a
    // paragraph of its own rather than dropped.
    if (ref.row() < 0 || ref.col() < 0 || ref.row() >= open->rows || ref.col() >= open->cols) {
      // Closing the grid first keeps the items in document order. A later cell with the same table
      // id then opens a new grid.
      close_table();
      TemplateData item;
      item.set("kind", "paragraph");
      item.set("is_paragraph", true);
      item.set("block_id", block.block_id);
      item.set("orig_html", orig_html);
      item.set("anon_html", anon_html);
      render_items.push_back(item);
      continue;
    }
    auto& cell = open->cells[static_cast<std::size_t>(ref.row()) * open->cols + ref.col()];
    // A cell can hold several blocks; a second one is set off by a line break on both sides, so
    // the two versions stay parallel.
    if (!cell.first.empty()) {
      cell.first += "<br>";
      cell.second += "<br>";
    }
    // Each cell block keeps its id, so a selection inside it maps back to block offsets.
    cell.first += "<span class=\"pv-block\" data-block-id=\"" + html_escape(block.block_id) + "\">" + orig_html +
                  "</span>";
    cell.second += anon_html;
  }
  // A table that ends the document has no following block to close it, so it is emitted here.
  close_table();

  // Warnings of the tiers that matter, tier group by tier group.
  TemplateList warnings;
  bool language_model_warning = false;
  for (const auto& [tier, list] : warnings_by_tier(result)) {
    // Warnings of other tiers do not reach the page, so the warning count, the title and the
    // status below ignore them too.
    if (tier != "risky" && tier != "unsafe") continue;
    for (const Warning_* w : list) {
      TemplateData d;
      d.set("code", w->code);
      d.set("message", w->message);
      d.set("tier", w->tier);
      warnings.push_back(d);
      if (w->code == "LANGUAGE_MODEL_UNAVAILABLE") language_model_warning = true;
    }
  }
  // Blocking needs strict mode as well as a result that blocks; without strict mode the download
  // stays open whatever the warnings are.
  const bool download_blocked = strict && result.blocks_download(true);
  auto downloaded = query_param(req, "downloaded");
  // A finished download outranks warnings, and warnings outrank "done": with downloaded=1 in the
  // query the status is "downloaded" even if risky warnings are listed.
  std::string status = downloaded && *downloaded == "1" ? "downloaded" : (!warnings.empty() ? "warning" : "done");

  // Token rows for the keyboard-friendly token list: tokens found in this document.
  TemplateList token_rows;
  for (const auto& tv : tokens) {
    if (tv.entity_id.empty()) continue;
    TemplateData d;
    d.set("token_name", tv.token_name);
    d.set("entity_id", tv.entity_id);
    std::string joined;
    for (const auto& s : tv.surfaces) joined += (joined.empty() ? "" : " · ") + s;
    d.set("surfaces", joined);
    d.set("unmask_label", catalogs.t("preview.unmask_token", {{"token", "[" + tv.token_name + "]"}}));
    token_rows.push_back(d);
  }
  // This list also keeps tokens without an entity in this document, which the rows above leave
  // out.
  TemplateList all_tokens;
  for (const auto& tv : tokens) {
    TemplateData d;
    d.set("token_name", tv.token_name);
    d.set("token_id", tv.token_id);
    d.set("entity_id", tv.entity_id);
    all_tokens.push_back(d);
  }

  std::string filename = slot.input_path.filename().string();
  std::string display = filename;
  // Stored names may begin with the session id and a hyphen. For session "abc", "abc-lease.docx"
  // is shown as "lease.docx"; a name without that prefix is shown as it is.
  if (display.rfind(session_id + "-", 0) == 0) display = display.substr(session_id.size() + 1);

  ctx.set("doc_id", slot.doc_id);
  ctx.set("warnings", warnings);
  ctx.set("has_warnings", !warnings.empty());
  ctx.set("language_model_warning", language_model_warning);
  ctx.set("warning_count", std::to_string(warnings.size()));
  ctx.set("download_blocked", download_blocked);
  ctx.set("filename", filename);
  ctx.set("display_filename", display);
  ctx.set("status", status);
  ctx.set("status_downloaded", status == "downloaded");
  ctx.set("entity_count", std::to_string(result.entities.size()));
  ctx.set("manual_count", std::to_string(manual_count));
  ctx.set("original_blocks", original_blocks);
  ctx.set("anonymized_blocks", anonymized_blocks);
  ctx.set("render_items", render_items);
  ctx.set("text_anonymized", text_anonymized(slot));
  ctx.set("tokens", all_tokens);
  ctx.set("token_rows", token_rows);
  ctx.set("has_token_rows", !token_rows.empty());
  // The token figure counts the rows of the list and not the whole mapping, so the summary agrees
  // with what the reader can see below it.
  ctx.set("summary_line", catalogs.t("preview.summary", {{"entities", std::to_string(result.entities.size())},
                                                         {"tokens", std::to_string(token_rows.size())}}));
  ctx.set("warning_title", catalogs.t("preview.warnings_title", {{"count", std::to_string(warnings.size())}}));
}

}  // namespace quorvel::webapp
