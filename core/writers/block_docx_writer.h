// Writes a list of text blocks as a fresh, minimal Word document: one paragraph per block,
// in the default style. RTF input comes back this way. Re-reading the output with the DOCX
// parser yields the texts in order under "body/p_0", "body/p_1", ...
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/writers/document_writer.h"

namespace quorvel {

// A requested variant this build does not have.
class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Writes `blocks` (block id, text) to `output_path` in format `fmt`. Only "docx" exists; any
// other format throws NotImplementedError "format '{fmt}' not yet supported". The ids are not
// stored. Characters XML cannot hold (most C0 controls, U+FFFE, U+FFFF) are dropped; tabs
// become Word tabs. Throws WriteError "failed to write {path}: {reason}".
void write_document_from_blocks(const std::filesystem::path& output_path,
                                const std::vector<std::pair<std::string, std::string>>& blocks,
                                const std::string& fmt);

// The writer for RTF input: applies the tokens to each parsed block's text and writes the
// blocks with write_document_from_blocks. `input_path` is not used.
class BlockDocxWriter : public DocumentWriter {
 public:
  std::string output_suffix() const override { return ".docx"; }
  // Throws WriteError "{block_id}: span [{start}:{end}] extends beyond block length {length}"
  // or "missing parsed text for block '{block_id}'".
  void write(const std::filesystem::path& input_path, const ParsedDocument& parsed, const EntityTokenMap& mapping,
             const std::filesystem::path& output_path) const override;
};

}  // namespace quorvel
