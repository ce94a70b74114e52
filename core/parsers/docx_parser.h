// Word documents to text blocks: every paragraph of the body, table cells (nested tables
// included), headers, footers, footnotes and endnotes, with run bookkeeping so writers can
// put tokens back into the runs the text came from. The package is sanitised first
// (tracked changes accepted, comments removed). Block ids: core/parsers/docx_blocks.h.
#pragma once

#include "core/parsers/document_parser.h"

namespace quorvel {

class DocxParser : public DocumentParser {
 public:
  // Throws ParseError ("{path}: invalid docx package (...)", "{path}: malformed {part} (...)",
  // "{path}: failed to sanitize docx package (...)", "{path}: missing word/document.xml",
  // "{path}: missing w:body element in word/document.xml", "{path}: DocModel rejected
  // package (...)") or EncryptedFileError for a rights-managed package.
  ParsedDocument parse(const std::filesystem::path& path) const override;
};

}  // namespace quorvel
