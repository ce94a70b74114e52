// Word documents to text blocks: every paragraph of the body, table cells (nested tables
// included), headers, footers, footnotes and endnotes, with run bookkeeping so writers can
// put tokens back into the runs the text came from. The package is sanitised first
// (tracked changes accepted, comments removed). Block ids: core/parsers/docx_blocks.h.
// After the paragraphs come the descriptions of pictures and shapes (docPr descr and title,
// VML alt and o:title) and the text of charts and diagrams, one block per slot
// (ooxml/part_text.h), id "docx-part/{part name}/{k}" (parsers/part_blocks.h), document
// variables among them; then the name of every user bookmark (ooxml/bookmarks.h) as it reads,
// id "docx-bookmark/{part name}/{k}" (k-th user bookmark of the part), and of every document
// variable, id "docx-variable/word/settings.xml/{k}".
#pragma once

#include <string_view>

#include "core/ooxml/package.h"
#include "core/parsers/document_parser.h"

namespace quorvel {

inline constexpr std::string_view kDocxPartPrefix = "docx-part/";
inline constexpr std::string_view kDocxBookmarkPrefix = "docx-bookmark/";
inline constexpr std::string_view kDocxVariablePrefix = "docx-variable/";

class DocxParser : public DocumentParser {
 public:
  // Throws ParseError ("{path}: invalid docx package (...)", "{path}: malformed {part} (...)",
  // "{path}: failed to sanitize docx package (...)", "{path}: missing word/document.xml",
  // "{path}: missing w:body element in word/document.xml", "{path}: DocModel rejected
  // package (...)") or EncryptedFileError for a rights-managed package.
  ParsedDocument parse(const std::filesystem::path& path) const override;
};

// The same for a package held in memory (`name` leads error messages); `depth` counts the
// documents it is embedded in (0 for a file of its own: embedded_blocks.h).
ParsedDocument parse_docx_package(const ooxml::Package& input, const std::string& name, int depth);

}  // namespace quorvel
