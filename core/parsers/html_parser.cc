/*
 * Turns an HTML page into text blocks, each with a map back to the DOM values it was built from.
 * HtmlParser::parse decodes the bytes and builds the tree; Collector then walks it once in
 * document order, and BlockText gathers the text of one block. Nodes are addressed by paths of
 * child indices from the root that skip text nodes, the same counting resolve_path uses, so the
 * maps outlive the tree. The walk must not change the tree, as table cells are looked up by node
 * pointer.
 */
#include "core/parsers/html_parser.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>
#include <stdexcept>

#include "core/errors.h"
#include "core/io/files.h"
#include "core/parsers/plain_text.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace html {
namespace {

// A block tag inside another block ends up in a block of its own, while the text after it stays
// with the outer one: <div>A<p>B</p>C</div> gives "AC" for the div and "B" for the p.
constexpr std::array<std::string_view, 26> kBlockTags = {
    "address", "article", "aside", "blockquote", "body", "caption", "dd", "div", "dt",      "figcaption",
    "footer",  "h1",      "h2",    "h3",         "h4",   "h5",      "h6", "header", "li",  "main",
    "nav",     "p",       "pre",   "section",    "td",   "th"};
// Protection covers an element's own text and its href, alt and title attributes. Collector still
// descends into it, which is how the title and meta elements of a head are reached.
constexpr std::array<std::string_view, 4> kProtectedTags = {"head", "meta", "style", "script"};

// Meta keys whose content is text for people. A key matches when it is one of kTextMetaKeys
// or its last part after ':' or '.' is one of kTextMetaParts: "og:title", "twitter:creator",
// "dc.creator", "dcterms.title", "article:author", "og:image:alt", "profile:first_name".
// Everything else (viewport, robots, og:url, og:image, og:type, ...) is kept.
constexpr std::array<std::string_view, 13> kTextMetaKeys = {
    "abstract", "citation_author", "citation_authors", "citation_title", "contact", "copyright", "designer",
    "news_keywords", "owner", "reply-to", "summary", "topic", "web_author"};
constexpr std::array<std::string_view, 24> kTextMetaParts = {
    "alt",        "author",       "caption",    "contributor", "creator",  "description",    "email",    "fax_number",
    "first_name", "keywords",     "last_name",  "locality",    "name",     "phone_number",   "postal-code", "publisher",
    "region",     "rights",       "rightsholder", "site_name", "street-address", "subject",  "title",    "username"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

// Builds one block's text and fragment map from the DOM values it walks.
class BlockText {
 public:
  // A fragment ties a range of the block's text to a range of one DOM value, both counted by
  // utf8::length and not in bytes. The values "Ab" and "cde" give the block ranges 0 to 2 and 2 to
  // 5. An empty value leaves no fragment.
  void add(const std::vector<int>& path, const char* slot, const std::string& value) {
    if (value.empty()) return;
    int length = static_cast<int>(utf8::length(value));
    map_.fragments.emplace_back(path, slot, length_, length_ + length, 0, length);
    text_ += value;
    length_ += length;
  }

  // The length has to grow with the text, or each later fragment would be shifted: "Ann<br>Boss"
  // gives fragments at 0 to 3 and 4 to 8, with the line break at 3 in neither.
  void add_gap(const char* value) {
    text_ += value;
    length_ += static_cast<int>(utf8::length(value));
  }

  // The block element's own text, then its children.
  void collect(xmlNode* block, std::vector<int>& path) {
    add(path, "text", text_of(block));
    walk_children(block, path);
  }

  const std::string& text() const { return text_; }
  HtmlBlockMap& map() { return map_; }

 private:
  void walk_children(xmlNode* element, std::vector<int>& path) {
    int index = 0;
    for (xmlNode* child = element->children; child; child = child->next) {
      // Text nodes take no index, since their content is read as the text or tail of a neighbour.
      // Comments do take one, although their content is not read.
      if (is_text_node(child)) continue;
      path.push_back(index++);
      const std::string tag = tag_name(child);
      // A line break separates words ("Name<br>Title") but is no text of the page: it is
      // in the block's text without a fragment, so the writer never writes it back.
      if (is_element(child) && tag == "br") add_gap("\n");
      if (is_element(child) && !is_protected_tag(tag) && !is_block_tag(tag)) {
        add(path, "text", text_of(child));
        walk_children(child, path);
      }
      // Read for every non-text child, even a comment, a protected element or a nested block,
      // because text behind such a node belongs to the enclosing block.
      add(path, "tail", tail_of(child));
      path.pop_back();
    }
  }

  std::string text_;
  int length_ = 0;
  HtmlBlockMap map_;
};

bool is_contact_link(const std::string& href) {
  std::string folded = unicode::fold_case(unicode::trim(href));
  return folded.rfind("mailto:", 0) == 0 || folded.rfind("tel:", 0) == 0;
}

class Collector {
 public:
  Collector(xmlNode* root, ParsedDocument& doc) : root_(root), doc_(doc) {}

  void run() {
    std::vector<int> path;
    visit(root_, path);
    // A fragment such as <span>Ann</span> has no block tag and would yield no text block, so the
    // root is taken as one, under the empty path.
    if (!saw_block_tag_ && !is_protected_tag(tag_name(root_))) {
      std::vector<int> root_path;
      add_text_block(root_, root_path);
    }
  }

 private:
  void visit(xmlNode* element, std::vector<int>& path) {
    const std::string tag = tag_name(element);
    // The grid has to be built before the children are visited, because add_text_block looks up
    // the cell position when it reaches each td or th.
    if (tag == "table") add_table_grid(element);
    // The page title is text every browser tab shows: a block of its own, though the head
    // around it is protected. It does not count as a block tag for the fragment rule.
    if (tag == "title" && tag_name(element->parent) == "head") add_text_block(element, path);
    // A meta element is protected, so the attribute pass below skips it and this is where its
    // content is read.
    if (tag == "meta" && is_text_meta(meta_key(element)))
      if (auto content = attribute(element, "content"); content && !is_blank(*content))
        add_attribute_block(path, "content", *content);
    if (!is_protected_tag(tag)) {
      if (is_block_tag(tag)) {
        saw_block_tag_ = true;
        add_text_block(element, path);
      }
      add_attribute_blocks(element, path);
    }
    int index = 0;
    for (xmlNode* child = element->children; child; child = child->next) {
      // Counts children as walk_children does, so a node gets the same path from either walk. Each
      // push is undone by a pop, which leaves the shared path as the caller passed it.
      if (is_text_node(child)) continue;
      path.push_back(index++);
      if (is_element(child)) visit(child, path);
      path.pop_back();
    }
  }

  void add_text_block(xmlNode* element, std::vector<int>& path) {
    BlockText block;
    block.collect(element, path);
    // Blank blocks are dropped before a number is taken, so containers that hold nothing but other
    // blocks leave no gap in the ids.
    if (is_blank(block.text())) return;
    std::string id = "html/block/" + std::to_string(next_number());
    std::optional<TableCellRef> cell;
    if (auto it = cells_.find(element); it != cells_.end()) cell = it->second;
    doc_.text_blocks.push_back(TextBlock{id, block.text(), {}, std::move(cell)});
    doc_.html_offset_map.emplace(id, std::move(block.map()));
  }

  // Rows of a table (its own <tr>, directly or in <thead>/<tbody>/<tfoot>) and their
  // <td>/<th> cells, so cells can be read by column. A colspan moves the next cell right;
  // rowspans are not followed.
  void add_table_grid(xmlNode* table) {
    // Each cell is stored with its starting column. Only direct children are read, so the cells of
    // a nested table are left to that table's own grid.
    std::vector<std::vector<std::pair<xmlNode*, int>>> rows;
    auto add_row = [&](xmlNode* tr) {
      auto& row = rows.emplace_back();
      int col = 0;
      for (xmlNode* c = tr->children; c; c = c->next) {
        const std::string tag = tag_name(c);
        if (tag != "td" && tag != "th") continue;
        row.emplace_back(c, col);
        int span = 1;
        // atoi gives 0 for a value that is not a number, and the clamp makes that 1. A first cell
        // with colspan 2 puts the next one in column 2.
        if (auto value = attribute(c, "colspan")) span = std::clamp(std::atoi(value->c_str()), 1, 1000);
        col += span;
      }
    };
    for (xmlNode* child = table->children; child; child = child->next) {
      const std::string tag = tag_name(child);
      if (tag == "tr") add_row(child);
      if (tag == "thead" || tag == "tbody" || tag == "tfoot")
        for (xmlNode* tr = child->children; tr; tr = tr->next)
          if (tag_name(tr) == "tr") add_row(tr);
    }
    // Columns grow along a row, so the last cell has the highest. Width counts starting columns
    // only: cells at 0 and 2 give 3, whatever the last cell spans.
    int width = 0;
    for (const auto& row : rows)
      if (!row.empty()) width = std::max(width, row.back().second + 1);
    // A table without cells uses up no table number.
    if (width == 0) return;
    const std::string table_id = "html/table_" + std::to_string(tables_++);
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (const auto& [node, col] : rows[r])
        cells_.emplace(node, TableCellRef(table_id, static_cast<int>(r), col, static_cast<int>(rows.size()), width));
  }

  void add_attribute_blocks(xmlNode* element, const std::vector<int>& path) {
    // The trimmed, case-folded form serves only the test; the block keeps the value as it stands
    // in the page.
    if (auto href = attribute(element, "href"); href && !href->empty() && is_contact_link(*href))
      add_attribute_block(path, "href", *href);
    for (const char* name : {"alt", "title"})
      if (auto value = attribute(element, name); value && !value->empty()) add_attribute_block(path, name, *value);
  }

  void add_attribute_block(const std::vector<int>& path, const std::string& name, const std::string& value) {
    std::string id = "html/attr/" + std::to_string(next_number()) + "/" + name;
    int length = static_cast<int>(utf8::length(value));
    HtmlBlockMap map;
    map.fragments.emplace_back(path, "attr", 0, length, 0, length, name);
    doc_.text_blocks.push_back(TextBlock{id, value, {}, std::nullopt});
    doc_.html_offset_map.emplace(id, std::move(map));
  }

  // Text and attribute blocks share this count, so <p>Ann</p><img alt="Bo"> gives html/block/0 and
  // html/attr/1/alt. Ids stay unique only while blocks are appended and not removed.
  std::size_t next_number() const { return doc_.text_blocks.size(); }

  xmlNode* root_;
  ParsedDocument& doc_;
  bool saw_block_tag_ = false;
  std::unordered_map<xmlNode*, TableCellRef> cells_;
  int tables_ = 0;
};

}  // namespace

bool is_block_tag(std::string_view tag) {
  for (auto t : kBlockTags)
    if (t == tag) return true;
  return false;
}

bool is_protected_tag(std::string_view tag) {
  for (auto t : kProtectedTags)
    if (t == tag) return true;
  return false;
}

std::string meta_key(const xmlNode* meta) {
  // A blank attribute counts as absent, so an empty name lets property decide.
  for (const char* name : {"name", "property", "itemprop"})
    if (auto key = attribute(meta, name); key && !is_blank(*key)) return unicode::fold_case(unicode::trim(*key));
  return "";
}

bool is_text_meta(std::string_view key) {
  if (key.empty()) return false;
  if (listed(kTextMetaKeys, key)) return true;
  // An underscore does not split a key, which is why "citation_title" needs an entry of its own in
  // kTextMetaKeys. A key without ':' or '.' is looked up whole, so plain "author" matches.
  const std::size_t cut = key.find_last_of(":.");
  return listed(kTextMetaParts, cut == std::string_view::npos ? key : key.substr(cut + 1));
}

void collect_blocks(xmlNode* root, ParsedDocument& doc) { Collector(root, doc).run(); }

}  // namespace html

ParsedDocument HtmlParser::parse(const std::filesystem::path& path) const {
  const std::string p = path.string();
  std::string bytes;
  try {
    bytes = io::read_file(path);
  } catch (const std::system_error& e) {
    throw ParseError(p + ": failed to read html file (" + e.code().message() + ")");
  }
  // Kept outside both try blocks, so that a decoding error reaches the caller with its type and
  // message unchanged.
  DecodedPlainText decoded = decode_plain_text_bytes(bytes, p);
  ParsedDocument doc;
  doc.format = "html";
  doc.source_encoding = decoded.encoding;
  try {
    html::HtmlTree tree = html::HtmlTree::parse(decoded.text);
    html::collect_blocks(tree.root(), doc);
  } catch (const std::runtime_error& e) {
    throw ParseError(p + ": failed to parse html (" + e.what() + ")");
  }
  return doc;
}

}  // namespace quorvel
