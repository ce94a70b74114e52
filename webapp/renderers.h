// HTML escaping and the two highlighting renderers of the preview: findings in the
// original text, tokens in the anonymised text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::webapp {

// Escapes & < > " ' for element content and attribute values.
std::string html_escape(std::string_view text);

// An entity-like object for render_block_with_entities. Offsets are code points.
struct EntityMark {
  int start = 0;
  int end = 0;
  std::string entity_id;
  std::string source;  // "manual" or "auto" (or empty)
  std::string tier;    // "P2" marks a warning-tier finding
};

// The block text with each entity's slice wrapped in
// <span class="ent[ ent-manual| ent-warn]" data-entity-id="...">. Entities are applied from
// the highest start to the lowest; one with a negative start, an end beyond the text or an
// end not after its start is skipped. All text is escaped.
std::string render_block_with_entities(std::string_view text, const std::vector<EntityMark>& entities);

// A token of the preview (the token name without brackets, e.g. "Person_1").
struct TokenView {
  std::string token_name;
  std::string token_id;
  std::string entity_id;  // first entity of the token in this document, or ""
  std::string doc_id;
  std::vector<std::string> surfaces;
  std::string source;  // "manual" or "auto" (or empty)
  std::string tier;
};

// The text with every "[Name_N]" whose inner name is a given token view replaced by a token
// span (hover loads its sources into the following "tk-tip-host" span); all other text,
// including bracketed names without a view, is escaped unchanged.
std::string render_anonymized_text(std::string_view text, const std::vector<TokenView>& tokens);

}  // namespace quorvel::webapp
