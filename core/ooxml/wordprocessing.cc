/*
 * Reads and edits WordprocessingML directly on libxml2 trees: it finds blocks, rows, cells and
 * runs, and rewrites run text. Block, row and cell lookups share one walk that sees through
 * wrapper elements, so an index found once leads to the same element while the tree is unchanged.
 * WordDocument owns the package and the parsed trees that its node pointers point into. Edits to
 * those trees reach the package through sync().
 */
#include "core/ooxml/wordprocessing.h"

#include <algorithm>
#include <charconv>

#include "core/ooxml/opc.h"

namespace quorvel::ooxml::word {
namespace {

// Most columns a row may claim; Word itself allows 63. Caps hostile gridSpan values.
constexpr int kMaxGridColumns = 1024;

bool is_w(const xmlNode* node, const char* local) { return is_element(node, ns::w, local); }

// w:del and w:moveFrom are not in the list, so blocks inside them are not found, while the
// destination of a move is.
bool is_block_wrapper(const xmlNode* node) {
  return is_w(node, "sdt") || is_w(node, "sdtContent") || is_w(node, "customXml") || is_w(node, "ins") ||
         is_w(node, "moveTo") || is_w(node, "smartTag");
}

// A match is taken whole and not searched further. A table is no wrapper, so a search for
// paragraphs leaves out those in its cells. A null container gives no items.
template <typename Pred>
void collect_items(xmlNode* container, Pred pred, std::vector<xmlNode*>& out) {
  for (xmlNode* c = container ? container->children : nullptr; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (pred(c)) {
      out.push_back(c);
    } else if (is_block_wrapper(c)) {
      collect_items(c, pred, out);
    }
  }
}

// Falls back when the element or its w:val is missing, not a number or too big for int. Trailing
// characters are ignored ("3x" gives 3) and negative values pass through, so callers clamp.
int int_attr(const xmlNode* node, int fallback) {
  if (!node) return fallback;
  auto v = attribute(node, ns::w, "val");
  if (!v) return fallback;
  int n = fallback;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc()) return fallback;
  return n;
}

// Runs are not entered, which keeps the runs of a text box out, and nested paragraphs are skipped
// too. Runs inside w:del are collected, but their w:delText adds nothing in run_text().
void collect_runs(xmlNode* node, std::vector<xmlNode*>& out) {
  for (xmlNode* c = node->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (is_w(c, "r")) {
      out.push_back(c);
    } else if (!is_w(c, "pPr") && !is_w(c, "p")) {
      collect_runs(c, out);
    }
  }
}

bool is_text_bearing(const xmlNode* c) {
  return is_w(c, "t") || is_w(c, "tab") || is_w(c, "br") || is_w(c, "cr") || is_w(c, "noBreakHyphen");
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool is_paragraph(const xmlNode* node) { return is_w(node, "p"); }
bool is_table(const xmlNode* node) { return is_w(node, "tbl"); }

std::vector<xmlNode*> block_items(xmlNode* container) {
  std::vector<xmlNode*> out;
  collect_items(container, [](xmlNode* n) { return is_paragraph(n) || is_table(n); }, out);
  return out;
}

std::vector<xmlNode*> paragraphs(xmlNode* container) {
  std::vector<xmlNode*> out;
  collect_items(container, [](xmlNode* n) { return is_paragraph(n); }, out);
  return out;
}

std::vector<xmlNode*> tables(xmlNode* container) {
  std::vector<xmlNode*> out;
  collect_items(container, [](xmlNode* n) { return is_table(n); }, out);
  return out;
}

// Each row holds one element pointer per grid position. With gridBefore 1, a cell A of span 2 and
// a cell B, the row is null, A, A, B. Rows may differ in width.
TableGrid::TableGrid(xmlNode* table) {
  std::vector<xmlNode*> rows;
  collect_items(table, [](xmlNode* n) { return is_w(n, "tr"); }, rows);
  for (xmlNode* tr : rows) {
    std::vector<xmlNode*> row;
    xmlNode* tr_pr = first_child_named(tr, ns::w, "trPr");
    int before = std::clamp(int_attr(first_child_named(tr_pr, ns::w, "gridBefore"), 0), 0, kMaxGridColumns);
    row.assign(static_cast<std::size_t>(before), nullptr);
    std::vector<xmlNode*> cells;
    collect_items(tr, [](xmlNode* n) { return is_w(n, "tc"); }, cells);
    for (xmlNode* tc : cells) {
      xmlNode* tc_pr = first_child_named(tc, ns::w, "tcPr");
      int span = std::clamp(int_attr(first_child_named(tc_pr, ns::w, "gridSpan"), 1), 1, kMaxGridColumns);
      xmlNode* vmerge = first_child_named(tc_pr, ns::w, "vMerge");
      xmlNode* element = tc;
      // The row above already holds resolved cells, so a merge over three rows reaches its top
      // cell in one step. In the first row, or with nothing above this column, the cell stands for
      // itself.
      if (vmerge && attribute(vmerge, ns::w, "val").value_or("continue") != "restart" && !grid_.empty()) {
        const auto& above = grid_.back();
        std::size_t col = row.size();
        if (col < above.size() && above[col]) element = above[col];
      }
      // The whole row is capped too, since wide spans add up; a cell starting at the cap gets no
      // position.
      for (int k = 0; k < span && static_cast<int>(row.size()) < kMaxGridColumns; ++k) row.push_back(element);
    }
    col_count_ = std::max(col_count_, static_cast<int>(row.size()));
    grid_.push_back(std::move(row));
  }
}

xmlNode* TableGrid::cell(int row, int col) const {
  if (row < 0 || row >= row_count() || col < 0 || col >= row_width(row)) return nullptr;
  return grid_[row][col];
}

std::vector<xmlNode*> runs(xmlNode* paragraph) {
  std::vector<xmlNode*> out;
  collect_runs(paragraph, out);
  return out;
}

std::string run_text(const xmlNode* run) {
  std::string out;
  for (xmlNode* c = run->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (is_w(c, "t")) {
      out += text_content(c);
    } else if (is_w(c, "tab")) {
      out += '\t';
    } else if (is_w(c, "br") || is_w(c, "cr")) {
      out += '\n';
    } else if (is_w(c, "noBreakHyphen")) {
      out += '-';
    }
  }
  return out;
}

// The text is cut at tabs and newlines: "a\tb\n" gives w:t, w:tab, w:t, w:br. Empty text only
// removes the old children.
void set_run_text(xmlNode* run, std::string_view text) {
  xmlNode* anchor = nullptr;
  std::vector<xmlNode*> old;
  for (xmlNode* c = run->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && is_text_bearing(c)) {
      if (!anchor) anchor = c;
      old.push_back(c);
    }
  }
  // New content goes before the first old text child (or at the end).
  xmlNode* before = anchor;
  // Each new element goes before the same fixed anchor, so they end up in the order of the calls.
  // They take the run's namespace, and with it its prefix.
  auto add = [&](const char* local) {
    xmlNode* el = xmlNewDocNode(run->doc, run->ns, reinterpret_cast<const xmlChar*>(local), nullptr);
    if (before)
      xmlAddPrevSibling(before, el);
    else
      xmlAddChild(run, el);
    return el;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t stop = text.find_first_of("\t\n", start);
    if (stop == std::string_view::npos) stop = text.size();
    if (stop > start) {
      std::string_view piece = text.substr(start, stop - start);
      xmlNode* t = add("t");
      set_text(t, piece);
      // Without xml:space="preserve", Word may drop white space at the ends of a w:t.
      if (is_space_byte(piece.front()) || is_space_byte(piece.back()))
        set_attribute(t, ns::xml, "space", "preserve");
    }
    if (stop < text.size()) add(text[stop] == '\t' ? "tab" : "br");
    start = stop + 1;
  }
  // The old children go last, since the first of them marks the insertion point until here.
  for (xmlNode* c : old) remove_node(c);
}

std::string paragraph_text(xmlNode* paragraph) {
  std::string out;
  for (xmlNode* r : runs(paragraph)) out += run_text(r);
  return out;
}

std::vector<xmlNode*> nested_paragraphs(xmlNode* node) { return descendants_named(node, ns::w, "p"); }

std::string_view variant_part_kind(Variant v) {
  return static_cast<int>(v) < 3 ? "header" : "footer";
}

std::string_view variant_kind(Variant v) {
  switch (static_cast<int>(v) % 3) {
    case 0:
      return "default";
    case 1:
      return "first";
    default:
      return "even";
  }
}

WordDocument::WordDocument(Package package) : package_(std::move(package)) {
  const std::string* bytes = package_.find("word/document.xml");
  if (!bytes) throw PackageError("missing word/document.xml");
  XmlDoc doc = parse_xml(*bytes);
  xmlNode* document = root(doc.get());
  body_ = first_child_named(document, ns::w, "body");
  if (!is_element(document, ns::w, "document") || !body_) throw PackageError("missing w:body element");
  parts_.emplace("word/document.xml", std::move(doc));

  std::map<std::string, std::string> targets;  // relationship id -> part name
  for (const Relationship& rel : read_relationships(package_, "word/document.xml")) {
    if (rel.external) continue;
    if (auto part = resolve_target("word/document.xml", rel.target)) targets[rel.id] = *part;
  }
  // A w:sectPr is not entered and w:pPrChange is skipped, so section properties kept as the
  // earlier state of a tracked change do not count as sections.
  auto sect_prs = descendants(body_, [](xmlNode* n) { return is_w(n, "sectPr"); },
                              [](xmlNode* n) { return !is_w(n, "sectPr") && !is_w(n, "pPrChange"); });
  for (xmlNode* sect : sect_prs) {
    Section section;
    for (xmlNode* ref : child_elements(sect)) {
      bool header = is_w(ref, "headerReference");
      if (!header && !is_w(ref, "footerReference")) continue;
      std::string type = attribute(ref, ns::w, "type").value_or("default");
      int kind = type == "first" ? 1 : type == "even" ? 2 : type == "default" ? 0 : -1;
      if (kind < 0) continue;
      auto id = attribute(ref, ns::r, "id");
      if (!id) continue;
      auto it = targets.find(*id);
      // A reference that leads to no part in the package leaves the entry empty, as if the section
      // had no definition of its own.
      if (it == targets.end() || !package_.has(it->second)) continue;
      // The index follows the order of Variant: a first-page header gives 0 + 1 = 1, an even-page
      // footer 3 + 2 = 5.
      section.parts[static_cast<std::size_t>((header ? 0 : 3) + kind)] = it->second;
    }
    sections_.push_back(std::move(section));
  }
}

// Later calls return the same tree, with any edits made to it. A part that fails to parse throws
// before it is stored.
xmlNode* WordDocument::part_root(const std::string& part_name) {
  auto it = parts_.find(part_name);
  if (it != parts_.end()) return root(it->second.get());
  const std::string* bytes = package_.find(part_name);
  if (!bytes) return nullptr;
  XmlDoc doc = parse_xml(*bytes);
  xmlNode* r = root(doc.get());
  parts_.emplace(part_name, std::move(doc));
  return r;
}

Package& WordDocument::sync() {
  for (auto& [name, doc] : parts_) package_.put(name, serialize_xml(doc.get()));
  return package_;
}

}  // namespace quorvel::ooxml::word
