// Renaming worksheets the way Excel would: the new name is legal (at most 31 characters,
// none of [ ] : * ? / \, no apostrophe at either end, unique among the workbook's sheets
// ignoring case, not "History"), and everything in the package that refers to a sheet by
// name follows it: the workbook's sheet list and defined names, data validation,
// conditional formatting and sparkline formulas of worksheets, chart series and labels
// (c:f), pivot cache sources, and the sheet titles listed in docProps/app.xml.
//
// References inside other workbooks ("[1]Sheet1!A1", "'C:\x\[b.xlsx]Sheet1'!A1") are left
// alone: they name sheets of those books.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/ooxml/package.h"
#include "core/ooxml/xml.h"

namespace quorvel::ooxml::sheet {

inline constexpr int kMaxSheetNameLength = 31;

// Whether sheets must keep their names: macros (a VBA project, macro or dialog sheets)
// call sheets by name, and renaming them would break the workbook.
bool sheet_names_are_fixed(const Package& package);

// A legal sheet name for `wanted` (anonymised text whose tokens may hold brackets): "[" and
// "]" become "(" and ")", other forbidden characters "_"; cut to 31 characters, never
// inside a "(...)" group when it can be avoided; made unique against `taken` (case-folded
// names) with " (2)", " (3)", ... An empty result becomes "Sheet".
std::string legal_sheet_name(std::string_view wanted, const std::vector<std::string>& taken);

// Old name -> new name; keys are compared ignoring case, as Excel compares sheet names.
class SheetRenames {
 public:
  void add(const std::string& old_name, const std::string& new_name);
  // The new name of `name`, or nullptr when it is not renamed.
  const std::string* find(std::string_view name) const;
  bool empty() const { return by_folded_.empty(); }

 private:
  std::map<std::string, std::string> by_folded_;
};

// `formula` with every reference to a renamed sheet (Name!A1, 'Some name'!A1,
// First:Last!A1) written with the new name, quoted. String literals and references into
// other workbooks are left as they are.
std::string rename_in_formula(std::string_view formula, const SheetRenames& renames);

// Renames sheets in the package: `wanted` maps a sheet's current name to the text it
// should carry; the legal names actually given are returned (current -> new). Sheets not
// named in `wanted` keep their names. Throws XmlError / PackageError for damaged parts.
std::map<std::string, std::string> rename_sheets(Package& package,
                                                 const std::vector<std::pair<std::string, std::string>>& wanted);

// Defined names a user gave (not Excel's own "_xlnm." names nor hidden "_" ones), in
// workbook order: the definedName elements of xl/workbook.xml's tree.
std::vector<xmlNode*> user_defined_names(xmlNode* workbook_root);
// A defined name as it reads: "_" and "." as spaces ("Holloway_fees" -> "Holloway fees").
std::string defined_name_reading(std::string_view name);

// `formula` with every reference to a renamed defined name (compared ignoring case) written
// with its new name; string literals, functions, sheet names and references into other
// workbooks are left as they are.
std::string rename_names_in_formula(std::string_view formula, const std::map<std::string, std::string>& renames);

// Renames defined names (old -> new, old compared ignoring case) in the workbook, and every
// formula of the package that uses them (defined names, worksheets, charts), pivot cache
// sources that name them, and docProps/app.xml's list of named ranges. Throws XmlError /
// PackageError for damaged parts.
void rename_defined_names(Package& package, const std::map<std::string, std::string>& renames);

}  // namespace quorvel::ooxml::sheet
