// Text kept outside the body of a document, in the parts around it: shapes and text boxes of
// drawings, chart titles, axis titles and cached labels, SmartArt, pivot caches and pivot
// tables. Each place is a "slot" whose text is read as one block and written back in place.
//
// Which slots a part has follows from its name (text_slots_kind), and slots are listed in
// document order, so the same part read twice (by a parser, then by a writer) gives the same
// slots under the same indices:
//   - DrawingML paragraphs (a:p) holding text: its a:t elements (runs and fields) are the
//     pieces, a:br reads as "\n"; in drawings, charts, SmartArt and chart shapes;
//   - chart cached and literal text (c:v outside number caches; chartex cx:v and the points
//     of string dimensions);
//   - pivot cache fields (cacheField name, read as a column header) and their string items
//     (s v), pivot cache records' string values (s v), pivot tables' custom item names
//     (item n);
//   - descriptions of pictures and shapes (alt text): the descr and title of wp:docPr and of
//     every cNvPr, the alt of VML shapes and the o:title of VML elements; in drawings and
//     charts among their other slots, and alone in the Word text parts (kDescriptions);
//   - document variables of Word settings (w:docVar w:val; their names are kept, as
//     DOCVARIABLE fields call them by name);
//   - defined names of a workbook whose formula is one text constant ("Margaret Holloway"),
//     read without quotes and written back quoted.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ooxml/header_footer.h"

namespace quorvel::ooxml {

enum class SlotPartKind { kNone, kDrawing, kChart, kPivotCache, kPivotRecords, kPivotTable, kDescriptions,
                          kDocumentVariables, kDefinedNames };

// The kind of an XLSX part by its name: xl/drawings/*.xml and xl/diagrams/*.xml are drawings,
// xl/charts/*.xml charts, xl/pivotCache/pivotCacheDefinition*.xml and pivotCacheRecords*.xml
// pivot caches, xl/pivotTables/*.xml pivot tables, xl/workbook.xml defined names; anything
// else kNone.
SlotPartKind xlsx_slot_part_kind(std::string_view part_name);
// The same for DOCX: the body, headers, footers and notes have descriptions
// (kDescriptions), word/settings.xml document variables, word/charts/*.xml are charts,
// word/diagrams/*.xml drawings.
SlotPartKind docx_slot_part_kind(std::string_view part_name);

// A piece of a slot's text: an element's text content (attr null) or an attribute's value.
// A piece that is not writable (a line break) is read but never changed.
struct TextPiece {
  xmlNode* node = nullptr;
  const char* attr = nullptr;
  const char* attr_ns = nullptr;  // the attribute's namespace, null for none
  std::string text;
  bool writable = true;
  bool quoted = false;  // the node holds the text as a formula string constant
};

struct TextSlot {
  std::vector<TextPiece> pieces;
  // Zero-based (row, column) in the part's table, for slots that form one (a pivot cache:
  // row 0 holds the field names, the rows below their items).
  std::optional<std::pair<int, int>> cell;
  std::string text() const;
};

// The slots of a part's tree, in document order.
std::vector<TextSlot> text_slots(SlotPartKind kind, xmlNode* root);

// Replaces code-point ranges of slot.text() by tokens, in the tree: a token goes into the
// writable piece where its range starts (or the next writable one), the range's other
// characters leave the pieces that held them. Replacements must not overlap.
void replace_in_slot(const TextSlot& slot, std::vector<sheet::TextReplacement> replacements);

}  // namespace quorvel::ooxml
