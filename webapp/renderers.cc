/*
 * Turns document text into preview HTML, passing each stretch of text through html_escape and
 * wrapping known ranges in spans. The entity renderer works on code point offsets from the end of
 * the text backwards and joins its pieces in reverse; the token renderer scans bracketed names
 * forwards and appends as it goes. Nothing is kept between calls except one compiled pattern.
 */
#include "webapp/renderers.h"

#include <algorithm>
#include <unordered_map>

#include "core/text/regex.h"
#include "core/text/utf8.h"

namespace quorvel::webapp {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string render_block_with_entities(std::string_view text, const std::vector<EntityMark>& entities) {
  utf8::OffsetMap map(text);
  const int length = map.size();
  std::vector<const EntityMark*> order;
  for (const auto& e : entities) order.push_back(&e);
  // Stability decides ties: of two entities with the same start, the one listed first is placed,
  // and the other is then clipped to nothing and dropped.
  std::stable_sort(order.begin(), order.end(), [](const EntityMark* a, const EntityMark* b) { return a->start > b->start; });
  // Applied from the highest start down: each entity cuts the still-unrendered prefix, so
  // an entity overlapping one already placed is clipped to what lies before it.
  std::vector<std::string> pieces;  // rendered right-to-left
  int cursor = length;              // everything at or after cursor is already in pieces
  for (const EntityMark* e : order) {
    if (e->start < 0 || e->end > length || e->end <= e->start) continue;
    // With length 10 and entities 2-6 and 4-8, 4-8 is placed first and sets cursor to 4, so 2-6 is
    // cut to 2-4 and no character is rendered twice.
    int end = std::min(e->end, cursor);
    if (end <= e->start) continue;
    pieces.push_back(html_escape(map.slice(end, cursor)));
    std::string cls = "ent";
    if (e->source == "manual")
      cls += " ent-manual";
    else if (e->tier == "P2")
      cls += " ent-warn";
    pieces.push_back("<span class=\"" + cls + "\" data-entity-id=\"" + html_escape(e->entity_id) + "\">" +
                     html_escape(map.slice(e->start, end)) + "</span>");
    cursor = e->start;
  }
  pieces.push_back(html_escape(map.slice(0, cursor)));
  std::string out;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out += *it;
  return out;
}

std::string render_anonymized_text(std::string_view text, const std::vector<TokenView>& tokens) {
  static const Regex kToken(R"(\[(\w+_\d+)\])");
  std::unordered_map<std::string, const TokenView*> by_name;
  // emplace keeps the first view when a name repeats. The map holds pointers into tokens, which
  // outlives it.
  for (const auto& t : tokens) by_name.emplace(t.token_name, &t);
  // Invalid UTF-8 is escaped whole, without spans, before the pattern is run on it.
  if (!utf8::is_valid(text)) return html_escape(text);
  std::string out;
  std::size_t last = 0;
  for (const auto& m : kToken.find_all(text)) {
    std::string name(m.group(1));
    auto it = by_name.find(name);
    // last stays where it is, so an unknown name such as "[Foo_9]" goes out later as part of the
    // next plain stretch.
    if (it == by_name.end()) continue;
    const TokenView& v = *it->second;
    out += html_escape(text.substr(last, m.start() - last));
    std::string cls = "tok";
    if (v.source == "manual")
      cls += " tok-manual";
    else if (v.tier == "P2")
      cls += " tok-warn";
    out += "<span class=\"" + html_escape(cls) + "\" data-token-id=\"" + html_escape(v.token_id) +
           "\" data-token-entity=\"" + html_escape(v.entity_id) + "\" hx-get=\"" +
           html_escape("/preview/" + v.doc_id + "/token/" + name + "/sources") +
           "\" hx-trigger=\"mouseenter delay:200ms\" hx-target=\"next .tk-tip-host\" hx-swap=\"innerHTML\">" +
           html_escape(m.str()) + "</span><span class=\"tk-tip-host\"></span>";
    last = m.end();
  }
  out += html_escape(text.substr(last));
  return out;
}

}  // namespace quorvel::webapp
