// Plain text, Markdown and CSV: one block per line ("line/{index}"), endings recorded.
#pragma once

#include <string>

#include "core/parsers/document_parser.h"

namespace quorvel {

class PlainTextParser : public DocumentParser {
 public:
  // format is "txt", "md" or "csv".
  explicit PlainTextParser(std::string format);
  ParsedDocument parse(const std::filesystem::path& path) const override;

 private:
  std::string format_;
};

}  // namespace quorvel
