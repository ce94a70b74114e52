// The DOCX block-id grammar, shared by the DOCX parser (which walks a document and names
// every paragraph) and the DOCX writers (which resolve a name back to its paragraph).
//
//   body/p_{i}                               i-th paragraph of the body
//   body/table_{j}/r_{r}/c_{c}/p_{i}         a paragraph in grid cell (r, c) of the j-th table;
//                                            cells nest further: .../c_{c}/table_{k}/...
//   header_{s}_{kind}/..., footer_{s}_{kind}/...   section s's header/footer, kind
//                                            "default", "first" or "even"
//   footnotes/p_{id}|{k}, endnotes/p_{id}|{k}     k-th paragraph (any depth) of note w:id=id
//   {paragraph id}/txbx_{k}/p_{i}            a paragraph of the k-th text box anchored in that
//                                            paragraph (w:txbxContent of a VML v:textbox or a
//                                            DrawingML wps:txbx, in either branch of an
//                                            mc:AlternateContent); boxes nest, and hold tables
//                                            like any container: .../txbx_{k}/table_{j}/...
//                                            (text boxes of notes are among the note's
//                                            paragraphs already)
//
// Paragraph and table indices count the block items of ooxml::word (wrappers looked
// through). A merged cell is named once, at its first grid position in row-major order.
// A header or footer part that several sections reference is named once, by the first.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <optional>
#include <string>

#include "core/models.h"
#include "core/ooxml/wordprocessing.h"

namespace quorvel {

struct DocxParagraphVisit {
  std::string block_id;
  xmlNode* paragraph;
  std::optional<TableCellRef> table;
};

// Visits every paragraph in block order (a paragraph's text boxes right after it): body
// (tables expanded in place), then each
// section's six header/footer variants that have their own part, then footnotes and
// endnotes (notes of type separator, continuationSeparator and continuationNotice are
// skipped). Throws ooxml::XmlError for a malformed note or header part.
void walk_docx_paragraphs(ooxml::word::WordDocument& document,
                          const std::function<void(const DocxParagraphVisit&)>& visit);

// The text boxes anchored in a paragraph: its w:txbxContent descendants in document order,
// not those nested inside another text box. Both branches of an mc:AlternateContent hold
// a copy of a box, so both are listed (and both are cleaned, with the same tokens).
std::vector<xmlNode*> docx_text_boxes(xmlNode* paragraph);

// The paragraph a block id names, or nullptr when it cannot be resolved.
xmlNode* resolve_docx_paragraph(ooxml::word::WordDocument& document, const std::string& block_id);

// The Run bookkeeping of a paragraph (one Run per run, code-point offsets).
std::vector<Run> docx_run_bookkeeping(xmlNode* paragraph, std::string* text = nullptr);

}  // namespace quorvel
