// Writes tokens back into a plain-text input, keeping encoding, BOM and line endings.
#pragma once

#include "core/parsers/plain_text.h"
#include "core/writers/document_writer.h"

namespace quorvel {

// The writer's text input read and decoded as the parser decoded it; WriteError when the
// file cannot be read.
DecodedPlainText read_text_input(const std::filesystem::path& input_path);

class PlainTextWriter : public DocumentWriter {
 public:
  explicit PlainTextWriter(std::string output_suffix = ".txt") : suffix_(std::move(output_suffix)) {}
  std::string output_suffix() const override { return suffix_; }
  void write(const std::filesystem::path& input_path, const ParsedDocument& parsed, const EntityTokenMap& mapping,
             const std::filesystem::path& output_path) const override;

 private:
  std::string suffix_;
};

}  // namespace quorvel
