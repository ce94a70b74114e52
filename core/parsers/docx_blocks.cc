/*
 * Gives the paragraphs of a Word document their block ids and finds a paragraph again from its id.
 * walk_docx_paragraphs passes each paragraph to a visitor, with walk_container recursing through
 * tables and text boxes; resolve_docx_paragraph picks the part from the id's prefix and
 * resolve_path follows the rest. Ids are positions, so both directions must count alike, and
 * adding or removing blocks between naming and resolving shifts what an id means.
 * docx_run_bookkeeping supplies the offsets that tie a paragraph's text to its runs.
 */
#include "core/parsers/docx_blocks.h"

#include <charconv>
#include <set>
#include <unordered_set>

#include "core/text/utf8.h"

namespace quorvel {
namespace {

using namespace ooxml;
using namespace ooxml::word;

// Paragraphs and tables are numbered separately, from 0 in each container: paragraph, table,
// paragraph become p_0, table_0, p_1. cell_ref reaches only the container's direct paragraphs; a
// nested table's cells get their own ref, and text boxes get none.
void walk_container(xmlNode* container, const std::string& prefix,
                    const std::function<void(const DocxParagraphVisit&)>& visit,
                    const std::optional<TableCellRef>& cell_ref) {
  int p_index = 0;
  int t_index = 0;
  for (xmlNode* item : block_items(container)) {
    if (is_paragraph(item)) {
      const std::string id = prefix + "/p_" + std::to_string(p_index++);
      // The node is used again right after the visit to list its text boxes, so the visitor must
      // not free it.
      visit(DocxParagraphVisit{id, item, cell_ref});
      // The paragraph's text boxes follow it, each a container of its own.
      const auto boxes = docx_text_boxes(item);
      for (std::size_t k = 0; k < boxes.size(); ++k)
        walk_container(boxes[k], id + "/txbx_" + std::to_string(k), visit, std::nullopt);
      continue;
    }
    const std::string table_id = prefix + "/table_" + std::to_string(t_index++);
    TableGrid grid(item);
    // A merged cell appears as the same node at several grid positions. One covering columns 0 and
    // 1 is walked as c_0 only, and the next cell is c_2, since the numbers are grid columns and
    // not a count of cells.
    std::unordered_set<xmlNode*> seen;
    for (int r = 0; r < grid.row_count(); ++r) {
      for (int c = 0; c < grid.row_width(r); ++c) {
        xmlNode* cell = grid.cell(r, c);
        if (!cell || !seen.insert(cell).second) continue;
        TableCellRef ref(table_id, r, c, grid.row_count(), grid.col_count());
        walk_container(cell, table_id + "/r_" + std::to_string(r) + "/c_" + std::to_string(c), visit, ref);
      }
    }
  }
}

// The whole text must be a number: "3x" leaves characters over, "-1" fails the sign test, and a
// value too large for int is reported by from_chars.
bool parse_index(std::string_view text, int& out) {
  if (text.empty()) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size() && out >= 0;
}

bool skipped_note_type(const std::string& type) {
  return type == "separator" || type == "continuationSeparator" || type == "continuationNotice";
}

const char* note_element(std::string_view kind) { return kind == "footnotes" ? "footnote" : "endnote"; }

// Each turn consumes one level, either "p_i/txbx_k/" or "table_j/r_r/c_c/", and makes that box or
// cell the new container; a final "p_i" returns the paragraph. "table_0/r_1/c_2/p_0" moves to grid
// cell (1, 2) of the first table, then returns its first paragraph.
xmlNode* resolve_path(xmlNode* container, std::string_view path) {
  while (container) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    int index = 0;
    if (seg.starts_with("p_") && parse_index(seg.substr(2), index)) {
      auto ps = paragraphs(container);
      xmlNode* paragraph = index < static_cast<int>(ps.size()) ? ps[static_cast<std::size_t>(index)] : nullptr;
      if (slash == std::string_view::npos || !paragraph) return paragraph;
      // "p_{i}/txbx_{k}/..." goes on inside the paragraph's k-th text box.
      auto s1 = rest.find('/');
      std::string_view box = rest.substr(0, s1);
      int k = 0;
      // A box must be followed by a further segment, because "p_0/txbx_1" alone names a container
      // and not a paragraph.
      if (s1 == std::string_view::npos || !box.starts_with("txbx_") || !parse_index(box.substr(5), k)) return nullptr;
      auto boxes = docx_text_boxes(paragraph);
      if (k >= static_cast<int>(boxes.size())) return nullptr;
      container = boxes[static_cast<std::size_t>(k)];
      path = rest.substr(s1 + 1);
      continue;
    }
    if (!seg.starts_with("table_") || !parse_index(seg.substr(6), index)) return nullptr;
    auto ts = tables(container);
    if (index >= static_cast<int>(ts.size())) return nullptr;
    // "r_{r}/c_{c}" must follow.
    auto s1 = rest.find('/');
    if (s1 == std::string_view::npos) return nullptr;
    std::string_view rseg = rest.substr(0, s1);
    rest = rest.substr(s1 + 1);
    auto s2 = rest.find('/');
    // A path that stops at the cell is refused for the same reason: it names no paragraph.
    if (s2 == std::string_view::npos) return nullptr;
    std::string_view cseg = rest.substr(0, s2);
    rest = rest.substr(s2 + 1);
    int r = 0, c = 0;
    if (!rseg.starts_with("r_") || !parse_index(rseg.substr(2), r)) return nullptr;
    if (!cseg.starts_with("c_") || !parse_index(cseg.substr(2), c)) return nullptr;
    // The column is a grid position, as in the walk, so it has to be looked up through the grid
    // and not among the row's cell elements. A null cell ends the loop and yields nullptr.
    container = TableGrid(ts[static_cast<std::size_t>(index)]).cell(r, c);
    path = rest;
  }
  return nullptr;
}

}  // namespace

