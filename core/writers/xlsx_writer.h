// The anonymised workbook: cells with findings become text cells holding the tokens; print
// headers and footers get their tokens with every "&" code kept; a sheet whose name had a
// finding is renamed to a legal name (brackets of tokens become parentheses: "(Person_1)")
// and every reference to it in the package follows (sheet_names.h); text in drawings,
// charts, SmartArt, pivot caches and pivot tables gets its tokens in place (part_text.h); in
// every worksheet, cell comments (legacy and threaded, with their parts), hyperlinks (with
// their relationships), formulas (with the calculation chain) and values hidden under merged
// ranges are removed. The original
// package is modified, so charts, styles and everything else untouched survive. Shared
// strings no cell uses any more are dropped, so replaced text does not linger there.
#pragma once

#include "core/ooxml/package.h"
#include "core/writers/document_writer.h"

namespace quorvel {

class XlsxWriter : public DocumentWriter {
 public:
  std::string output_suffix() const override { return ".xlsx"; }
  // Throws WriteError: "invalid xlsx block id '{id}'", "cannot write to merged xlsx cell for
  // block '{id}'", "missing parsed text for xlsx block '{id}'", "failed to read {input}:
  // {reason}", "failed to write {output}: {reason}". Nothing is written on failure.
  void write(const std::filesystem::path& input_path, const ParsedDocument& parsed, const EntityTokenMap& mapping,
             const std::filesystem::path& output_path) const override;
};

// The same on a package held in memory, returning the output's bytes; `depth` counts the
// documents it is embedded in (embedded parts are written by write_embedded_parts), the names
// lead error messages.
std::string write_xlsx_package(ooxml::Package input, const ParsedDocument& parsed, const EntityTokenMap& mapping,
                               int depth, const std::string& input_name, const std::string& output_name);

}  // namespace quorvel
