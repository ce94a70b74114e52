// Writes an HTML page back with tokens in place of findings, in the page's own encoding.
#pragma once

#include <string>

#include "core/writers/document_writer.h"

namespace quorvel {

class HtmlWriter : public DocumentWriter {
 public:
  explicit HtmlWriter(std::string output_suffix = ".html") : output_suffix_(std::move(output_suffix)) {}
  std::string output_suffix() const override { return output_suffix_; }
  // Re-parses the input, rebuilds every DOM value a finding touches from the block's offset
  // map and serialises the root again. The output is a re-serialisation of the tree: markup
  // outside the changed values can differ in form (quoting, entity spelling), not in content.
  void write(const std::filesystem::path& input_path, const ParsedDocument& parsed, const EntityTokenMap& mapping,
             const std::filesystem::path& output_path) const override;

 private:
  std::string output_suffix_;
};

}  // namespace quorvel
