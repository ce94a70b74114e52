// The parser contract: one input file in, one ParsedDocument out.
#pragma once

#include <filesystem>
#include <memory>

#include "core/models.h"

namespace quorvel {

class DocumentParser {
 public:
  virtual ~DocumentParser() = default;
  // Throws ParseError, UnsupportedFormatError, EncryptedFileError, ...
  virtual ParsedDocument parse(const std::filesystem::path& path) const = 0;
};

using DocumentParserPtr = std::unique_ptr<DocumentParser>;

}  // namespace quorvel
