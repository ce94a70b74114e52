// The anonymised Word document: each finding is replaced inside the runs it came from
// (the token takes the formatting of the run where the finding starts; no run is created,
// split or removed), in body, table, header, footer, footnote and endnote paragraphs.
// Detected surfaces are also replaced inside external relationship targets (a
// "mailto:" hyperlink then points to "mailto:[EMAIL_1]") and inside field instructions,
// so the package keeps no trace of them. Picture and shape descriptions, chart and diagram
// text get their tokens in place (part_text.h). The package is sanitised before and after.
#pragma once

#include <libxml/tree.h>

#include "core/ooxml/package.h"
#include "core/writers/document_writer.h"

namespace quorvel {

class DocxWriter : public DocumentWriter {
 public:
  std::string output_suffix() const override { return ".docx"; }
  // Throws WriteError: "manual_override anchor {id} not found", "could not resolve text
  // block '{id}'", "could not resolve DOCX paragraph for block '{id}'", "could not resolve
  // DOCX note paragraph for block '{id}'", "could not map span [{s}:{e}] to runs in this
  // block — the span may extend beyond the paragraph", "{id}: run_id {n} is outside
  // available runs ({count})", "failed to read {input}: {reason}", "failed to write
  // {output}: {reason}". Nothing is written on failure.
  void write(const std::filesystem::path& input_path, const ParsedDocument& parsed, const EntityTokenMap& mapping,
             const std::filesystem::path& output_path) const override;
};

// The same on a package held in memory, returning the output's bytes; `depth` counts the
// documents it is embedded in (embedded parts are written by write_embedded_parts), the names
// lead error messages.
std::string write_docx_package(const ooxml::Package& input, const ParsedDocument& parsed, const EntityTokenMap& mapping,
                               int depth, const std::string& input_name, const std::string& output_name);

// Run-level replacement of one finding in a paragraph (shared by DOCX writers): the span
// [start, end) of the block is located in `runs` (the parse-time bookkeeping) and replaced
// by `token` in the paragraph's runs. Throws WriteError as above.
void replace_span_in_runs(xmlNode* paragraph, const TextBlock& block, int start, int end, const std::string& token);

}  // namespace quorvel
