// The WordprocessingML object model over Package + libxml2: containers, paragraphs,
// runs, tables with grid positions, sections with their header/footer variants, notes.
//
// Counting rules (the DOCX parser and every DOCX writer use these functions, so block ids
// and run ids found at parse time address the same XML at write time):
//   - The block items of a container (w:body, w:tc, w:hdr, w:ftr) are its w:p and w:tbl
//     children in document order; block-level wrappers that carry no content of their own
//     are looked through: w:sdt (its w:sdtContent), w:customXml, w:ins, w:moveTo, w:smartTag.
//   - The runs of a paragraph are the w:r elements below it in document order, found by
//     descending into every child except w:pPr and w:r itself (so runs inside hyperlinks,
//     simple fields, content controls and smart tags count; runs of a text box, which lives
//     inside a run's drawing, do not).
//   - A run's text is its children read in order: w:t as its text, w:tab as "\t", w:br and
//     w:cr as "\n", w:noBreakHyphen as "-". Everything else (drawings, field characters,
//     note references) contributes nothing.
//   - A table's rows are its w:tr (through the same wrappers), a row's cells its w:tc;
//     a cell covers w:gridSpan grid columns after w:gridBefore empty positions, and a
//     cell continuing a vertical merge (w:vMerge without val="restart") is the cell above.
#pragma once

#include <libxml/tree.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/ooxml/package.h"
#include "core/ooxml/xml.h"

namespace quorvel::ooxml::word {

// Paragraphs and tables of a container, in document order.
std::vector<xmlNode*> block_items(xmlNode* container);
std::vector<xmlNode*> paragraphs(xmlNode* container);
std::vector<xmlNode*> tables(xmlNode* container);
bool is_paragraph(const xmlNode* node);
bool is_table(const xmlNode* node);

class TableGrid {
 public:
  explicit TableGrid(xmlNode* table);
  int row_count() const { return static_cast<int>(grid_.size()); }
  // The largest number of grid positions of any row.
  int col_count() const { return col_count_; }
  // The cell element at grid position (row, col), or nullptr (out of range, or a position
  // without a cell). A spanning or vertically merged cell is returned at every position it
  // covers, as the same element.
  xmlNode* cell(int row, int col) const;
  int row_width(int row) const { return static_cast<int>(grid_[row].size()); }

 private:
  std::vector<std::vector<xmlNode*>> grid_;
  int col_count_ = 0;
};

std::vector<xmlNode*> runs(xmlNode* paragraph);
std::string run_text(const xmlNode* run);
// Replaces the run's text-bearing children (w:t, w:tab, w:br, w:cr, w:noBreakHyphen) by the
// given text, written where the first of them stood ("\t" becomes w:tab, "\n" w:br, other
// text w:t with xml:space="preserve" when it begins or ends with white space). Run
// properties and every other child stay.
void set_run_text(xmlNode* run, std::string_view text);
// Concatenated text of a paragraph's runs.
std::string paragraph_text(xmlNode* paragraph);

// Every w:p inside a note (or any element) at any depth, in document order.
std::vector<xmlNode*> nested_paragraphs(xmlNode* node);

// Header/footer variants of a section, in this order.
enum class Variant { kHeaderDefault, kHeaderFirst, kHeaderEven, kFooterDefault, kFooterFirst, kFooterEven };
inline constexpr std::array<Variant, 6> kVariants = {Variant::kHeaderDefault, Variant::kHeaderFirst,
                                                     Variant::kHeaderEven,    Variant::kFooterDefault,
                                                     Variant::kFooterFirst,   Variant::kFooterEven};
// "header" or "footer".
std::string_view variant_part_kind(Variant v);
// "default", "first" or "even".
std::string_view variant_kind(Variant v);

struct Section {
  // Part name of each variant ("word/header2.xml"), or "" when the section has no definition
  // of its own (linked to the previous section).
  std::array<std::string, 6> parts;
  const std::string& part(Variant v) const { return parts[static_cast<std::size_t>(v)]; }
};

// A Word document opened from a package. Parts are parsed on first use and kept; save()
// serialises every part that was handed out (they may have been changed) into the package.
class WordDocument {
 public:
  // Throws PackageError (not a Word document: "missing word/document.xml", "missing
  // w:body element") or XmlError (a malformed document, relationship or header part).
  explicit WordDocument(Package package);

  xmlNode* body() const { return body_; }
  const std::vector<Section>& sections() const { return sections_; }
  // Root element of a part (w:hdr, w:ftr, w:footnotes, ...), parsed on first use; nullptr
  // when the package has no such member. Throws XmlError.
  xmlNode* part_root(const std::string& part_name);

  Package& package() { return package_; }
  // Serialises the parts that were opened back into the package and returns it.
  Package& sync();

 private:
  Package package_;
  std::map<std::string, XmlDoc> parts_;
  xmlNode* body_ = nullptr;
  std::vector<Section> sections_;
};

}  // namespace quorvel::ooxml::word