std::vector<xmlNode*> docx_text_boxes(xmlNode* paragraph) {
  auto is_box = [](xmlNode* n) { return is_element(n, ns::w, "txbxContent"); };
  // The second predicate stops the descent at a box. Boxes inside it belong to the paragraphs of
  // that box, where walk_container finds them on its next level.
  return descendants(paragraph, is_box, [&](xmlNode* n) { return !is_box(n); });
}

// Offsets count code points, not bytes, and each run starts where the previous one ended. Runs
// "Hé" and "llo" get [0, 2) and [2, 5). A run without text keeps an empty range, so run_id stays
// equal to the index in runs(paragraph).
std::vector<Run> docx_run_bookkeeping(xmlNode* paragraph, std::string* text) {
  std::vector<Run> out;
  std::string all;
  int offset = 0;
  auto rs = runs(paragraph);
  out.reserve(rs.size());
  for (std::size_t i = 0; i < rs.size(); ++i) {
    std::string t = run_text(rs[i]);
    int len = static_cast<int>(utf8::length(t));
    Run run;
    run.run_id = static_cast<int>(i);
    run.text_start = offset;
    run.text_end = offset + len;
    offset += len;
    out.push_back(run);
    all += t;
  }
  if (text) *text = std::move(all);
  return out;
}

void walk_docx_paragraphs(WordDocument& document, const std::function<void(const DocxParagraphVisit&)>& visit) {
  walk_container(document.body(), "body", visit, std::nullopt);
  std::set<std::string> walked;
  const auto& sections = document.sections();
  for (std::size_t s = 0; s < sections.size(); ++s) {
    for (Variant v : kVariants) {
      const std::string& part = sections[s].part(v);
      // The set is keyed by part name, so a part shared by sections or by two variants of one
      // section is visited once, under the first prefix that reaches it.
      if (part.empty() || !walked.insert(part).second) continue;
      xmlNode* root = document.part_root(part);
      if (!root) continue;
      // Gives prefixes such as "header_0_default", the shape resolve_docx_paragraph splits again.
      std::string prefix = std::string(variant_part_kind(v)) + "_" + std::to_string(s) + "_" +
                           std::string(variant_kind(v));
      walk_container(root, prefix, visit, std::nullopt);
    }
  }
  for (std::string_view kind : {"footnotes", "endnotes"}) {
    xmlNode* root = document.part_root("word/" + std::string(kind) + ".xml");
    if (!root) continue;
    for (xmlNode* note : children_named(root, ns::w, note_element(kind))) {
      if (skipped_note_type(attribute(note, ns::w, "type").value_or(""))) continue;
      // A missing id becomes an empty string here and in the resolver, so the two still match.
      const std::string id = attribute(note, ns::w, "id").value_or("");
      int k = 0;
      // Notes do not go through walk_container: k is one flat count over nested paragraphs, and no
      // table cell is reported even for a paragraph inside a table.
      for (xmlNode* p : nested_paragraphs(note))
        visit(DocxParagraphVisit{std::string(kind) + "/p_" + id + "|" + std::to_string(k++), p, std::nullopt});
    }
  }
}

xmlNode* resolve_docx_paragraph(WordDocument& document, const std::string& block_id) {
  auto slash = block_id.find('/');
  if (slash == std::string::npos) return nullptr;
  const std::string prefix = block_id.substr(0, slash);
  const std::string_view path = std::string_view(block_id).substr(slash + 1);

  if (prefix == "footnotes" || prefix == "endnotes") {
    if (!path.starts_with("p_")) return nullptr;
    std::string_view rest = path.substr(2);
    // The index follows the last bar, so the note id in front of it may hold any text.
    auto bar = rest.rfind('|');
    if (bar == std::string_view::npos) return nullptr;
    std::string id(rest.substr(0, bar));
    int k = 0;
    if (!parse_index(rest.substr(bar + 1), k)) return nullptr;
    xmlNode* root = document.part_root("word/" + prefix + ".xml");
    if (!root) return nullptr;
    for (xmlNode* note : children_named(root, ns::w, note_element(prefix))) {
      if (attribute(note, ns::w, "id").value_or("") != id) continue;
      auto ps = nested_paragraphs(note);
      return k < static_cast<int>(ps.size()) ? ps[static_cast<std::size_t>(k)] : nullptr;
    }
    return nullptr;
  }
  if (prefix == "body") return resolve_path(document.body(), path);

  bool header = prefix.starts_with("header_");
  if (!header && !prefix.starts_with("footer_")) return nullptr;
  // "header_" and "footer_" are both seven characters long, so one offset serves both.
  std::string_view rest = std::string_view(prefix).substr(7);
  auto us = rest.find('_');
  if (us == std::string_view::npos) return nullptr;
  int s = 0;
  if (!parse_index(rest.substr(0, us), s)) return nullptr;
  std::string_view kind = rest.substr(us + 1);
  int k = kind == "default" ? 0 : kind == "first" ? 1 : kind == "even" ? 2 : -1;
  if (k < 0 || s >= static_cast<int>(document.sections().size())) return nullptr;
  // Relies on the order of Variant: headers at 0 to 2 and footers at 3 to 5, each as default,
  // first, even. "footer_1_even" gives s = 1, k = 2 and variant 5.
  const std::string& part =
      document.sections()[static_cast<std::size_t>(s)].part(static_cast<Variant>((header ? 0 : 3) + k));
  if (part.empty()) return nullptr;
  xmlNode* root = document.part_root(part);
  return root ? resolve_path(root, path) : nullptr;
}

}  // namespace quorvel
