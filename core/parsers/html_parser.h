// HTML pages: every block-level element becomes a text block, every attribute that commonly
// carries contact data (mailto:/tel: links, alt and title texts) a block of its own. Each
// block records which DOM values its text came from, so the writer can put tokens back.
//
// The head is read too: the page <title> is a text block like a paragraph, and the content
// of every <meta> that holds text meant for people (author, description, keywords,
// og:title, twitter:title, dc.creator, ...) is an attribute block ("html/attr/{n}/content").
// Other meta (viewport, robots, og:url, og:image, ...) is kept as it is; the coverage scan
// reports it when its content looks like personal data.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/parsers/document_parser.h"
#include "core/parsers/html_tree.h"

namespace quorvel {

namespace html {
// Tag-set membership; names are lower-case.
bool is_block_tag(std::string_view tag);
bool is_protected_tag(std::string_view tag);
// A <meta> element's key: its name, else its property, else its itemprop attribute, trimmed
// and case-folded ("" when it has none).
std::string meta_key(const xmlNode* meta);
// Whether a meta key names text for people, whose content is anonymised like a paragraph.
bool is_text_meta(std::string_view key);
// Reads the blocks of a parsed tree (shared by the parser and the writer, which re-parses).
void collect_blocks(xmlNode* root, ParsedDocument& doc);
}  // namespace html

class HtmlParser : public DocumentParser {
 public:
  // Throws ParseError "{path}: failed to read html file ({reason})" or
  // "{path}: failed to parse html ({reason})"; decoding errors (UnsupportedFormatError) propagate.
  ParsedDocument parse(const std::filesystem::path& path) const override;
};

}  // namespace quorvel
