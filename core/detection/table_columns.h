// Reading tables by column. Runs after the detectors and before conflict resolution, over
// every table whose blocks carry a TableCellRef (CSV fields, XLSX cells, DOCX and HTML table
// cells):
//   - a header naming personal data ("Client name", "ФИО", "Apellidos y nombres", "E-mail")
//     gives its type to every non-empty cell below it that nothing else claimed;
//   - a header naming an identifier ("ИНН", "Паспорт", "Codice fiscale", "SSN") is that
//     identifier's label for each cell below it: the pattern detectors read "label: value",
//     so their label and keyword gates hold across the header; a cell still without a
//     finding that has an identifier's shape is taken as a number;
//   - a header naming a neutral column (amounts, departments, codes, payment methods) keeps
//     its cells' text: person, company and address findings there are dropped;
//   - a column without a known header in which most short cells were found as one type
//     gives that type to its other short cells;
//   - a header is a label: a finding in the header row made only of header words and common
//     words ("Contact person", "Rolle") is dropped, and so is one anywhere in the table whose
//     text is a lexicon phrase ("Summe" of a total row); a name column never takes a label
//     as its value; a real name in the first row of a table without a header stays found;
//   - a row of exactly two non-empty cells whose left cell is such a label is a form row:
//     the label's meaning applies to the right cell ("Контактное лицо | ...").
// Findings it adds carry the detector name kDetectorName. Linear in the number of cells.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/detection/base.h"
#include "core/detection/table_headers.h"
#include "core/models.h"

namespace quorvel::table_columns {

inline constexpr std::string_view kDetectorName = "table_column";

// The detectors whose gates the identifier rule feeds (the pattern detectors among `active`).
std::vector<DetectorPtr> label_readers(const std::vector<DetectorPtr>& active);

// Adds and drops findings in `entities` (the detectors' raw findings for `blocks`).
void apply(const std::vector<TextBlock>& blocks, std::vector<Entity>& entities,
           const std::vector<DetectorPtr>& label_readers, const DetectionContext& context);

}  // namespace quorvel::table_columns
