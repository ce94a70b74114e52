// The SpreadsheetML object model over Package + libxml2: workbook, worksheets, shared
// strings, styles and number formats (date cells), merged ranges, cell comments,
// hyperlinks and formulas. The XLSX parser reads cell text through it and the XLSX writer
// changes the original package through it, so parts it does not model (charts, drawings,
// pivot caches, images) pass through untouched.
#pragma once

#include <libxml/tree.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ooxml/package.h"
#include "core/ooxml/xml.h"

namespace quorvel::ooxml::sheet {

// One-based cell coordinates.
struct CellRef {
  int row = 0;
  int col = 0;
};
// "B3" -> {3, 2}; "$B$3" accepted. nullopt for anything else.
std::optional<CellRef> parse_cell_ref(std::string_view ref);
std::string column_name(int col);  // 1 -> "A", 28 -> "AB"

struct Range {
  CellRef first, last;
  bool contains(int row, int col) const {
    return row >= first.row && row <= last.row && col >= first.col && col <= last.col;
  }
};
std::optional<Range> parse_range(std::string_view ref);  // "A1:B2" or "A1"

// What a number format shows of a date-time value.
enum class DateKind { kNone, kDate, kTime, kDateTime };
DateKind classify_number_format(int id, std::string_view code);

// Text form of a serial date-time: "YYYY-MM-DD", "HH:MM:SS[.ffffff]" or both joined by a
// space. nullopt for a serial that is not a valid date (negative, beyond year 9999).
std::optional<std::string> serial_to_text(double serial, DateKind kind, bool date1904);
// Plain text form of a stored number: integers without a decimal point, other numbers in
// their shortest round-trip decimal form.
std::string number_text(std::string_view stored);

struct Cell {
  int row = 0;
  int col = 0;
  xmlNode* node = nullptr;  // the c element
};

class Worksheet {
 public:
  Worksheet(std::string title, std::string part, xmlNode* root);
  const std::string& title() const { return title_; }
  const std::string& part() const { return part_; }
  xmlNode* root() const { return root_; }
  // Cells present in the part, row-major.
  const std::vector<Cell>& cells() const { return cells_; }
  const Cell* find(int row, int col) const;
  const std::vector<Range>& merged() const { return merged_; }
  // Covered by a merged range without being its top-left cell.
  bool is_merged_cover(int row, int col) const;
  // Highest used row and column (at least 1).
  int max_row() const { return max_row_; }
  int max_col() const { return max_col_; }

 private:
  std::string title_, part_;
  xmlNode* root_;
  std::vector<Cell> cells_;
  std::map<std::pair<int, int>, std::size_t> index_;
  std::vector<Range> merged_;
  int max_row_ = 1, max_col_ = 1;
};

class Workbook {
 public:
  // Throws PackageError ("missing xl/workbook.xml") or XmlError.
  explicit Workbook(Package package);

  struct SheetEntry {
    std::string title;
    std::string part;  // "xl/worksheets/sheet1.xml"
  };
  // Worksheets in workbook order (chart sheets and dialog sheets are not worksheets).
  const std::vector<SheetEntry>& worksheet_entries() const { return entries_; }
  // Parsed on first use. Throws PackageError for a missing part, XmlError.
  Worksheet& worksheet(std::size_t index);
  // nullptr when no worksheet has that title.
  Worksheet* worksheet_by_title(std::string_view title);

  bool date1904() const { return date1904_; }
  bool is_formula(const xmlNode* cell) const;
  // The cell text (dates per their number format, numbers in plain form, booleans
  // "True"/"False"); nullopt when the cell has no value.
  std::optional<std::string> cell_text(const xmlNode* cell) const;

  // Writing. The cell becomes an inline-string cell holding `text` (style kept).
  void set_cell_text(xmlNode* cell, std::string_view text);
  // Removes formula and value: the cell becomes empty (style kept).
  void clear_cell(xmlNode* cell);
  // Removes the sheet's hyperlinks with their relationships.
  void remove_hyperlinks(Worksheet& sheet);
  // Removes the sheet's comments (legacy and threaded) with their parts and the legacy
  // drawing that shows them.
  void remove_comments(Worksheet& sheet);
  // Drops workbook-level parts that only describe removed content: the calculation chain
  // when formulas were cleared, the threaded-comment persons list.
  void remove_calc_chain();
  void remove_persons();

  // Serialises every opened part into the package; shared strings no cell uses any more
  // are dropped (and cells renumbered) so no replaced text survives in them. All
  // worksheets are opened for that.
  Package& sync();
  Package& package() { return package_; }

 private:
  std::string shared_string(std::size_t index) const;
  DateKind date_kind_of_style(const xmlNode* cell) const;
  void rebuild_shared_strings();

  Package package_;
  std::vector<SheetEntry> entries_;
  std::vector<std::unique_ptr<Worksheet>> sheets_;
  std::map<std::string, XmlDoc> parts_;
  std::string shared_strings_part_;
  xmlNode* shared_root_ = nullptr;      // sst element
  std::vector<std::string> shared_texts_;
  std::vector<DateKind> style_date_kinds_;  // per cellXfs index
  bool date1904_ = false;
};

}  // namespace quorvel::ooxml::sheet
