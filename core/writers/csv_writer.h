// Writes tokens back into a CSV input read as records: each replacement goes into the bytes
// of its field (inside the quotes of a quoted field), every other byte stays as it was.
// A document read by lines (malformed CSV) is written as plain text.
#pragma once

#include "core/writers/document_writer.h"

namespace quorvel {

class CsvWriter : public DocumentWriter {
 public:
  std::string output_suffix() const override { return ".csv"; }
  // WriteError for an unknown or malformed block id, a block whose text differs from the
  // field read again, a span beyond the field, overlapping spans, or a token that would
  // need quoting the field does not have (a quote, separator or line break in a bare field).
  void write(const std::filesystem::path& input_path, const ParsedDocument& parsed, const EntityTokenMap& mapping,
             const std::filesystem::path& output_path) const override;
};

}  // namespace quorvel
