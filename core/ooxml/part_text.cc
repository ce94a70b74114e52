/*
 * Finds the text held in drawings, charts, pivot parts, descriptions, Word variables and workbook
 * names, and writes replacements back into the same XML nodes. A part's name is mapped to a kind,
 * text_slots collects that kind's slots from the tree, and replace_in_slot edits the nodes the
 * slots point to. A slot is a list of pieces, so text split over several runs reads as one string
 * whose code-point offsets can be mapped back to each run. The slots hold raw node pointers, so
 * the tree has to outlive them.
 */
#include "core/ooxml/part_text.h"

#include <algorithm>

#include "core/ooxml/xml.h"
#include "core/text/utf8.h"

namespace quorvel::ooxml {
namespace {

constexpr const char* kDrawingMl = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kChartMl = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr const char* kChartEx = "http://schemas.microsoft.com/office/drawing/2014/chartex";
constexpr const char* kVml = "urn:schemas-microsoft-com:vml";
constexpr const char* kOffice = "urn:schemas-microsoft-com:office:office";

// Looks at ancestors only, not at the node itself, and stops at the first parent that is not an
// element.
bool under(const xmlNode* node, const char* ns_uri, std::initializer_list<const char*> locals) {
  for (const xmlNode* p = node->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent)
    for (const char* local : locals)
      if (is_element(p, ns_uri, local)) return true;
  return false;
}

TextPiece element_piece(xmlNode* node) { return TextPiece{node, nullptr, nullptr, text_content(node), true}; }

std::optional<TextSlot> attribute_slot(xmlNode* node, const char* attr, const char* attr_ns = nullptr) {
  auto value = attribute(node, attr_ns, attr);
  if (!value) return std::nullopt;
  TextSlot slot;
  // The piece keeps the attr and attr_ns pointers as they are, so they must outlive the slot; the
  // callers here pass literals and named constants.
  slot.pieces.push_back(TextPiece{node, attr, attr_ns, std::move(*value), true});
  return slot;
}

// The text of a formula that is one string constant ("a ""b"""), or nullopt.
std::optional<std::string> string_constant(std::string_view formula) {
  if (formula.size() < 2 || formula.front() != '"' || formula.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < formula.size(); ++i) {
    if (formula[i] == '"') {
      // An inner quote has to be doubled, and its partner may not be the closing quote. "a""b"
      // yields a"b, while "a"&"b" stops at its second quote because & follows, so a concatenation
      // is not taken for a constant.
      if (i + 2 >= formula.size() || formula[i + 1] != '"') return std::nullopt;
      ++i;
    }
    out += formula[i];
  }
  return out;
}

// The inverse of string_constant: say "hi" becomes "say ""hi""".
std::string quoted_constant(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// Compares the local name alone, since these elements appear under several namespaces, such as
// those of Word, spreadsheet and picture drawings.
bool is_non_visual_properties(const xmlNode* n) {
  const std::string_view local = local_name(n);
  return local == "docPr" || local == "cNvPr";
}

bool has_description(xmlNode* n) {
  if (is_non_visual_properties(n))
    return attribute(n, nullptr, "descr").has_value() || attribute(n, nullptr, "title").has_value();
  if (std::string_view(ns_of(n)) == kVml && attribute(n, nullptr, "alt")) return true;
  return attribute(n, kOffice, "title").has_value();
}

// The order of the calls fixes the order of the slots, and with it their indices: descr, title,
// alt, then o:title.
void description_slots(xmlNode* n, std::vector<TextSlot>& out) {
  auto add = [&](const char* attr, const char* attr_ns) {
    if (auto slot = attribute_slot(n, attr, attr_ns)) out.push_back(std::move(*slot));
  };
  if (is_non_visual_properties(n)) {
    add("descr", nullptr);
    add("title", nullptr);
  }
  if (std::string_view(ns_of(n)) == kVml) add("alt", nullptr);
  add("title", kOffice);
}

std::optional<TextSlot> paragraph_slot(xmlNode* paragraph) {
  TextSlot slot;
  bool text = false;
  for (xmlNode* n : descendants(paragraph, [](xmlNode* e) {
         return is_element(e, kDrawingMl, "t") || is_element(e, kDrawingMl, "br");
       })) {
    if (is_element(n, kDrawingMl, "br")) {
      // Kept as a read-only piece so that offsets into the slot text count the break: runs "Q1"
      // and "Sales" with a break between them read as "Q1\nSales", with Sales at offset 3.
      slot.pieces.push_back(TextPiece{n, nullptr, nullptr, "\n", false});
    } else {
      slot.pieces.push_back(element_piece(n));
      text = true;
    }
  }
  if (!text) return std::nullopt;
  return slot;
}

bool is_chart_text(xmlNode* n) {
  if (is_element(n, kChartMl, "v")) return !under(n, kChartMl, {"numCache", "numLit"});
  if (is_element(n, kChartEx, "v")) return true;
  return is_element(n, kChartEx, "pt") && under(n, kChartEx, {"strDim"});
}

void drawing_slots(xmlNode* root, bool chart, std::vector<TextSlot>& out) {
  auto text = [chart](xmlNode* n) { return is_element(n, kDrawingMl, "p") || (chart && is_chart_text(n)); };
  // Nothing of interest lies inside a paragraph or a chart value besides their own text.
  for (xmlNode* n : descendants(
           root, [&](xmlNode* n) { return text(n) || has_description(n); },
           [&](xmlNode* n) { return !text(n); })) {
    if (!text(n)) {
      description_slots(n, out);
      continue;
    }
    if (is_element(n, kDrawingMl, "p")) {
      if (auto slot = paragraph_slot(n)) out.push_back(std::move(*slot));
      continue;
    }
    TextSlot slot;
    slot.pieces.push_back(element_piece(n));
    out.push_back(std::move(slot));
  }
}

void pivot_cache_slots(xmlNode* root, std::vector<TextSlot>& out) {
  int column = 0;
  for (xmlNode* field : descendants_named(root, ns::x, "cacheField")) {
    if (auto slot = attribute_slot(field, "name")) {
      slot->cell = {0, column};
      out.push_back(std::move(*slot));
    }
    // The row advances for each shared item, also for numbers and dates that give no slot, so it
    // stays the item's index plus one. Items "North", 5, "South" in the first field give cells (1,
    // 0) and (3, 0).
    int row = 1;
    for (xmlNode* item : child_elements(first_child_named(field, ns::x, "sharedItems"))) {
      if (is_element(item, ns::x, "s"))
        if (auto slot = attribute_slot(item, "v")) {
          slot->cell = {row, column};
          out.push_back(std::move(*slot));
        }
      ++row;
    }
    // Grouped items ("Q1", or ranges of names) are labels of their own.
    for (xmlNode* group : children_named(field, ns::x, "fieldGroup"))
      for (xmlNode* item : descendants_named(group, ns::x, "s"))
        if (auto slot = attribute_slot(item, "v")) out.push_back(std::move(*slot));
    ++column;
  }
}

}  // namespace

SlotPartKind xlsx_slot_part_kind(std::string_view name) {
  // Relationship parts and files such as .vml drawings fall out here, before the folder prefixes
  // are tried. The comparison is case-sensitive.
  if (!name.ends_with(".xml") || name.find("/_rels/") != std::string_view::npos) return SlotPartKind::kNone;
  if (name.starts_with("xl/drawings/") || name.starts_with("xl/diagrams/")) return SlotPartKind::kDrawing;
  if (name.starts_with("xl/charts/")) return SlotPartKind::kChart;
  if (name.starts_with("xl/pivotCache/pivotCacheDefinition")) return SlotPartKind::kPivotCache;
  if (name.starts_with("xl/pivotCache/pivotCacheRecords")) return SlotPartKind::kPivotRecords;
  if (name.starts_with("xl/pivotTables/")) return SlotPartKind::kPivotTable;
  if (name == "xl/workbook.xml") return SlotPartKind::kDefinedNames;
  return SlotPartKind::kNone;
}

SlotPartKind docx_slot_part_kind(std::string_view name) {
  if (!name.ends_with(".xml") || name.find("/_rels/") != std::string_view::npos) return SlotPartKind::kNone;
  if (name == "word/document.xml" || name == "word/footnotes.xml" || name == "word/endnotes.xml")
    return SlotPartKind::kDescriptions;
  // The search starts at 5, just past "word/", so that "word/header1.xml" passes and a name with a
  // further folder, as in "word/headers/a.xml", does not.
  if ((name.starts_with("word/header") || name.starts_with("word/footer")) &&
      name.find('/', 5) == std::string_view::npos)
    return SlotPartKind::kDescriptions;
  if (name == "word/settings.xml") return SlotPartKind::kDocumentVariables;
  if (name.starts_with("word/charts/")) return SlotPartKind::kChart;
  if (name.starts_with("word/diagrams/")) return SlotPartKind::kDrawing;
  return SlotPartKind::kNone;
}

std::string TextSlot::text() const {
  std::string out;
  for (const TextPiece& p : pieces) out += p.text;
  return out;
}

std::vector<TextSlot> text_slots(SlotPartKind kind, xmlNode* root) {
  std::vector<TextSlot> out;
  if (!root) return out;
  switch (kind) {
    case SlotPartKind::kNone:
      break;
    case SlotPartKind::kDrawing:
    case SlotPartKind::kChart:
      drawing_slots(root, kind == SlotPartKind::kChart, out);
      break;
    case SlotPartKind::kPivotCache:
      pivot_cache_slots(root, out);
      break;
    case SlotPartKind::kPivotRecords:
      for (xmlNode* s : descendants_named(root, ns::x, "s"))
        if (auto slot = attribute_slot(s, "v")) out.push_back(std::move(*slot));
      break;
    case SlotPartKind::kDescriptions:
      for (xmlNode* n : descendants(root, has_description)) description_slots(n, out);
      break;
    case SlotPartKind::kDocumentVariables:
      for (xmlNode* var : descendants_named(root, ns::w, "docVar"))
        if (auto slot = attribute_slot(var, "val", ns::w)) out.push_back(std::move(*slot));
      break;
    case SlotPartKind::kDefinedNames:
      for (xmlNode* name : descendants_named(first_child_named(root, ns::x, "definedNames"), ns::x, "definedName"))
        if (auto text = string_constant(text_content(name))) {
          TextSlot slot;
          // The second true marks the piece as quoted: its text has lost the quotes, and
          // replace_in_slot puts them back before writing.
          slot.pieces.push_back(TextPiece{name, nullptr, nullptr, std::move(*text), true, true});
          out.push_back(std::move(slot));
        }
      break;
    case SlotPartKind::kPivotTable:
      for (xmlNode* item : descendants_named(root, ns::x, "item"))
        if (auto slot = attribute_slot(item, "n")) out.push_back(std::move(*slot));
      break;
  }
  return out;
}

// Works in three passes: piece offsets, then one host piece for each token, then a rebuild of each
// touched piece. The slot's own texts are read but not refreshed, so a second call with the same
// slot would rebuild from the old text and undo the first; pass all replacements of a slot at
// once.
void replace_in_slot(const TextSlot& slot, std::vector<sheet::TextReplacement> replacements) {
  // The cursor below moves forward only, so ranges must come in ascending order.
  std::sort(replacements.begin(), replacements.end(),
            [](const sheet::TextReplacement& a, const sheet::TextReplacement& b) { return a.start < b.start; });
  std::vector<int> starts;  // code-point offset of each piece, plus the end
  int at = 0;
  for (const TextPiece& p : slot.pieces) {
    starts.push_back(at);
    at += static_cast<int>(utf8::length(p.text));
  }
  starts.push_back(at);
  // The piece that receives each token: the writable one where the range starts, or the
  // next writable one inside the range.
  std::vector<int> host(replacements.size(), -1);
  // Take pieces "Ann" at 0-3, a break at 3-4 and "Lee Co" at 4-10, and a token P1 for range 0-7.
  // The first piece hosts P1 and loses "Ann"; the third only loses "Lee", leaving "P1", the break
  // and " Co". A range that covers just a break finds no host, and its token is dropped.
  for (std::size_t r = 0; r < replacements.size(); ++r)
    for (std::size_t i = 0; i < slot.pieces.size(); ++i)
      if (slot.pieces[i].writable && starts[i + 1] > replacements[r].start && starts[i] < replacements[r].end) {
        host[r] = static_cast<int>(i);
        break;
      }
  for (std::size_t i = 0; i < slot.pieces.size(); ++i) {
    const TextPiece& piece = slot.pieces[i];
    if (!piece.writable) continue;
    const utf8::OffsetMap chars(piece.text);
    const int start = starts[i], end = starts[i + 1];
    std::string rebuilt;
    int cursor = start;
    bool changed = false;
    for (std::size_t r = 0; r < replacements.size(); ++r) {
      const sheet::TextReplacement& rep = replacements[r];
      if (rep.end <= start || rep.start >= end) continue;
      const int from = std::max(rep.start, start), to = std::min(rep.end, end);
      // OffsetMap counts within the piece, hence the subtraction of start; this copies the
      // untouched text since the last range.
      if (from > cursor) rebuilt += chars.slice(cursor - start, from - start);
      if (host[r] == static_cast<int>(i)) rebuilt += rep.token;
      cursor = std::max(cursor, to);
      changed = true;
    }
    if (!changed) continue;
    if (cursor < end) rebuilt += chars.slice(cursor - start, end - start);
    if (piece.quoted) rebuilt = quoted_constant(rebuilt);
    if (piece.attr)
      set_attribute(piece.node, piece.attr_ns, piece.attr, rebuilt);
    else
      set_text(piece.node, rebuilt);
  }
}

}  // namespace quorvel::ooxml
